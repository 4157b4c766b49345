// InstallICReader on the simulated PC: the connection from Config.ini, the
// length rule of the store's settings, the update with the catalogue's
// numeric code inside a transaction, and the error record of a failure.
#include "TestSupport.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"

namespace corvalt::testing {
namespace {

// Checks the step that stores the chosen card network's code in the shop database, mainly through
// the simulated server's ordered list of events: open, begin, query, update, commit or rollback,
// close. The fixture offers one server at the default address that answers the store query with a
// settings text just long enough, so a test changes the answer, the failure or Config.ini and
// compares the events that follow. Query answers are found by the statement text, so this constant
// must match the step's query exactly. A database problem must show no box and must leave the step
// returning true.
constexpr const char* kSelect = "select CONF from MS_STORE where CD_STORE = '0001'";
constexpr const char* kFolder = "C:\\CorvaltPOS\\Sauna\\";

// Spells out the complete statement, so a change in its wording, quoting or store and kind codes
// shows up in the event comparison.
std::string Update(const char* code) {
  return std::string("update MS_CODE set NM_CODE5 = '") + code + "' where CD_STORE = '0001' and CD_KIND = '01'";
}

class InstallICReaderTest : public SimFormTest {
 protected:
  void SetUp() override {
    auto& f = formWithFolder(kFolder);
    f.SQLPort = "4171";
    // Items are added in the order of TVanType, which lets the tests use the enum value as the
    // item index.
    for (int i = 0; i < kVanCount; ++i) f.VanModuleComboBox.AddItem(VanDisplayName(static_cast<TVanType>(i)));
    f.VanModuleCheckBox.SetChecked(true);
    f.VanModuleComboBox.SetItemIndex(static_cast<int>(TVanType::vanKCP));
    // After the module step: disabled, still ticked.
    f.VanModuleCheckBox.SetEnabled(false);
    f.VanModuleComboBox.SetEnabled(false);
    // 200 characters is the shortest settings text that counts as a store already set up.
    Server("127.0.0.1,4171").answers[kSelect] = {{std::string(200, 'x')}};
  }
  // Creates the server or sets its logins and databases back to the defaults, and leaves its
  // answers and failures alone. Callers change the returned entry; a different login mode must be
  // assigned after the last call, since each call turns Windows logins off again.
  sim::SimDatabase::Server& Server(const std::string& name) {
    auto& s = pc.database.servers[name];
    s.windowsLogins = false;
    s.logins = {{"vudore", "ruvokel"}};
    s.databases = {"master", "corvaltsauna", "store"};
    return s;
  }
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& e : pc.database.events) out.push_back(e.what);
    return out;
  }
  // A missing log reads as an empty text; otherwise the bytes are converted from the PC's ANSI
  // code page.
  std::string Log() {
    return pc.files.FileExists(kLogFile) ? pc.system.FromAnsi(pc.files.Get(kLogFile)) : std::string();
  }
};

TEST_F(InstallICReaderTest, TheChosenNetworksNumericCodeIsWrittenInATransaction) {
  struct Case {
    TVanType van;
    const char* code;
  } cases[] = {{TVanType::vanKCP, "6"}, {TVanType::vanKOCES, "0"}, {TVanType::vanSmartro, "10"},
               {TVanType::vanSPC, "12"}, {TVanType::vanDaou, "1"}};
  for (const Case& c : cases) {
    // Events pile up across calls, so they are cleared before each run to compare one transaction
    // at a time.
    pc.database.events.clear();
    form().VanModuleComboBox.SetItemIndex(static_cast<int>(c.van));
    EXPECT_TRUE(form().InstallICReader());
    // The store query runs inside the transaction, between begin and the update. The codes do not
    // follow from the list position and are not padded: KCP gives '6', Smartro '10'.
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "begin", std::string("query: ") + kSelect,
                                                  "exec: " + Update(c.code), "commit", "close"}))
        << c.code;
    EXPECT_EQ(pc.database.openConnections, 0);
  }
  // The product login to the default server, port and database.
  const auto a = sim::SimDatabase::ParseConnectionString(pc.database.connectionStrings.back());
  EXPECT_EQ(a.at("server"), "127.0.0.1,4171");
  EXPECT_EQ(a.at("uid"), "vudore");
  EXPECT_EQ(a.at("database"), "CorvaltSauna");
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

