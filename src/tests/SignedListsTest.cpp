// Signed lists of sums: Ed25519 through libgcrypt, the rules a folder's
// list and its signature must pass, and the key settings.
#include "TestSupport.h"
#include "services/Signature.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

// RFC 8032, section 7.1: tests 1 to 3 (public key, message, signature).
TEST(Ed25519Test, Rfc8032VectorsVerifyAndAnyChangeFails) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
       "5141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb0"
       "0d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc0"
       "27beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    const std::string key = FromHex(v.key).value(), message = FromHex(v.message).value(),
                      signature = FromHex(v.signature).value();
    EXPECT_TRUE(VerifyEd25519(key, message, signature)) << v.key;
    EXPECT_FALSE(VerifyEd25519(key, message + "x", signature)) << v.key;
    std::string flipped = signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(VerifyEd25519(key, message, flipped)) << v.key;
    EXPECT_FALSE(VerifyEd25519(key, message, signature.substr(0, 63))) << v.key;
    EXPECT_FALSE(VerifyEd25519(key.substr(1), message, signature)) << v.key;
    // Keys the library cannot take are refused, not passed on (it would end the process).
    std::string degenerate = key;
    for (size_t i = 24; i < 32; ++i) degenerate[i] = 0;
    EXPECT_FALSE(UsableKey(degenerate));
    EXPECT_FALSE(VerifyEd25519(degenerate, message, signature)) << v.key;
    EXPECT_FALSE(VerifyEd25519(std::string(32, '\0'), message, signature)) << v.key;
    EXPECT_TRUE(UsableKey(key));
  }
  // The tests' own signing agrees with the vectors (so signed test servers are signed right).
  EXPECT_EQ(SignEd25519(FromHex("af82").value(), kNewSecret), FromHex(vectors[2].signature).value());
  EXPECT_EQ(SignEd25519(FromHex("72").value(), kOtherSecret), FromHex(vectors[1].signature).value());
}

TEST(SigningKeySettingTest, ReplacesTheBuiltInKeys) {
  struct Case {
    const char* value;
    std::vector<std::string> keys;
  } cases[] = {
      {nullptr, BuiltInSigningKeys()},
      {"", BuiltInSigningKeys()},
      {" , ", BuiltInSigningKeys()},
      {kTestOnlyPublicKey, {kTestOnlyPublicKey}},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025, ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916",
       {kNewPublicKey, kTestOnlyPublicKey}},
      {"xyz", {}},                                     // only bad keys: none trusted, not the built-in ones
      {"ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae6739", {}},  // short
      {"0000000000000000000000000000000000000000000000000000000000000000", {}},  // unusable
  };
  for (const Case& c : cases) {
    sim::SimPc pc;
    if (c.value != nullptr) pc.system.environment[kEnvSigningKeys] = c.value;
    EXPECT_EQ(LoadSettings(pc.registry, pc.system).SigningKeys, c.keys) << (c.value ? c.value : "(unset)");
  }
  EXPECT_FALSE(BuiltInSigningKeys().empty());
  for (const std::string& key : BuiltInSigningKeys()) EXPECT_NE(key, kTestOnlyPublicKey);
  sim::SimPc pc;
  EXPECT_FALSE(LoadSettings(pc.registry, pc.system).AcceptServerWithoutLists);
  pc.system.environment[kEnvAcceptServerWithoutLists] = "yes";
  EXPECT_FALSE(LoadSettings(pc.registry, pc.system).AcceptServerWithoutLists);
  pc.system.environment[kEnvAcceptServerWithoutLists] = "1";
  EXPECT_TRUE(LoadSettings(pc.registry, pc.system).AcceptServerWithoutLists);
}

// pkg.bin fetched from the product folder by the download call, on a PC
// whose network and settings the caller has set up; the package goes to
// C:\Temp\7ZipSfx.000\.
THTTPResult FetchPackage(sim::SimPc& pc) {
  Platform platform = pc.platform();
  TApplication app(platform);
  TSetupMainForm form(platform, app, LoadSettings(pc.registry, pc.system));
  pc.desktop.AttachForm(form);
  form.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
  form.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
  THTTPResult results;
  form.HTTPDownload("InstallProgram", "", {"pkg.bin"}, false, "", "", results);
  return results;
}

