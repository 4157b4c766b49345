/*
 * Works out which packages an installation medium must hold. MediumWindowsOf and
 * EveryMediumWindows look names up in one table, and AddEditions widens each name to its widths
 * and embedded variants without duplicates. RunPackages then goes through the steps for one such
 * Windows and one set of choices, marking each package as belonging to the common folder or the
 * product's. Nothing is kept between calls.
 */
#include "app/RunPackages.h"

#include "app/SetupMainForm.h"
#include "install/database/DatabaseStatements.h"
#include "install/payment/VanRuntimes.h"
#include "install/prereq/Extras.h"
#include "install/program/ProgramFileList.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

// Names may share a version: vista and 2008 are both 6.0 and differ in server, while 10 and 11
// differ in nothing but the name, so AddEditions keeps one set for the two.
struct TNamedWindows {
  const char* name;
  int major, minor;
  bool server;
};
// The Windows the setup supports, by the names engineers use.
constexpr TNamedWindows kNamedWindows[] = {
    {"xp", 5, 1, false}, {"2003", 5, 2, true}, {"vista", 6, 0, false}, {"2008", 6, 0, true}, {"7", 6, 1, false},
    {"8", 6, 2, false},  {"8.1", 6, 3, false}, {"10", 10, 0, false},   {"11", 10, 0, false},
};

// A name with both widths gives four entries: x86, x86 embedded, x64, x64 embedded. One already in
// the list is not added again.
void AddEditions(const TNamedWindows& w, bool x86, bool x64, std::vector<TMediumWindows>& into) {
  for (bool is64 : {false, true}) {
    if (is64 ? !x64 : !x86) continue;
    for (bool embedded : {false, true}) {
      const TMediumWindows windows{{w.major, w.minor, is64, embedded}, w.server};
      bool known = false;
      for (const TMediumWindows& k : into) known = known || k == windows;
      if (!known) into.push_back(windows);
    }
  }
}

}  // namespace

std::optional<std::vector<TMediumWindows>> MediumWindowsOf(const std::string& text) {
  std::vector<TMediumWindows> windows;
  size_t from = 0;
  // With <= the piece after the last comma is read too, even when it is empty, so an empty text or
  // a trailing comma as in "7," fails the lookup and gives nullopt. After the last piece, from is
  // size + 1 and the loop ends.
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    std::string name = LowerCase(Trim(text.substr(from, comma - from)));
    from = comma + 1;
    bool x86 = true, x64 = true;
    if (EndsWith(name, "-x86")) {
      x64 = false;
      name.resize(name.size() - 4);
    } else if (EndsWith(name, "-x64")) {
      x86 = false;
      name.resize(name.size() - 4);
    }
    const TNamedWindows* found = nullptr;
    for (const TNamedWindows& w : kNamedWindows)
      if (name == w.name) found = &w;
    if (!found) return std::nullopt;
    AddEditions(*found, x86, x64, windows);
  }
  return windows;
}

// Nine names give 32 entries, not 36, because 11 adds nothing to what 10 brought.
std::vector<TMediumWindows> EveryMediumWindows() {
  std::vector<TMediumWindows> windows;
  for (const TNamedWindows& w : kNamedWindows) AddEditions(w, true, true, windows);
  return windows;
}

std::vector<TRunPackage> RunPackages(const TRunPackageChoices& c, const TMediumWindows& windows) {
  const TWindowsKind& w = windows.kind;
  std::vector<TRunPackage> packages;
  // An empty name adds nothing, so the result of a lookup can be passed in unchecked. The product
  // helper below has no such test.
  auto common = [&](const std::string& name) {
    if (!name.empty()) packages.push_back({false, name});
  };
  auto product = [&](const std::string& name) { packages.push_back({true, name}); };
  const TSqlEngine e = c.engine;
  const bool programs = c.backOffice || c.pos;

  // .NET Framework 2.0 for 2005, 3.5 for 2008 R2 and 2014.
  if (e == TSqlEngine::Sql2005) {
    common(DotNet20Package(w));
    common(DotNet20Hotfix(w));
  }
  if (e == TSqlEngine::Sql2008R2 || e == TSqlEngine::Sql2014) {
    if (w.embedded) common(kImagingComponentPackage);
    common(kDotNet35Package);
    common(DotNet35Hotfix(w));
    common(DotNet35VistaHotfix(w));
    // Windows Installer 4.5; PowerShell 1.0 for 2008 R2.
    common(InstallerPackage(w));
    if (e == TSqlEngine::Sql2008R2) common(PowerShell1Package(w));
  }
  for (const std::string& name : EnginePackages(e, w.is64bit)) common(name);

  // The product database: the engine's format; with no engine chosen, the
  // PC's engine decides, so both.
  if (c.databaseFiles) {
    std::vector<TVersionNumber> versions;
    if (e != TSqlEngine::None) {
      versions.push_back(SqlEngineTarget(e));
    } else {
      versions = {SqlEngineTarget(TSqlEngine::Sql2005), SqlEngineTarget(TSqlEngine::Sql2014)};
    }
    common(kSevenZip);
    for (const TVersionNumber& v : versions) product(DatabasePackage(v));
  }

  if (programs) {
    if (MdacApplies(windows.server, w.is64bit)) common(kMdacPackage);
    product(kProgramFileList);
    for (const std::string& key : c.programFiles) product(key);
  }

  if (c.network) {
    // Every runtime step, as on a PC that has none of them.
    const TVanRuntimeTarget target{*c.network, w.major, w.minor, w.is64bit};
    // A step that returns no runtime for this target is passed over, so the number of packages
    // depends on the network and the Windows.
    for (int step = 0; step < kVanRuntimeSteps; ++step)
      if (const auto runtime = VanRuntimeStep(step, target, [](const std::string&) { return false; }))
        common(runtime->file);
    // Asked for again even if the programs block already did: a network can be chosen without any
    // program, and repeats are allowed.
    product(kProgramFileList);
    common(kSevenZip);
    common(c.networkArchive);
  }

  // Kept apart from the first programs block because the font and extras steps come after the
  // network module in the chain.
  if (programs) {
    common(kFontPack);
    common(kCollectionFile);
    if (ThemesApply(w.major, w.minor, windows.server)) {
      common(kSevenZip);
      common(kThemesArchive);
    }
    common(kRemoteControl);
    common(kRemoteInf);
    for (const char* library : kRuntimeLibraries) common(library);
  }
  return packages;
}

}  // namespace corvalt
