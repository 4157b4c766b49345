// Which signed lists of sums count: several signatures in one .sig, the
// serial and expiry that keep an old list from being replayed, one list per
// folder for a whole run, and the lengths the list gives. Through the real
// download call on the simulated PC, whose clock reads 2025-07-23.
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "platform/Unicode.h"
#include "services/Manifest.h"
#include "services/Sha256.h"
#include "services/Signature.h"
#include "support/FakeHttp.h"
#include "unattended/Run.h"

namespace corvalt::testing {
namespace {

constexpr const char* kHost = "http://update.corvaltpos.co.kr:84";
constexpr const char* kProductPath = "/FTP/Update/Sauna/Setup/";
constexpr const char* kCommonPath = "/FTP/Update/Common/Setup/";
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kPackage = "the published package";

// ------------------------------------------------------------ the list format

TEST(ListFormatTest, SerialExpiryAndLengthsAreRead) {
  const std::string text =
      "# serial: 2026121501\n# expires: 2027-03-15T00:00:00Z\n# a comment\n"
      "# size: 21 pkg.bin\n# size: 0 Data/Empty File.txt\n" +
      Sha256Hex(kPackage) + "  pkg.bin\n" + Sha256Hex("") + "  Data/Empty File.txt\n" + Sha256Hex("x") + "  x.bin\n";
  std::string problem;
  const std::optional<Manifest> m = Manifest::Parse(text, &problem);
  ASSERT_TRUE(m) << problem;
  EXPECT_EQ(m->Serial(), std::optional<uint64_t>(2026121501u));
  EXPECT_EQ(m->Expires(), std::optional<int64_t>(1805068800));  // date -u -d 2027-03-15T00:00:00Z +%s
  EXPECT_EQ(m->LengthOf("pkg.bin"), std::optional<int64_t>(21));
  EXPECT_EQ(m->LengthOf("PKG.BIN"), std::optional<int64_t>(21));  // letter case as for the sums
  EXPECT_EQ(m->LengthOf("data/empty file.txt"), std::optional<int64_t>(0));
  EXPECT_EQ(m->LengthOf("x.bin"), std::nullopt);  // a sum without a size line
  EXPECT_EQ(m->LengthOf("other.bin"), std::nullopt);
  EXPECT_EQ(m->Size(), 3u);
  // Without those lines the list still parses; whether it counts is the downloads' decision.
  const std::optional<Manifest> bare = Manifest::Parse(Sha256Hex("x") + "  x.bin\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Serial(), std::nullopt);
  EXPECT_EQ(bare->Expires(), std::nullopt);
}

TEST(ListFormatTest, MalformedFactsMakeTheListUnreadable) {
  const std::string sum = Sha256Hex("x") + "  x.bin\n";
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"# size: 1 y.bin\n" + sum, "line 1: a size for a file without a sum"},
      {"# size: 1 x.bin\n# size: 1 X.BIN\n" + sum, "line 2: a second size for X.BIN"},
      {"# size: -1 x.bin\n" + sum, "line 1: bad size line"},
      {"# size: 1x x.bin\n" + sum, "line 1: bad size line"},
      {"# size: 12\n" + sum, "line 1: bad size line"},
      {"# size: 1 \n" + sum, "line 1: bad size line"},
      {"# size:1 x.bin\n" + sum, "line 1: bad size line"},
      {"# size: 1234567890123456789 x.bin\n" + sum, "line 1: bad size line"},
      {"# serial: \n" + sum, "line 1: bad serial"},
      {"# serial: 12a\n" + sum, "line 1: bad serial"},
      {"# serial: -3\n" + sum, "line 1: bad serial"},
      {"# serial: 1234567890123456789\n" + sum, "line 1: bad serial"},
      {"# serial: 1\n# serial: 2\n" + sum, "line 2: a second serial"},
      {"# expires: 2027-02-29T00:00:00Z\n" + sum, "line 1: bad expiry"},
      {"# expires: 2027-03-15 00:00:00\n" + sum, "line 1: bad expiry"},
      {"# expires: 2027-03-15T24:00:00Z\n" + sum, "line 1: bad expiry"},
      {"# expires: 2027-03-15T00:00:00Z\n# expires: 2028-03-15T00:00:00Z\n" + sum, "line 2: a second expiry"},
  };
  for (const auto& [text, expected] : lists) {
    std::string problem;
    EXPECT_FALSE(Manifest::Parse(text, &problem)) << text;
    EXPECT_EQ(problem.substr(0, expected.size()), expected) << text;
  }
  // The largest serial and size taken, a leap day, other comments ignored.
  const std::optional<Manifest> m = Manifest::Parse("# serial: 999999999999999999\n# expires: 2028-02-29T23:59:59Z\n"
                                                    "#serial: 3\n# size: 123456789012345678 x.bin\n" + sum);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Serial(), std::optional<uint64_t>(999999999999999999u));
  EXPECT_EQ(m->LengthOf("x.bin"), std::optional<int64_t>(123456789012345678));
  EXPECT_EQ(FormatUtcTime(*m->Expires()), "2028-02-29T23:59:59Z");
}

