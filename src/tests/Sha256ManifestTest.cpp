/*
 * Checks SHA-256 sums against fixed digests and the reading of sha256sum lists. The hashing tests
 * hold Sha256Hex to known values, then feed the same data to a Sha256 object in pieces, so an
 * error in carrying a partial block from one Update to the next shows as a different sum. The list
 * tests parse text in memory: a good list must answer lookups by name, and a bad one must yield no
 * manifest and a problem text naming the line.
 */
#include <gtest/gtest.h>

#include "services/Manifest.h"
#include "services/Sha256.h"

namespace corvalt {
namespace {

TEST(Sha256Test, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: with the 0x80 byte and the 8-byte length the padding needs 65, one more than a block
  // holds, so it spills into a second block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, PiecesGiveTheSameSumAsTheWhole) {
  std::string data;
  // The bytes run 3, 10, 17 and so on, wrapping at 256, so neighbouring 64-byte blocks differ and
  // a block skipped or hashed twice changes the sum.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + 3);
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    Sha256 h;
    for (size_t pos = 0; pos < data.size(); pos += piece) h.Update(data.data() + pos, std::min(piece, data.size() - pos));
    EXPECT_EQ(h.HexDigest(), Sha256Hex(data)) << piece;
  }
  // Long messages of many blocks in one piece, against FIPS 180-2's million "a".
  Sha256 many;
  const std::string a(1000000, 'a');
  // 999936 is 15624 blocks of 64, so both calls end on a block boundary and no partial block is
  // carried over.
  many.Update(a.data(), 999936);
  many.Update(a.data() + 999936, 64);
  EXPECT_EQ(many.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Manifest, ReadsSha256sumOutput) {
  const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
  // A leading backslash marks an escaped name, in which a doubled backslash stands for one and \n
  // for a line break.
  const std::optional<Manifest> parsed = Manifest::Parse(a + "  SetupVersion.ini\n" + b + " *Data/X.cfg\r\n" +
                                                         "# comment\n\n" + c + "  ./7za.exe\n" + std::string(64, 'e') +
                                                         "  설치 파일.7z\n" + "\\" + std::string(64, 'f') +
                                                         "  back\\\\slash\\nline\n");
  ASSERT_TRUE(parsed.has_value());
  const Manifest& m = *parsed;
  EXPECT_EQ(m.Size(), 5u);
  EXPECT_EQ(m.SumOf("SetupVersion.ini"), a);
  EXPECT_EQ(m.SumOf("setupversion.INI"), a);  // the server ignores letter case
  // Listed in capitals, returned in lower case.
  EXPECT_EQ(m.SumOf("Data/X.cfg"), std::string(64, 'b'));
  EXPECT_EQ(m.SumOf("7za.exe"), c);
  EXPECT_EQ(m.SumOf("X.cfg"), std::nullopt);
  EXPECT_EQ(m.SumOf("broken.txt"), std::nullopt);
  EXPECT_EQ(m.SumOf("설치 파일.7z"), std::string(64, 'e'));
  EXPECT_EQ(m.SumOf("back\\slash\nline"), std::string(64, 'f'));
  EXPECT_EQ(Manifest::Parse("")->Size(), 0u);
}

// Anything that is not sha256sum output makes the list unreadable instead
// of quietly leaving files out of the check.
TEST(Manifest, RefusesWhatIsNotSha256sumOutput) {
  const std::string sum(64, 'a');
  const struct {
    std::string text, problem;
  } cases[] = {
      {"zz  broken.txt\n", "line 1: too short"},
      {sum + "  ok\n" + std::string(63, 'd') + "  short\n", "line 2: no SHA-256 in hexadecimal"},
      {sum.substr(0, 63) + "g  a.bin\n", "line 1: no SHA-256 in hexadecimal"},
      {"SHA256 (a.bin) = " + sum + "\n", "line 1: no SHA-256 in hexadecimal"},
      {sum + "\ta.bin\n", "line 1: no blank after the sum"},
      {sum + " a.bin\n", "line 1: no blank after the sum"},
      {sum + "  a.bin \n", "line 1: blank at the end of the name"},
      {sum + "  a\tb.bin\n", "line 1: control character in the name"},
      {"\\" + sum + "  a\\x.bin\n", "line 1: bad escape in the name"},
      {"<!DOCTYPE html>\n<html><body>Welcome</body></html>\n", "line 1: too short"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(Manifest::Parse(c.text, &problem).has_value()) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

}  // namespace
}  // namespace corvalt
