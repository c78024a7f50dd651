/*
 * Checks toUtf8 and fromUtf8 against tables of well-formed, ill-formed and zero-holding text, then
 * against each other over the whole Unicode range. Each table row becomes a test of its own, named
 * after its label, and the parameterised test compares the converted text with the row's
 * expectation. Only the decoding table has a second expectation for Windows, chosen at run time
 * from platformName(). The round trip shares no state with the tables.
 */
#include "platformname.h"
#include "textconversion.h"

#include <gtest/gtest.h>

namespace
{

struct ToUtf8Case {
    const char *label;
    WideString text;
    ByteString expected;
};

// googletest finds this by its name and parameter type, so a failing row prints its label instead
// of its bytes.
void PrintTo(const ToUtf8Case &c, std::ostream *out)
{
    *out << c.label;
}

class ToUtf8 : public testing::TestWithParam<ToUtf8Case>
{
};

TEST_P(ToUtf8, Converts)
{
    EXPECT_EQ(toUtf8(GetParam().text), GetParam().expected);
}

// U+FFFD, the replacement character, in UTF-8.
const ByteString fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Table, ToUtf8,
    testing::Values(ToUtf8Case{"empty", u"", ""}, ToUtf8Case{"ascii", u"prod 1.0", "prod 1.0"},
                    ToUtf8Case{"twoBytes", u"\u00E9", "\xC3\xA9"},
                    ToUtf8Case{"threeBytes", u"\u20AC", "\xE2\x82\xAC"},
                    ToUtf8Case{"surrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                    ToUtf8Case{"loneHigh", WideString{0xD800, u'a'}, fffd + "a"},
                    ToUtf8Case{"loneLow", WideString{u'a', 0xDC00}, "a" + fffd},
                    ToUtf8Case{"highAtEnd", WideString{0xDBFF}, fffd},
                    ToUtf8Case{"reversedPair", WideString{0xDC00, 0xD800}, fffd + fffd},
                    ToUtf8Case{"cutAtZero", WideString(u"ab\0cd", 5), "ab"},
                    ToUtf8Case{"zeroFirst", WideString(u"\0cd", 3), ""}),
    [](const auto &info) { return info.param.label; });

struct FromUtf8Case {
    const char *label;
    ByteString bytes;
    WideString expected;
    // Where Windows' converter, which the conversion is built on there, counts the replacement
    // characters otherwise: it takes a lead byte and the continuation byte after it as one
    // ill-formed part even when that byte cannot follow this lead. Empty: as expected.
    WideString expectedOnWindows = {};
};

void PrintTo(const FromUtf8Case &c, std::ostream *out)
{
    *out << c.label;
}

class FromUtf8 : public testing::TestWithParam<FromUtf8Case>
{
};

TEST_P(FromUtf8, Converts)
{
    const FromUtf8Case &c = GetParam();
    // An empty Windows expectation means "same as expected". For E0 80 AF the expectation is three
    // U+FFFD elsewhere, but two on Windows, where E0 80 counts as one part and AF as another.
    const bool windows = WideString(platformName()) == u"Windows";
    EXPECT_EQ(fromUtf8(c.bytes),
              windows && !c.expectedOnWindows.empty() ? c.expectedOnWindows : c.expected);
}

// One U+FFFD for each maximal subpart of an ill-formed sequence (Unicode's recommended practice).
INSTANTIATE_TEST_SUITE_P(
    Table, FromUtf8,
    testing::Values(
        FromUtf8Case{"empty", "", u""}, FromUtf8Case{"ascii", "Thank you", u"Thank you"},
        FromUtf8Case{"twoBytes", "\xC3\xA9", u"\u00E9"},
        FromUtf8Case{"fourBytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        FromUtf8Case{"loneContinuation", "a\x80z", u"a\uFFFDz"},
        FromUtf8Case{"truncatedAtEnd", "a\xE2\x82", u"a\uFFFD"},
        FromUtf8Case{"truncatedBeforeAscii", "\xE2\x82z", u"\uFFFDz"},
        FromUtf8Case{"truncatedFour", "\xF0\x9F\x98z", u"\uFFFDz"},
        FromUtf8Case{"overlongTwo", "\xC0\xAF", u"\uFFFD\uFFFD"},
        FromUtf8Case{"overlongThree", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
        FromUtf8Case{"encodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
        FromUtf8Case{"aboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
                     u"\uFFFD\uFFFD\uFFFD"},
        FromUtf8Case{"invalidLeads", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD"},
        FromUtf8Case{"largestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        FromUtf8Case{"cutAtZero", ByteString("ab\0cd", 5), u"ab"},
        FromUtf8Case{"zeroInsideSequence", ByteString("\xE2\0\x82", 3), u"\uFFFD"}),
    [](const auto &info) { return info.param.label; });

TEST(TextConversion, RoundTripsEveryScalarValue)
{
    WideString text;
    // Starts at 1 because the conversions stop at a zero, which would cut off everything after it.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are no scalar values; alone they would come back as U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000) {
            text.push_back(static_cast<char16_t>(c));
        } else {
            // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    // A plain comparison, so that a failure does not print the huge strings.
    EXPECT_TRUE(fromUtf8(toUtf8(text)) == text);
}

} // namespace