// --------------------------------------------------------------- signatures

TEST(SeveralSignaturesTest, OneByATrustedKeySuffices) {
  const std::string list = Fresh(Listed("pkg.bin", kPackage));
  const std::string oldSig = SignList(kProductPath, list, kTestOnlySecret);
  const std::string newSig = SignList(kProductPath, list, kNewSecret);
  const std::string otherSig = SignList(kProductPath, list, kOtherSecret);
  const std::vector<std::string> oldKey = {kTestOnlyPublicKey}, newKey = {kNewPublicKey};
  EXPECT_TRUE(CheckSignatures(kProductPath, list, oldSig + newSig, oldKey, true).good);
  EXPECT_TRUE(CheckSignatures(kProductPath, list, oldSig + newSig, newKey, true).good);
  EXPECT_TRUE(CheckSignatures(kProductPath, list, newSig + oldSig, oldKey, true).good);
  EXPECT_TRUE(CheckSignatures(kProductPath, list, newSig + oldSig, newKey, true).good);
  // Sixteen at most; the good one may be the last.
  EXPECT_TRUE(CheckSignatures(kProductPath, list, std::string(15 * 64, 'x') + newSig, newKey, true).good);
  const SignatureCheck seventeen = CheckSignatures(kProductPath, list, std::string(16 * 64, 'x') + newSig, newKey, true);
  EXPECT_FALSE(seventeen.good);
  EXPECT_FALSE(seventeen.unknownKeys);
  EXPECT_EQ(seventeen.why, "서명 형식 오류 (1088바이트, 64바이트의 1~16배여야 함)");
  for (const std::string& bad : {std::string(), oldSig + "\n", oldSig.substr(0, 63), oldSig + newSig.substr(1)}) {
    const SignatureCheck c = CheckSignatures(kProductPath, list, bad, oldKey, true);
    EXPECT_FALSE(c.good) << bad.size();
    EXPECT_FALSE(c.unknownKeys) << bad.size();
  }
  // Well-formed signatures by keys not trusted: a key this program does not know.
  const SignatureCheck unknown = CheckSignatures(kProductPath, list, otherSig + newSig, oldKey, true);
  EXPECT_FALSE(unknown.good);
  EXPECT_TRUE(unknown.unknownKeys);
}

TEST(SeveralSignaturesTest, OnlyATestBuildTrustsTheTestOnlyKey) {
  const std::string list = Fresh(Listed("pkg.bin", kPackage));
  const std::string sig = SignList(kProductPath, list, kTestOnlySecret);
  EXPECT_EQ(std::string(TestOnlySigningKey()), kTestOnlyPublicKey);
  EXPECT_TRUE(CheckSignatures(kProductPath, list, sig, {kTestOnlyPublicKey}, true).good);
  const SignatureCheck shipping = CheckSignatures(kProductPath, list, sig, {kTestOnlyPublicKey}, false);
  EXPECT_FALSE(shipping.good);
  EXPECT_EQ(shipping.why, "신뢰하는 서명 키 없음");
  // Also in capitals, beside another key.
  EXPECT_FALSE(CheckSignatures(kProductPath, list, sig, {kNewPublicKey, UpperCase(kTestOnlyPublicKey)}, false).good);
  const auto [freshSecret, freshKey] = FreshKeyPair();
  EXPECT_TRUE(CheckSignatures(kProductPath, list, SignList(kProductPath, list, freshSecret),
                              {freshKey, kTestOnlyPublicKey}, false)
                  .good);
  // The native tests are a test build, so CheckListSignature trusts it here.
  EXPECT_TRUE(TestBuild());
  EXPECT_TRUE(CheckListSignature(kProductPath, list, sig, {kTestOnlyPublicKey}).good);
}