// A store the POS programs have not set up (settings text shorter than 200
// characters, counted as Windows counts them) is left alone.
TEST_F(InstallICReaderTest, AStoreNotSetUpIsLeftAlone) {
  struct Case {
    const char* what;
    std::vector<DbRow> rows;
    bool written;
  };
  // Tells characters from bytes: 100 Hangul syllables take 300 bytes in UTF-8 and 200 in code page
  // 949, so a rule that counted bytes would wrongly accept them. Doubled to 200 characters, the
  // text passes.
  std::string hangul;
  for (int i = 0; i < 100; ++i) hangul += "설";  // 100 characters, 300 bytes
  std::string hangul200 = hangul + hangul;
  const Case cases[] = {
      {"no store row", {}, false},
      {"CONF is NULL", {{std::nullopt}}, false},
      {"199 characters", {{std::string(199, 'x')}}, false},
      {"100 Hangul characters", {{hangul}}, false},
      {"200 Hangul characters", {{hangul200}}, true},
      {"200 characters", {{std::string(200, 'x')}}, true},
  };
  for (const Case& c : cases) {
    pc.database.events.clear();
    Server("127.0.0.1,4171").answers[kSelect] = c.rows;
    EXPECT_TRUE(form().InstallICReader()) << c.what;
    std::vector<std::string> expected{"open", "begin", std::string("query: ") + kSelect};
    if (c.written) {
      // '6' is the code of the network the fixture selects.
      expected.insert(expected.end(), {"exec: " + Update("6"), "commit", "close"});
    } else {
      // Neither committed nor rolled back here: closing ends the transaction.
      expected.insert(expected.end(), {"rollback", "close"});
    }
    EXPECT_EQ(Events(), expected) << c.what;
    EXPECT_EQ(pc.database.openConnections, 0) << c.what;
  }
}

// The store is set up in both cases, so the step gets past the length rule and only the update
// drops out. Unlike a store that is not set up, this ends in a commit.
TEST_F(InstallICReaderTest, WithoutAChosenNetworkTheTransactionIsCommittedEmpty) {
  struct Case {
    const char* what;
    bool checked;
    int index;
  } cases[] = {{"box cleared", false, 3}, {"no network", true, -1}};
  for (const Case& c : cases) {
    pc.database.events.clear();
    form().VanModuleCheckBox.SetChecked(c.checked);
    form().VanModuleComboBox.SetItemIndex(c.index);
    EXPECT_TRUE(form().InstallICReader()) << c.what;
    EXPECT_EQ(Events(), (std::vector<std::string>{"open", "begin", std::string("query: ") + kSelect, "commit", "close"}))
        << c.what;
  }
}

TEST_F(InstallICReaderTest, TheConnectionComesFromConfigIniWithDefaults) {
  struct Case {
    const char* what;
    std::string config;
    const char* server;
    const char* database;
    bool windows;  // Windows authentication rather than the product login
  } cases[] = {
      {"no Config.ini", "", "127.0.0.1,4171", "CorvaltSauna", false},
      {"no common section", "[POS]\r\nPOS_IP=10.0.0.5\r\n", "127.0.0.1,4171", "CorvaltSauna", false},
      {"all three", "[공통]\r\nDB_IP=10.1.2.3\r\nDB_PORT=1433\r\nDB_NAME=Store\r\n", "10.1.2.3,1433", "Store",
       false},
      {"port only", "[공통]\r\nDB_PORT=5000\r\n", "127.0.0.1,5000", "CorvaltSauna", false},
      // Present and empty: this PC, as the programs read it.
      {"empty DB_IP", "[공통]\r\nDB_IP=\r\nDB_PORT=1433\r\nDB_NAME=Store\r\n", "POS-01", "Store", true},
      {"empty DB_IP in lower case", "[공통]\r\ndb_ip=\r\n", "POS-01", "CorvaltSauna", true},
  };
  for (const Case& c : cases) {
    // The simulated servers are found by their name in lower case.
    Server(LowerCase(c.server)).answers[kSelect] = {{std::string(250, 'x')}};
    // Assigned after the call above because Server() resets the flag. A server that refuses
    // Windows logins makes sure the remaining cases really use the product login.
    Server(LowerCase(c.server)).windowsLogins = c.windows;
    if (c.config.empty()) {
      pc.files.DeleteFile(std::string(kFolder) + "Config.ini");
    } else {
      // The section name is Hangul, so the file has to be stored in the PC's code page, as a real
      // Config.ini would be.
      pc.files.Put(std::string(kFolder) + "Config.ini", pc.system.ToAnsi(c.config));
    }
    pc.database.events.clear();
    EXPECT_TRUE(form().InstallICReader()) << c.what;
    const auto a = sim::SimDatabase::ParseConnectionString(pc.database.connectionStrings.back());
    EXPECT_EQ(a.at("server"), c.server) << c.what;
    EXPECT_EQ(a.at("database"), c.database) << c.what;
    // The two login forms exclude each other: either a uid or trusted_connection is present, never
    // both.
    EXPECT_EQ(a.count("uid") == 0, c.windows) << c.what;
    EXPECT_EQ(a.count("trusted_connection") == 1, c.windows) << c.what;
    // Index 3 is the update, after open, begin and query. Reaching it proves that the connection
    // was accepted and not just composed.
    EXPECT_EQ(Events().at(3), "exec: " + Update("6")) << c.what;
  }
}

