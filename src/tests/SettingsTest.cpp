// Where the settings come from: the administrators' key under HKLM in every
// build (all the shipping program reads), the environment over it in the
// test builds only.
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/sim/SimPlatform.h"
#include "services/Settings.h"

namespace corvalt::testing {
namespace {

using sim::SimRegistry;

// Copies the settings into one tuple, so that a single EXPECT_EQ compares them all. A setting left
// out of this list would go unchecked in the table test.
auto Fields(const Settings& s) {
  return std::make_tuple(s.UpdateServerHost, s.HomepageAddress, s.DatabasePassword, s.SaPassword,
                         s.VersionQueryTimeout, s.StatementTimeout, s.MinTransferSpeed, s.MinTransferWindow,
                         s.SigningKeys, s.AcceptServerWithoutLists, s.FetchAhead);
}

// Names no registry view, unlike the 64-bit case below, so the value lands where the settings are
// looked for. PutNumber does the same for integers.
void PutString(SimRegistry& r, const char* name, const std::string& value) {
  r.SetString(RegRoot::LocalMachine, kSettingsKey, name, value);
}
void PutNumber(SimRegistry& r, const char* name, int32_t value) {
  r.SetInteger(RegRoot::LocalMachine, kSettingsKey, name, value);
}

// Every setting the key can hold, with values unlike the defaults.
void PutAll(SimRegistry& r) {
  PutString(r, kRegUpdateServerHost, "10.1.2.3:8084");
  PutString(r, kRegHomepageAddress, "store.example");
  PutString(r, kRegDatabasePassword, "db-from-hklm");
  PutString(r, kRegSaPassword, "sa-from-hklm");
  PutNumber(r, kRegVersionQueryTimeout, 30);
  PutNumber(r, kRegStatementTimeout, 900);
  PutNumber(r, kRegMinTransferSpeed, 4096);
  PutNumber(r, kRegMinTransferWindow, 300);
  PutNumber(r, kRegFetchAhead, 0);
}
// Mirrors PutAll and has to change with it. SigningKeys and AcceptServerWithoutLists are not
// touched, so they are expected to keep their defaults even with the key filled.
void ExpectAll(Settings& s) {
  s.UpdateServerHost = "10.1.2.3:8084";
  s.HomepageAddress = "store.example";
  s.DatabasePassword = "db-from-hklm";
  s.SaPassword = "sa-from-hklm";
  s.VersionQueryTimeout = 30;
  s.StatementTimeout = 900;
  s.MinTransferSpeed = 4096;
  s.MinTransferWindow = 300;
  s.FetchAhead = false;
}

// One row of the table: put fills the registry of a new PC, and expect edits a copy of the
// defaults. An expect that does nothing means that whatever put wrote must be ignored.
struct RegistryCase {
  const char* name;
  std::function<void(SimRegistry&)> put;
  std::function<void(Settings&)> expect;  // what differs from the defaults
};

const RegistryCase kRegistryCases[] = {
    {"no key", [](SimRegistry&) {}, [](Settings&) {}},
    {"every value", PutAll, ExpectAll},
    {"the limits taken",
     [](SimRegistry& r) {
       PutNumber(r, kRegVersionQueryTimeout, 1);
       PutNumber(r, kRegStatementTimeout, 86400);
       PutNumber(r, kRegMinTransferSpeed, 1 << 30);
       PutNumber(r, kRegMinTransferWindow, 1);
       // Has no line in the expectation below because 1 means true, which is already the default;
       // PutAll uses 0 to get away from it.
       PutNumber(r, kRegFetchAhead, 1);
     },
     [](Settings& s) {
       s.VersionQueryTimeout = 1;
       s.StatementTimeout = 86400;
       s.MinTransferSpeed = 1u << 30;
       s.MinTransferWindow = 1;
     }},
    {"a floor of 0, a window of 301 s",
     [](SimRegistry& r) {
       // Both values are refused rather than moved to the nearest limit: a window of 301 does not
       // become 300, it leaves the default in place.
       PutNumber(r, kRegMinTransferSpeed, 0);
       PutNumber(r, kRegMinTransferWindow, 301);
     },
     [](Settings&) {}},
    {"out of range",
     [](SimRegistry& r) {
       // Each number lies one step outside its range: 0 where 1 is the least, 86401 where 86400 is
       // the most, and 1073741825 where 2^30 is the most. For FetchAhead only 0 and 1 count.
       PutNumber(r, kRegVersionQueryTimeout, 0);
       PutNumber(r, kRegStatementTimeout, 86401);
       PutNumber(r, kRegMinTransferSpeed, (1 << 30) + 1);
       PutNumber(r, kRegMinTransferWindow, 0);
       PutNumber(r, kRegFetchAhead, 2);
     },
     [](Settings&) {}},
    {"negative numbers (DWORDs past 2^31)",
     [](SimRegistry& r) {
       // A DWORD has no sign, so -1 is stored as 4294967295 and -4096 as 4294963200. They must be
       // refused whichever way they are read.
       PutNumber(r, kRegVersionQueryTimeout, -1);
       PutNumber(r, kRegMinTransferSpeed, -4096);
       PutNumber(r, kRegMinTransferWindow, -60);
       PutNumber(r, kRegFetchAhead, -1);
     },
     [](Settings&) {}},
    {"numbers written as text, texts as numbers or of other types",
     [](SimRegistry& r) {
       // As numbers, 30, 4096 and 120 would be in range, so it is the registry type alone that
       // gets them refused. Text is not converted to a number.
       PutString(r, kRegVersionQueryTimeout, "30");
       PutString(r, kRegMinTransferSpeed, "4096");
       PutString(r, kRegMinTransferWindow, "120");
       PutString(r, kRegFetchAhead, "0");
       PutNumber(r, kRegUpdateServerHost, 8084);
       // An expandable string is not accepted as plain text either, so the default address stays
       // and no variable is filled in.
       r.SetExpandString(RegRoot::LocalMachine, kSettingsKey, kRegHomepageAddress, "%COMPUTERNAME%.example");
       r.SetBinary(RegRoot::LocalMachine, kSettingsKey, kRegSaPassword);
     },
     [](Settings&) {}},
    {"empty texts", [](SimRegistry& r) {
       PutString(r, kRegUpdateServerHost, "");
       PutString(r, kRegDatabasePassword, "");
     },
     [](Settings&) {}},
    {"the 64-bit view only",
     [](SimRegistry& r) {
       // The values themselves are acceptable; only the view they are stored in keeps them from
       // being read.
       r.SetString(RegRoot::LocalMachine, kSettingsKey, kRegUpdateServerHost, "10.9.9.9", RegView::Wow64_64);
       r.SetInteger(RegRoot::LocalMachine, kSettingsKey, kRegMinTransferWindow, 120, RegView::Wow64_64);
     },
     [](Settings&) {}},
    {"the user's key, which any program of the user can write",
     [](SimRegistry& r) {
       // Usable values under HKCU must have no effect, neither as an override nor as a fallback
       // when HKLM holds nothing.
       r.SetString(RegRoot::CurrentUser, kSettingsKey, kRegUpdateServerHost, "10.9.9.9");
       r.SetString(RegRoot::CurrentUser, kSettingsKey, kRegSaPassword, "user-chosen");
       r.SetInteger(RegRoot::CurrentUser, kSettingsKey, kRegFetchAhead, 0);
     },
     [](Settings&) {}},
    {"a refused value beside good ones",
     [](SimRegistry& r) {
       // Each value is judged by itself: the speed of 0 falls back to its default, while the host
       // and the window of 45 are still taken.
       PutString(r, kRegUpdateServerHost, "10.1.2.3");
       PutNumber(r, kRegMinTransferSpeed, 0);
       PutNumber(r, kRegMinTransferWindow, 45);
     },
     [](Settings& s) {
       s.UpdateServerHost = "10.1.2.3";
       s.MinTransferWindow = 45;
     }},
};

// Every variable a test build reads, each with a value it would take.
void SetEveryVariable(sim::SimSystem& system) {
  // The numbers differ from those in PutAll, so a result of 2, 3, 7 or 9 can only have come from
  // the environment.
  system.environment[kEnvUpdateServerHost] = "10.6.6.6:8084";
  system.environment[kEnvHomepageAddress] = "env.example";
  system.environment[kEnvDatabasePassword] = "db-from-env";
  system.environment[kEnvSaPassword] = "sa-from-env";
  system.environment[kEnvVersionQueryTimeout] = "2";
  system.environment[kEnvStatementTimeout] = "3";
  system.environment[kEnvMinTransferSpeed] = "7";
  system.environment[kEnvMinTransferWindow] = "9";
  system.environment[kEnvFetchAhead] = "0";
  system.environment[kEnvSigningKeys] = "ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916";
  system.environment[kEnvAcceptServerWithoutLists] = "1";
}

TEST(SettingsTest, TheAdministratorsKeyIsWhatTheShippingProgramReads) {
  for (const RegistryCase& c : kRegistryCases) {
    SCOPED_TRACE(c.name);
    Settings expected = DefaultSettings();
    c.expect(expected);
    // A new PC for each row, since values or variables left by one row would change the result of
    // the next.
    sim::SimPc pc;
    c.put(pc.registry);
    EXPECT_EQ(Fields(AdministratorSettings(pc.registry)), Fields(expected));
    // Without variables, a test build runs with the same.
    EXPECT_EQ(Fields(LoadSettings(pc.registry, pc.system)), Fields(expected));
    // The variables, which the shipping program never reads, change nothing there.
    SetEveryVariable(pc.system);
    EXPECT_EQ(Fields(AdministratorSettings(pc.registry)), Fields(expected));
  }
}

// In a test build every variable wins over the key (the Wine tests point the
// program at their server this way); refused ones leave the key's value.
TEST(SettingsTest, ATestBuildsEnvironmentGoesOverTheKey) {
  sim::SimPc pc;
  // The key is filled first, so the checks below show the variables winning over present values
  // and not merely filling gaps.
  PutAll(pc.registry);
  SetEveryVariable(pc.system);
  const Settings s = LoadSettings(pc.registry, pc.system);
  EXPECT_EQ(s.UpdateServerHost, "10.6.6.6:8084");
  EXPECT_EQ(s.HomepageAddress, "env.example");
  EXPECT_EQ(s.DatabasePassword, "db-from-env");
  EXPECT_EQ(s.SaPassword, "sa-from-env");
  EXPECT_EQ(s.VersionQueryTimeout, 2u);
  EXPECT_EQ(s.StatementTimeout, 3u);
  EXPECT_EQ(s.MinTransferSpeed, 7u);
  EXPECT_EQ(s.MinTransferWindow, 9u);
  EXPECT_FALSE(s.FetchAhead);
  // One key in the variable gives a list of one element.
  EXPECT_EQ(s.SigningKeys, std::vector<std::string>{"ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916"});
  EXPECT_TRUE(s.AcceptServerWithoutLists);

  // The key still holds 4096, 300 and 900, so a refused variable must lead back to those and not
  // to the defaults. The speed shows it best: 0 gives 4096, neither the default nor a nearest
  // limit.
  pc.system.environment[kEnvMinTransferSpeed] = "0";
  pc.system.environment[kEnvMinTransferWindow] = "301";
  pc.system.environment[kEnvStatementTimeout] = "ten";
  pc.system.environment[kEnvUpdateServerHost] = "";
  // The settings are read afresh on each call, so the changed variables take effect here while s
  // keeps its earlier values.
  const Settings refused = LoadSettings(pc.registry, pc.system);
  EXPECT_EQ(refused.MinTransferSpeed, 4096u);
  EXPECT_EQ(refused.MinTransferWindow, 300u);
  EXPECT_EQ(refused.StatementTimeout, 900u);
  EXPECT_EQ(refused.UpdateServerHost, "10.1.2.3:8084");
}

}  // namespace
}  // namespace corvalt::testing