// Keys whose private halves are published (RFC 8032's test vectors) count
// like the TEST-ONLY key: in a test build only, never in the shipping one.
TEST(SeveralSignaturesTest, OnlyATestBuildTrustsAKeyWhosePrivateHalfIsPublished) {
  const std::string list = Fresh(Sha256Hex(kPackage) + "  pkg.bin\n");
  struct Case {
    const char* secret;
    const char* key;
  } cases[] = {{kOtherSecret, kOtherPublicKey}, {kNewSecret, kNewPublicKey}};
  const auto [freshSecret, freshKey] = FreshKeyPair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string sig = SignList(kProductPath, list, c.secret);
    EXPECT_TRUE(CheckSignatures(kProductPath, list, sig, {c.key}, true).good);
    const SignatureCheck shipping = CheckSignatures(kProductPath, list, sig, {c.key}, false);
    EXPECT_FALSE(shipping.good);
    EXPECT_EQ(shipping.why, "신뢰하는 서명 키 없음");
    // In capitals, beside a key the shipping build does trust: that one only counts.
    const SignatureCheck beside =
        CheckSignatures(kProductPath, list, sig, {freshKey, UpperCase(c.key)}, false);
    EXPECT_FALSE(beside.good);
    EXPECT_TRUE(beside.unknownKeys);
    EXPECT_TRUE(CheckSignatures(kProductPath, list, sig + SignList(kProductPath, list, freshSecret),
                                {freshKey, c.key}, false)
                    .good);
  }
  // Every key of the list, whatever its signature: none is trusted by the shipping build.
  ASSERT_GE(PublishedPrivateKeys().size(), 5u);
  const std::string sig = SignList(kProductPath, list, freshSecret);
  for (const std::string& key : PublishedPrivateKeys()) {
    EXPECT_EQ(CheckSignatures(kProductPath, list, sig, {key}, false).why, "신뢰하는 서명 키 없음") << key;
    EXPECT_TRUE(CheckSignatures(kProductPath, list, sig, {key}, true).unknownKeys) << key;
  }
}

// The list built in is the file's: each line's key, and every RFC 8032
// section 7.1 vector among them (tests 1, 2, 3, 1024 and SHA(abc)).
TEST(SeveralSignaturesTest, ThePublishedKeysAreTheFilesKeys) {
  std::ifstream in(std::string(CORVALT_SOURCE_DIR) + "/keys/published-private-keys.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) keys.push_back(line);
  }
  EXPECT_EQ(PublishedPrivateKeys(), keys);
  // Derived here from the vectors' secrets, not copied from the file.
  for (const char* secret : {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                             "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                             "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                             "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
                             "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42"}) {
    const std::string message = "corvalt";
    const std::string signature = SignEd25519(message, secret);
    bool found = false;
    for (const std::string& key : keys) found = found || VerifyEd25519(FromHex(key).value(), message, signature);
    EXPECT_TRUE(found) << "no key of the list verifies a signature by the secret " << secret;
  }
}

TEST(BuiltInKeysTest, AreTheKeysOfTheKeyFile) {
  std::ifstream in(CORVALT_SIGNING_KEYS_FILE_PATH);
  ASSERT_TRUE(in) << CORVALT_SIGNING_KEYS_FILE_PATH;
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string key;
    if (words >> key) keys.push_back(LowerCase(key));
  }
  EXPECT_FALSE(keys.empty());
  EXPECT_EQ(BuiltInSigningKeys(), keys);
  for (const std::string& key : BuiltInSigningKeys()) EXPECT_NE(key, kTestOnlyPublicKey);
}

// ------------------------------------------------- through the download call

// One simulated PC across several runs of the program: the server's folder
// serves what each step puts there; each run is a new window.
class ListFreshnessTest : public ::testing::Test {
 protected:
  ListFreshnessTest() { pc.network.client = &http; }

