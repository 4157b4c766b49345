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
    EXPECT_EQ(LoadSettings(pc.system).SigningKeys, c.keys) << (c.value ? c.value : "(unset)");
  }
  EXPECT_FALSE(BuiltInSigningKeys().empty());
  for (const std::string& key : BuiltInSigningKeys()) EXPECT_NE(key, kTestOnlyPublicKey);
  sim::SimPc pc;
  EXPECT_FALSE(LoadSettings(pc.system).AcceptServerWithoutLists);
  pc.system.environment[kEnvAcceptServerWithoutLists] = "yes";
  EXPECT_FALSE(LoadSettings(pc.system).AcceptServerWithoutLists);
  pc.system.environment[kEnvAcceptServerWithoutLists] = "1";
  EXPECT_TRUE(LoadSettings(pc.system).AcceptServerWithoutLists);
}

// One package fetched from a folder whose list and signature each case
// serves (or not): installed only where the rules hold.
TEST(SignedListRulesTest, OnlyAGoodSignatureLetsThePackageIn) {
  const std::string host = "http://update.corvaltpos.co.kr:84";
  const std::string product = "/FTP/Update/Sauna/Setup/", common = "/FTP/Update/Common/Setup/";
  const std::string package = "the published package";
  const std::string list = Fresh(Sha256Hex(package) + "  pkg.bin\n");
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
      {"list changed after signing", Fresh(Sha256Hex("the attacker's package") + "  pkg.bin\n"), good, kTestOnlyPublicKey, false,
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
    Platform platform = pc.platform();
    TApplication app(platform);
    TSetupMainForm form(platform, app, LoadSettings(pc.system));
    pc.desktop.AttachForm(form);
    form.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
    form.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
    THTTPResult results;
    form.HTTPDownload("InstallProgram", "", {"pkg.bin"}, false, "", "", results);
    EXPECT_EQ(results, THTTPResult{c.installed}) << c.name;
    const std::string log = pc.system.FromAnsi(pc.files.Get(kLogFile));
    if (c.installed) {
      EXPECT_EQ(pc.files.Get("C:\\Temp\\7ZipSfx.000\\pkg.bin"), package) << c.name;
    } else {
      // Nothing of the package: no file, no part.
      EXPECT_TRUE(pc.files.ListDirectory("C:\\Temp\\7ZipSfx.000\\").empty()) << c.name;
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

}  // namespace
}  // namespace corvalt::testing