// One package fetched from a folder whose list and signature each case
// serves (or not): installed only where the rules hold.
TEST(SignedListRulesTest, OnlyAGoodSignatureLetsThePackageIn) {
  const std::string host = "http://update.corvaltpos.co.kr:84";
  const std::string product = "/FTP/Update/Sauna/Setup/", common = "/FTP/Update/Common/Setup/";
  const std::string package = "the published package";
  const std::string list = Fresh(Listed("pkg.bin", package));
  const std::string good = SignList(product, list);
  const std::string rotatedKeys = std::string(kNewPublicKey) + "," + kTestOnlyPublicKey;
  struct Case {
    const char* name;
    std::optional<std::string> list;       // nullopt: 404
    std::optional<std::string> signature;  // nullopt: 404
    std::string keys;                      // the key setting
    bool accept;                           // the setting for folders without lists
    bool installed;
    const char* logged;
  } cases[] = {
      {"good", list, good, kTestOnlyPublicKey, false, true, nullptr},
      {"wrong key", list, SignList(product, list, kOtherSecret), kTestOnlyPublicKey, false, false, "신뢰하는 키와 맞지 않음"},
      {"rotated key", list, SignList(product, list, kNewSecret), rotatedKeys, false, true, nullptr},
      {"old key during rotation", list, good, rotatedKeys, false, true, nullptr},
      {"old key after rotation", list, good, kNewPublicKey, false, false, "신뢰하는 키와 맞지 않음"},
      {"another folder's list", list, SignList(common, list), kTestOnlyPublicKey, false, false, "신뢰하는 키와 맞지 않음"},
      {"truncated signature", list, good.substr(0, 40), kTestOnlyPublicKey, false, false, "서명 형식 오류 (40바이트"},
      {"signature with a line break", list, good + "\n", kTestOnlyPublicKey, false, false, "서명 형식 오류 (65바이트"},
      {"list changed after signing", Fresh(Listed("pkg.bin", "the attacker's package")), good, kTestOnlyPublicKey, false,
       false, "신뢰하는 키와 맞지 않음"},
      {"list grown after signing", list + "# more\n", good, kTestOnlyPublicKey, false, false, "신뢰하는 키와 맞지 않음"},
      {"signature is an HTML page", list, "<html><body>Not here</body></html>", kTestOnlyPublicKey, false, false,
       "서명 형식 오류"},
      {"no signature", list, std::nullopt, kTestOnlyPublicKey, false, false, "SHA256SUMS.sig 없음"},
      {"no signature, setting on", list, std::nullopt, kTestOnlyPublicKey, true, false, "SHA256SUMS.sig 없음"},
      {"signed list without the file", Fresh(""), SignList(product, Fresh("")), kTestOnlyPublicKey, false, false,
       "서명된 SHA256SUMS에 없는 파일"},
      {"no trusted key", list, good, "not-a-key", false, false, "신뢰하는 서명 키 없음"},
      {"built-in keys only", list, good, "", false, false, "신뢰하는 키와 맞지 않음"},
      {"no list", std::nullopt, std::nullopt, kTestOnlyPublicKey, false, false, "서버에 SHA256SUMS 없음: 서명된 목록"},
      {"no list, setting on", std::nullopt, std::nullopt, kTestOnlyPublicKey, true, true,
       "경고: pkg.bin: 서버에 SHA256SUMS 없음, 설정에 따라 검증 없이 사용"},
  };
  for (const Case& c : cases) {
    sim::SimPc pc;
    FakeHttp http;
    http.signLists = false;
    http.files[host + product + "pkg.bin"] = {package};
    if (c.list) http.files[host + product + "SHA256SUMS"] = {*c.list};
    if (c.signature) http.files[host + product + "SHA256SUMS.sig"] = {*c.signature};
    pc.network.client = &http;
    pc.system.environment[kEnvSigningKeys] = c.keys;
    if (c.accept) pc.system.environment[kEnvAcceptServerWithoutLists] = "1";
    EXPECT_EQ(FetchPackage(pc), THTTPResult{c.installed}) << c.name;
    const std::string log = pc.system.FromAnsi(pc.files.Get(kLogFile));
    if (c.installed) {
      EXPECT_EQ(pc.files.Get("C:\\Temp\\7ZipSfx.000\\pkg.bin"), package) << c.name;
    } else {
      // Nothing of the package: no file, no part (a list accepted is kept in its folder).
      for (const DirEntry& e : pc.files.ListDirectory("C:\\Temp\\7ZipSfx.000\\"))
        EXPECT_TRUE(e.isDirectory && e.name == kKeptListsFolder) << c.name << ": " << e.name;
      EXPECT_EQ(pc.system.lastError, 59u) << c.name;
    }
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
    }
    if (!c.installed) {
      EXPECT_NE(log.find("Err "), std::string::npos) << c.name;
    }
  }
}