  // A list of the product folder with the package's sum, signed by the keys given.
  struct Served {
    std::string list;
    std::string sig;
  };
  static Served Signed(const std::string& list, const std::vector<std::string>& secrets = {kTestOnlySecret},
                       const char* folder = kProductPath) {
    return {list, SignListBy(folder, list, secrets)};
  }
  static std::string Sums(const std::string& body = kPackage) { return Listed("pkg.bin", body); }
  void Serve(const Served& s, const std::string& body = kPackage, const char* folder = kProductPath) {
    http.files[kHost + std::string(folder) + "pkg.bin"] = {body};
    http.files[kHost + std::string(folder) + "SHA256SUMS"] = {s.list};
    http.files[kHost + std::string(folder) + "SHA256SUMS.sig"] = {s.sig};
  }
  // A new run of the program, with the keys given trusted.
  TSetupMainForm& NewRun(std::vector<std::string> keys = {kTestOnlyPublicKey}) {
    form.reset();
    Settings settings = DefaultSettings();
    settings.SigningKeys = std::move(keys);
    form = std::make_unique<TSetupMainForm>(platform, app, settings);
    pc.desktop.AttachForm(*form);
    form->SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
    form->SourceFolder = kWork;
    return *form;
  }
  // The package fetched by this run; what the call returned. A fetched file is removed afterwards.
  bool Fetch() {
    pc.system.lastError = 0;
    const bool ok = form->DownloadFile("InstallEtc", "", "pkg.bin", false, "", "");
    if (ok) {
      EXPECT_EQ(pc.files.Get(std::string(kWork) + "pkg.bin"), kPackage);
      pc.files.DeleteFile(std::string(kWork) + "pkg.bin");
    } else {
      EXPECT_EQ(pc.system.lastError, 59u);
      EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "pkg.bin"));
    }
    return ok;
  }
  std::string Log() { return pc.system.FromAnsi(pc.files.Get(kLogFile)); }
  size_t LogCount(const std::string& part) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t p = log.find(part); p != std::string::npos; p = log.find(part, p + 1)) ++n;
    return n;
  }
  // The serial kept for a folder, a text value in HKLM's 32-bit view.
  std::optional<std::string> Remembered(const char* folder = kProductPath) {
    const auto value = pc.registry.Get(RegRoot::LocalMachine, kListSerialsKey, folder, RegView::Default);
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, sim::SimRegistry::Value::String);
    return value->text;
  }
  // Whether an error line of the log says this.
  bool ErrLine(const std::string& part) {
    const std::string log = Log();
    for (size_t from = 0, end; from < log.size(); from = end + 1) {
      end = log.find('\n', from);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(from, end - from);
      if (StartsWith(line, "Err ") && Contains(line, "HTTPDownload") && Contains(line, part)) return true;
    }
    return false;
  }
  size_t ListGets() {
    size_t n = 0;
    for (const std::string& r : pc.network.requests) n += EndsWith(r, "/SHA256SUMS");
    return n;
  }

  sim::SimPc pc;
  Platform platform{pc.platform()};
  TApplication app{platform};
  FakeHttp http;
  std::unique_ptr<TSetupMainForm> form;
};

