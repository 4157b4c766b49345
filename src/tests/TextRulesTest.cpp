/*
 * Pins the exact results of the text helpers for versions, integers, folder paths, column widths,
 * number grouping and Unicode. The version cases run from one table, the rest are direct calls.
 * Nothing is shared between tests, so order does not matter.
 */
#include <gtest/gtest.h>

#include "platform/Unicode.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

struct VersionCase {
  const char* name;  // the test's name: ASCII letters, digits and '_'
  const char* text;
  int major;
  int minor;
  bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the text instead of raw bytes; the
// quotes make an empty text visible.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseVersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersionTable, ReadsMajorAndTwoDigitMinor) {
  const VersionCase& c = GetParam();
  // Starts at 99.99 so that a rejected text must be seen to write 0.0, not merely leave the value
  // alone.
  TVersionNumber v{99, 99};
  EXPECT_EQ(ParseVersion(c.text, v), c.ok) << c.text;
  EXPECT_EQ(v.Major, c.major) << c.text;
  EXPECT_EQ(v.Minor, c.minor) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ParseVersionTable,
    ::testing::Values(VersionCase{"V5_0", "5.0", 5, 0, true}, VersionCase{"V4_5", "4.5", 4, 50, true},
                      VersionCase{"V4_05", "4.05", 4, 5, true}, VersionCase{"V3_1", "3.1", 3, 10, true},
                      VersionCase{"V1_8", "1.8", 1, 80, true}, VersionCase{"V11", "11", 11, 0, true},
                      VersionCase{"Empty", "", 0, 0, true}, VersionCase{"ThreeParts", "2.0.50727", 0, 0, false},
                      // more than four decimals are rounded to four first
                      VersionCase{"V4_999951", "4.999951", 5, 0, true}, VersionCase{"V4_99994", "4.99994", 4, 99, true},
                      VersionCase{"V10_50", "10.50", 10, 50, true}, VersionCase{"Letters", "abc", 0, 0, false},
                      VersionCase{"DotAlone", ".", 0, 0, false}, VersionCase{"Negative", "-1.5", -2, 50, true}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// Nine characters is the limit, sign included, so an accepted value always fits 32 bits. Rejected
// text gives 0, the same as a real zero.
TEST(StrToIntSafe, AcceptsOnlyShortIntegers) {
  EXPECT_EQ(StrToIntSafe("1234567890"), 0);  // ten characters
  EXPECT_EQ(StrToIntSafe("123456789"), 123456789);
  EXPECT_EQ(StrToIntSafe("12a"), 0);
  EXPECT_EQ(StrToIntSafe("-5"), -5);
  EXPECT_EQ(StrToIntSafe(""), 0);
  EXPECT_EQ(StrToIntSafe("-"), 0);
  EXPECT_EQ(StrToIntSafe("09"), 9);
  EXPECT_EQ(StrToIntSafe("-99999999"), -99999999);
}

TEST(IncludeBackslash, AddsOneOnlyWhereMissing) {
  // Empty stays empty, since a lone backslash would mean a drive's root.
  EXPECT_EQ(IncludeBackslash(""), "");
  EXPECT_EQ(IncludeBackslash("C:\\A"), "C:\\A\\");
  EXPECT_EQ(IncludeBackslash("C:\\A\\"), "C:\\A\\");
  EXPECT_EQ(IncludeBackslash("D:"), "D:\\");
}

TEST(PadOrCut, CountsUtf16UnitsAsWindowsDoes) {
  EXPECT_EQ(PadOrCut("abc", 5), "abc  ");
  EXPECT_EQ(PadOrCut("abcdef", 4), "abcd");
  // Hangul syllables are one unit each, though three bytes in UTF-8.
  EXPECT_EQ(PadOrCut("설치", 4), "설치  ");
  EXPECT_EQ(PadOrCut("가나다라마", 3), "가나다");
  // A character outside the BMP takes two units and is never split.
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);
  // The text is three units long; cutting at two would halve the pair, so the character goes and a
  // space keeps the width.
  EXPECT_EQ(PadOrCut("a\xF0\x9F\x98\x80", 2), "a ");
}

TEST(FormatThousands, RoundsAndGroups) {
  EXPECT_EQ(FormatThousands(0.4), "0");
  EXPECT_EQ(FormatThousands(1385.6), "1,386");
  EXPECT_EQ(FormatThousands(1234567.0), "1,234,567");
  EXPECT_EQ(FormatThousands(999.0), "999");
}

TEST(Unicode, RoundTripsAndFoldsCase) {
  const std::string text = "설치 C:\\Windows\\ \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(LowerCase("C:\\WINDOWS\\System32\\X.OCX"), "c:\\windows\\system32\\x.ocx");
  // Only the Latin letters change; Hangul has no case.
  EXPECT_EQ(LowerCase("가나DA"), "가나da");
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
}

}  // namespace
}  // namespace corvalt