// A list of `size` bytes that names pkg.bin, grown to the size by comment lines.
std::string ListOfSize(const std::string& sums, size_t size) {
  std::string list = Fresh(sums);
  while (list.size() < size) {
    const size_t line = std::min<size_t>(size - list.size(), 100);
    list += line == 1 ? std::string("\n") : "#" + std::string(line - 2, 'x') + "\n";
  }
  return list;
}

// Lists of every size up to the limit (and past it) through the download
// call: a good signature lets the package in, any other fails as a download
// does, and the process lives on (libgcrypt ends the process on a datum of
// 64 KiB or more, so a list of that size must never reach it whole).
TEST(SignedListRulesTest, ListsOfAnySizeAreCheckedWithoutEndingTheProcess) {
  const std::string host = "http://update.corvaltpos.co.kr:84";
  const std::string product = "/FTP/Update/Sauna/Setup/";
  const std::string package = "the published package";
  const std::string sums = Listed("pkg.bin", package);
  std::string randomBytes(64, '\0');
  gcry_randomize(randomBytes.data(), randomBytes.size(), GCRY_WEAK_RANDOM);
  enum class Sig { kGood, kOtherKey, kRandom };
  for (const size_t size : {size_t{1024}, size_t{65535} - 1, size_t{65535}, size_t{65536}, size_t{1} << 20,
                            kMaxSignedList, kMaxSignedList + 1}) {
    const std::string list = ListOfSize(sums, size);
    ASSERT_EQ(list.size(), size);
    ASSERT_TRUE(Manifest::Parse(list).has_value()) << size;
    for (const Sig sig : {Sig::kGood, Sig::kOtherKey, Sig::kRandom}) {
      const std::string signature = sig == Sig::kGood       ? SignList(product, list)
                                    : sig == Sig::kOtherKey ? SignList(product, list, kOtherSecret)
                                                            : randomBytes;
      const std::string name = std::to_string(size) + " bytes, signature " + std::to_string(static_cast<int>(sig));
      sim::SimPc pc;
      FakeHttp http;
      http.signLists = false;
      http.files[host + product + "pkg.bin"] = {package};
      http.files[host + product + "SHA256SUMS"] = {list};
      http.files[host + product + "SHA256SUMS.sig"] = {signature};
      pc.network.client = &http;
      pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
      const bool taken = size <= kMaxSignedList && sig == Sig::kGood;
      EXPECT_EQ(FetchPackage(pc), THTTPResult{taken}) << name;
      const std::string log = pc.system.FromAnsi(pc.files.Get(kLogFile));
      if (taken) {
        EXPECT_EQ(pc.files.Get("C:\\Temp\\7ZipSfx.000\\pkg.bin"), package) << name;
      } else {
        EXPECT_TRUE(pc.files.ListDirectory("C:\\Temp\\7ZipSfx.000\\").empty()) << name;
        EXPECT_EQ(pc.system.lastError, 59u) << name;
        const char* why = size > kMaxSignedList ? "SHA256SUMS 크기 초과" : "신뢰하는 키와 맞지 않음";
        EXPECT_NE(log.find(why), std::string::npos) << name << "\n" << log;
      }
    }
  }
}

// The verifier itself never hands libgcrypt what it cannot take: long
// messages are refused, not passed on (which would end the process), and
// signatures of every odd shape the server may send are simply false.
TEST(Ed25519Test, ServerInputOfAnyShapeIsRefusedNotFatal) {
  const std::string key = FromHex(kTestOnlyPublicKey).value();
  for (const size_t size : {size_t{4097}, size_t{65535}, size_t{70000}, size_t{1} << 22}) {
    const std::string message(size, 'a');
    EXPECT_FALSE(VerifyEd25519(key, message, std::string(64, '\x01'))) << size;
  }
  const std::string statement = SignedStatement("/A/", Fresh(""));
  const std::string good = SignEd25519(statement);
  for (const std::string& signature :
       {std::string(64, '\0'), std::string(64, '\xFF'), std::string(32, '\0') + std::string(32, '\xFF'),
        std::string(32, '\xFF') + std::string(32, '\0'), good.substr(0, 32) + std::string(32, '\xFF'),
        good.substr(0, 32) + std::string(32, '\0'), std::string(32, '\0') + good.substr(32)}) {
    EXPECT_FALSE(VerifyEd25519(key, statement, signature));
  }
  EXPECT_TRUE(VerifyEd25519(key, statement, good));
  // A statement is short whatever the list's length.
  EXPECT_LT(SignedStatement("/FTP/Update/Sauna/Setup/", std::string(kMaxSignedList, 'x')).size(), 256u);
  EXPECT_EQ(SignedStatement("/A/", "abc"),
            "corvalt-sha256sums-v2\n/A/\n"
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f\n");
}

}  // namespace
}  // namespace corvalt::testing