TEST_F(ListFreshnessTest, OldListsAndExpiredOnesAreRefused) {
  http.signLists = false;
  const Served serial5 = Signed(Fresh(Sums(), 5));
  const Served serial3 = Signed(Fresh(Sums(), 3));
  struct Step {
    const char* what;
    Served served;
    bool fetched;
    const char* logged;       // the Err line's words when refused
    const char* remembered;   // the serial kept for the folder afterwards
  };
  const std::vector<Step> steps = {
      {"first list", serial3, true, nullptr, "3"},
      {"higher serial", serial5, true, nullptr, "5"},
      {"the same list again", serial5, true, nullptr, "5"},
      {"replayed older list", serial3, false, "SHA256SUMS 일련번호 3이(가) 이 PC가 받은 5보다 낮음", "5"},
      {"lower serial, newly signed", Signed(Fresh(Sums(), 4)), false, "일련번호 4이(가) 이 PC가 받은 5보다 낮음", "5"},
      {"expired", Signed(Fresh(Sums(), 9, "2025-07-22T00:00:00Z")), false,
       "SHA256SUMS 유효 기한 지남 (2025-07-22T00:00:00Z, 지금 2025-07-23", "5"},
      {"expires this very second", Signed(Fresh(Sums(), 9, FormatUtcTime(pc.system.LocalToUtc(pc.system.Now())))),
       false, "SHA256SUMS 유효 기한 지남", "5"},
      {"no serial", Signed("# expires: " + std::string(kTestListExpiry) + "\n" + Sums()), false, "SHA256SUMS에 일련번호(# serial:) 없음",
       "5"},
      {"no expiry", Signed("# serial: 9\n" + Sums()), false, "SHA256SUMS에 유효 기한(# expires:) 없음", "5"},
      {"expires in a second", Signed(Fresh(Sums(), 6, FormatUtcTime(pc.system.LocalToUtc(pc.system.Now()) + 1))),
       true, nullptr, "6"},
      {"expires more than 400 days ahead",
       Signed(Fresh(Sums(), 7, FormatUtcTime(pc.system.LocalToUtc(pc.system.Now()) + 400 * 86400 + 1))), false,
       "SHA256SUMS 유효 기한이 너무 멉니다", "6"},
      {"expires 400 days ahead", Signed(Fresh(Sums(), 7, FormatUtcTime(pc.system.LocalToUtc(pc.system.Now()) + 400 * 86400))),
       true, nullptr, "7"},
      {"serial beyond 32 bits", Signed(Fresh(Sums(), 202612150130)), true, nullptr, "202612150130"},
      {"the small serial after it", Signed(Fresh(Sums(), 202612150)), false, "이 PC가 받은 202612150130보다 낮음",
       "202612150130"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Serve(s.served);
    NewRun();
    const size_t before = s.logged ? LogCount(s.logged) : 0;
    EXPECT_EQ(Fetch(), s.fetched);
    if (s.logged) {
      // Each of the three attempts says why, as an error line.
      EXPECT_EQ(LogCount(s.logged), before + 3) << Log();
      EXPECT_TRUE(ErrLine(s.logged)) << Log();
    }
    EXPECT_EQ(Remembered(), std::optional<std::string>(s.remembered));
  }
  // Remembered per folder: the common folder starts afresh.
  Serve(Signed(Fresh(Sums(), 1), {kTestOnlySecret}, kCommonPath), kPackage, kCommonPath);
  NewRun();
  EXPECT_TRUE(form->DownloadFile("InstallEtc", "", "pkg.bin", false, kHost + std::string(kCommonPath), ""));
  EXPECT_EQ(Remembered(kCommonPath), std::optional<std::string>("1"));
  EXPECT_EQ(Remembered(), std::optional<std::string>("202612150130"));
}

// The memory holds exactly what the program writes. Anything else (or a
// memory that cannot be read) refuses the folder's lists until an
// administrator clears the value: it is never replaced by a lower serial.
TEST_F(ListFreshnessTest, AMemoryThatIsNoSerialRefusesTheListsUntilCleared) {
  http.signLists = false;
  Serve(Signed(Fresh(Sums(), 2)));
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const std::string key = sim::SimRegistry::KeyId(RegRoot::LocalMachine, kListSerialsKey, RegView::Default);
  auto value = [&](const char* text) {
    return [&, text] { pc.registry.SetString(RegRoot::LocalMachine, kListSerialsKey, kProductPath, text); };
  };
  const std::vector<Case> cases = {
      {"a word", value("lots")},
      {"padded with zeros", value("0005")},
      {"padded with a blank", value(" 5")},
      {"19 digits", value("1000000000000000000")},
      {"empty", value("")},
      {"of another type",
       [&] { pc.registry.SetInteger(RegRoot::LocalMachine, kListSerialsKey, kProductPath, 1); }},
      {"a key that cannot be read",
       [&] {
         value("1")();
         pc.registry.unreadableKeys.insert(key);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc.registry.unreadableKeys.clear();
    pc.registry.DeleteKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default);
    c.spoil();
    NewRun();
    EXPECT_FALSE(Fetch());
    EXPECT_TRUE(ErrLine("관리자가 값을 지워야 합니다") || ErrLine("기억된 일련번호를 읽을 수 없어")) << Log();
    pc.registry.unreadableKeys.clear();
    // Left as it was: never replaced by this list's serial.
    const auto kept = pc.registry.Get(RegRoot::LocalMachine, kListSerialsKey, kProductPath, RegView::Default);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->type == sim::SimRegistry::Value::String && kept->text == "2");
    pc.files.DeleteFile(kLogFile);
  }
  // Cleared by an administrator: the list counts again and is remembered.
  pc.registry.DeleteKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default);
  NewRun();
  EXPECT_TRUE(Fetch());
  EXPECT_EQ(Remembered(), std::optional<std::string>("2"));
}

