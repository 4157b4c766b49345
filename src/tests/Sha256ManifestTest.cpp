#include <gtest/gtest.h>

#include "services/Manifest.h"
#include "services/Sha256.h"

namespace corvalt {
namespace {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheSameSumAsTheWhole) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + 3);
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    Sha256 h;
    for (size_t pos = 0; pos < data.size(); pos += piece) h.Update(data.data() + pos, std::min(piece, data.size() - pos));
    EXPECT_EQ(h.HexDigest(), Sha256Hex(data)) << piece;
  }
}

TEST(Manifest, ReadsSha256sumOutput) {
  const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
  const Manifest m = Manifest::Parse(a + "  SetupVersion.ini\n" + b + " *Data/X.cfg\r\n" + "# comment\n\n" +
                                     c + "  ./7za.exe\n" + "zz  broken.txt\n" + std::string(63, 'd') + "  short\n");
  EXPECT_EQ(m.Size(), 3u);
  EXPECT_EQ(m.SumOf("SetupVersion.ini"), a);
  EXPECT_EQ(m.SumOf("setupversion.INI"), a);  // the server ignores letter case
  EXPECT_EQ(m.SumOf("Data/X.cfg"), std::string(64, 'b'));
  EXPECT_EQ(m.SumOf("7za.exe"), c);
  EXPECT_EQ(m.SumOf("X.cfg"), std::nullopt);
  EXPECT_EQ(m.SumOf("broken.txt"), std::nullopt);
}

}  // namespace
}  // namespace corvalt