// No server answers at the default address, so the connection itself fails. The step still returns
// true, and the log entry is the sole trace.
TEST_F(InstallICReaderTest, AnUnreachableDatabaseIsSkippedSilently) {
  pc.database.servers.clear();
  pc.database.servers["10.9.9.9,4171"];  // some other server only
  EXPECT_TRUE(form().InstallICReader());
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_TRUE(Contains(Log(), "InstallICReader-ConnectDB")) << Log();
}

TEST_F(InstallICReaderTest, AFailingStatementIsLoggedInHexadecimalAndRolledBack) {
  // Failures are matched by a piece of the statement, here its beginning; the store query before
  // it still gets its normal answer.
  Server("127.0.0.1,4171").failures["update MS_CODE"] = "Invalid column name 'NM_CODE5'.";
  EXPECT_TRUE(form().InstallICReader());
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "begin", std::string("query: ") + kSelect,
                                                "failed: " + Update("6"), "rollback", "close"}));
  // The statement's code-page-949 bytes, written out by hand.
  const std::string hex =
      "757064617465204D535F434F444520736574204E4D5F434F444535203D202736272077686572652043445F53544F5245203D2027"
      "303030312720616E642043445F4B494E44203D2027303127";
  // One error record: the error text, a line break, the statement in hexadecimal.
  const std::string log = Log();
  // Searching for message, line break and hexadecimal text as one string also proves that nothing
  // stands between them and that the statement fills its own line.
  const size_t at = log.find("> Invalid column name 'NM_CODE5'.\r\n" + hex + "\r\n");
  ASSERT_NE(at, std::string::npos) << log;
  // Walks back from the match to the line break before it, or to the start of the log if there is
  // none. Adding 2 skips the break itself, so that the beginning of the record can be checked.
  const size_t lineStart = log.rfind("\r\n", at);
  const std::string line = log.substr(lineStart == std::string::npos ? 0 : lineStart + 2);
  EXPECT_TRUE(StartsWith(line, "Err ")) << line;
  EXPECT_TRUE(StartsWith(line.substr(line.find('<')), "<InstallICReader ")) << line;
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_EQ(pc.database.openConnections, 0);
}

// The error record's statement is written in code page 949, two
// hexadecimal digits a byte: Hangul takes two bytes a character.
TEST_F(InstallICReaderTest, StatementsAreRecordedAsCodePage949Bytes) {
  // The second text has three syllables and a blank: 3 x 2 + 1 = 7 bytes, hence 14 digits. An
  // empty statement must give an empty text.
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {{"select 1", "73656C6563742031"}, {"설정 값", "BCB3C1A420B0AA"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(form().StrToHexBytes(c.text), c.hex) << c.text;
}

TEST_F(InstallICReaderTest, AFailingStoreQueryRecordsTheQueryText) {
  // Matches the store query, so the step fails before any update; the transaction is rolled back
  // and the connection closed just the same.
  Server("127.0.0.1,4171").failures["MS_STORE"] = "Invalid object name 'MS_STORE'.";
  EXPECT_TRUE(form().InstallICReader());
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "begin", std::string("failed: ") + kSelect, "rollback",
                                                "close"}));
  // The 22 digits are the 11 bytes of "select CONF", the beginning of the query. The rest of the
  // statement is not compared here.
  EXPECT_TRUE(Contains(Log(), "Invalid object name 'MS_STORE'.\r\n73656C65637420434F4E46")) << Log();
}

}  // namespace
}  // namespace corvalt::testing