// A list must bound every file it sums, and name each file once.
TEST_F(ListFreshnessTest, AListWithoutSizesOrWithTwoSpellingsOfAFileIsRefused) {
  http.signLists = false;
  const std::string sum = Sha256Hex(kPackage);
  const std::string size = std::to_string(std::string(kPackage).size());
  const struct {
    const char* name;
    std::string sums;
    const char* why;
  } cases[] = {
      {"a sum without a size", sum + "  pkg.bin\n", "pkg.bin의 크기(# size:) 없음"},
      {"the same file in another letter case", Sums() + sum + "  PKG.bin\n", "a second line for the same file"},
      {"with ./ before it", Sums() + sum + "  ./pkg.bin\n", "a second line for the same file"},
      {"with a trailing dot", Sums() + sum + "  pkg.bin.\n", "a second line for the same file"},
      {"a backslash for a slash", Listed("Data/x.cfg", "x") + Sha256Hex("x") + "  Data\\x.cfg\n",
       "a second line for the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(Signed(Fresh(c.sums, 5)));
    NewRun();
    EXPECT_FALSE(Fetch());
    EXPECT_TRUE(ErrLine(c.why)) << Log();
    pc.files.DeleteFile(kLogFile);
  }
  // The same list, each file once with its size, counts.
  Serve(Signed(Fresh(Sums() + Listed("Data/x.cfg", "x"), 5)));
  NewRun();
  EXPECT_TRUE(Fetch());
}

TEST_F(ListFreshnessTest, OneListServesTheWholeRun) {
  http.signLists = false;
  Serve(Signed(Fresh(Sums(), 2)));
  NewRun();
  EXPECT_TRUE(Fetch());
  // The server moves on to a newer list and package while the run goes on:
  // the run keeps checking against its first list, fetched once.
  Serve(Signed(Fresh(Sums("the updated package!!"), 3)), "the updated package!!");  // of the same length
  pc.system.lastError = 0;
  EXPECT_FALSE(form->DownloadFile("InstallEtc", "", "pkg.bin", false, "", ""));
  EXPECT_EQ(LogCount("pkg.bin 파일 검증 실패"), 3u);
  // Nor does an older list served later in the run change anything.
  Serve(Signed(Fresh(Sums(), 1)));
  EXPECT_TRUE(Fetch());
  EXPECT_EQ(ListGets(), 1u);
  EXPECT_EQ(Remembered(), std::optional<std::string>("2"));
  // The next run takes the newer list.
  Serve(Signed(Fresh(Sums("the updated package!!"), 3)), "the updated package!!");  // of the same length
  NewRun();
  EXPECT_TRUE(form->DownloadFile("InstallEtc", "", "pkg.bin", false, "", ""));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "pkg.bin"), "the updated package!!");
  EXPECT_EQ(ListGets(), 2u);
  EXPECT_EQ(Remembered(), std::optional<std::string>("3"));
}

TEST_F(ListFreshnessTest, ARefusedListIsAskedForAgainAndNotKept) {
  http.signLists = false;
  Serve(Signed(Fresh(Sums(), 2, "2025-01-01T00:00:00Z")));
  NewRun();
  EXPECT_FALSE(Fetch());
  EXPECT_EQ(ListGets(), 3u);  // each attempt asks again
  Serve(Signed(Fresh(Sums(), 2)));
  EXPECT_TRUE(Fetch());
  EXPECT_EQ(ListGets(), 4u);
}

TEST_F(ListFreshnessTest, SignaturesOfTheOldAndTheNewKeyInEitherOrder) {
  http.signLists = false;
  struct Case {
    const char* what;
    std::vector<std::string> signers;
    std::vector<std::string> trusted;
    bool fetched;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"old then new, old key known", {kTestOnlySecret, kNewSecret}, {kTestOnlyPublicKey}, true, nullptr},
      {"old then new, new key known", {kTestOnlySecret, kNewSecret}, {kNewPublicKey}, true, nullptr},
      {"new then old, old key known", {kNewSecret, kTestOnlySecret}, {kTestOnlyPublicKey}, true, nullptr},
      {"new then old, new key known", {kNewSecret, kTestOnlySecret}, {kNewPublicKey}, true, nullptr},
      {"two unknown keys", {kOtherSecret, kNewSecret}, {kTestOnlyPublicKey}, false, "신뢰하는 키와 맞지 않음"},
  };
  uint64_t serial = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(Signed(Fresh(Sums(), serial++), c.signers));
    NewRun(c.trusted);
    EXPECT_EQ(Fetch(), c.fetched);
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos);
    }
  }
  // A .sig of 65 bytes or of none fails closed; so does one of seventeen
  // signatures, refused already while it arrives.
  const Served good = Signed(Fresh(Sums(), serial));
  const std::vector<std::pair<std::string, std::string>> bad = {
      {good.sig + "\n", "서명 형식 오류 (65바이트"},
      {std::string(), "서명 형식 오류 (0바이트"},
      {std::string(16 * 64, '\0') + good.sig, "SHA256SUMS.sig 크기 초과"},
  };
  for (const auto& [sig, logged] : bad) {
    SCOPED_TRACE(sig.size());
    Serve({good.list, sig});
    NewRun();
    EXPECT_FALSE(Fetch());
    EXPECT_TRUE(ErrLine(logged)) << Log();
  }
  // Sixteen, the good one last, are fine.
  Serve({good.list, std::string(15 * 64, '\0') + good.sig});
  NewRun();
  EXPECT_TRUE(Fetch());
  Serve(good);
  NewRun();
  EXPECT_TRUE(Fetch());
}

// The version check against a server signed only by a key this setup does
// not know: the maker has moved on to a new key, so a newer setup is needed.
class UnknownKeyVersionCheckTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.network.client = &http;
    auto& f = formWithFolder();
    f.SourceFolder = kWork;
    f.SetCaption(WindowCaption());
    f.VersionLabel.SetCaption("2025.07.23.9");
    http.files[kHost + std::string(kCommonPath) + "SetupVersion.ini"] = {"2025.07.23.9\r\n"};  // not newer
  }
  void SignCommonBy(const char* secret) {
    std::string list = Fresh(Listed("SetupVersion.ini", "2025.07.23.9\r\n"));
    http.files[kHost + std::string(kCommonPath) + "SHA256SUMS"] = {list};
    http.files[kHost + std::string(kCommonPath) + "SHA256SUMS.sig"] = {SignList(kCommonPath, list, secret)};
  }
  FakeHttp http;
};

TEST_F(UnknownKeyVersionCheckTest, ShowsTheNewerSetupMessage) {
  SignCommonBy(kNewSecret);
  form().SelfUpdate();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "CorvaltPOS Sauna Setup 새 버전이 등록되었습니다.\r코르발트포스 홈페이지(www.corvaltpos.co.kr)에서 새 버전을 "
            "다운로드 받은 후 설치 하십시오.");
  EXPECT_TRUE(form().Closed());
  const std::string log = pc.system.FromAnsi(pc.files.Get(kLogFile));
  EXPECT_NE(log.find("서버 목록이 이 설치 프로그램이 모르는 키로만 서명됨"), std::string::npos) << log;
}

TEST_F(UnknownKeyVersionCheckTest, AnEarlierVersionFileDoesNotHideIt) {
  SignCommonBy(kNewSecret);
  pc.files.Put(std::string(kWork) + "SetupVersion.ini", "2025.07.23.9\r\n");
  form().SelfUpdate();
  EXPECT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_TRUE(form().Closed());
}

TEST_F(UnknownKeyVersionCheckTest, OtherFailuresStaySilent) {
  // A list whose signature is cut is no sign of a new key.
  std::string list = Fresh(Listed("SetupVersion.ini", "2025.07.23.9\r\n"));
  http.files[kHost + std::string(kCommonPath) + "SHA256SUMS"] = {list};
  http.files[kHost + std::string(kCommonPath) + "SHA256SUMS.sig"] = {SignList(kCommonPath, list, kNewSecret).substr(1)};
  form().SelfUpdate();
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_FALSE(form().Closed());
  // And the known key with the same version: nothing to say.
  SignCommonBy(kTestOnlySecret);
  NewRun();
  formWithFolder().SourceFolder = kWork;
  form().VersionLabel.SetCaption("2025.07.23.9");
  form().SelfUpdate();
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_FALSE(form().Closed());
}

}  // namespace
}  // namespace corvalt::testing
