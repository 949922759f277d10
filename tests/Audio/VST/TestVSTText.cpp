/*
 * Checks the conversions between the library's strings, which hold code points, and the fixed text
 * fields of a host in UTF-16 or UTF-8. The two helpers turn strings into lists of code points and
 * back, so expectations do not depend on how a literal is encoded. Field sizes include the
 * terminator, and text that is too long is cut before a character that does not fit whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/VST/VSTText.h"

using namespace qrv;

namespace
{

std::vector<uint32_t> codePoints(const qrv::CString& s)
{
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < s.length(); ++i)
        out.push_back(s.charAt(i));
    return out;
}

// Builds the text from numbers, which also allows values no valid literal can hold, such as 0xD800
// or 0x110000.
qrv::CString fromCodePoints(const std::vector<uint32_t>& cps)
{
    qrv::CString s;
    for (uint32_t c : cps)
        qrvStringAppendCodePoint(s, c);
    return s;
}

} // namespace

TEST(VSTText, HostUnitsBecomeCodePoints)
{
    struct SCase
    {
        const char* what;
        std::u16string units;
        std::vector<uint32_t> expected;
    };
    // In the last case the first 0xD800 is followed by another high surrogate and so becomes
    // U+FFFD. The second one is still free to combine with 0xDC00 into 0x10000.
    const SCase cases[] = {
        {"ascii", u"Gain", {'G', 'a', 'i', 'n'}},
        {"latin-1 above 0x7F stays unsigned", u"\u00e9\u00ff", {0xE9, 0xFF}},
        {"BMP above 0x8000", u"\u8a9e\uffee", {0x8A9E, 0xFFEE}},
        {"pair combined", u"a\U0001F3B8b", {'a', 0x1F3B8, 'b'}},
        {"lone high at the end", std::u16string{u'x', char16_t(0xD83C)}, {'x', 0xFFFD}},
        {"high before a non-low", std::u16string{char16_t(0xD83C), u'y'}, {0xFFFD, 'y'}},
        {"lone low", std::u16string{char16_t(0xDF38), u'z'}, {0xFFFD, 'z'}},
        {"two highs",
         std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
         {0xFFFD, 0x10000}},
    };
    for (const SCase& c : cases)
    {
        std::u16string units = c.units;
        units.push_back(0);
        EXPECT_EQ(codePoints(qrvStringFromUtf16(units.data(), 128)), c.expected) << c.what;
    }
}

TEST(VSTText, ReadingStopsAtTheLimitWithoutReadingPastIt)
{
    // No terminator within the limit: a pair cut by the limit is a lone high surrogate.
    const char16_t units[3] = {u'a', char16_t(0xD83C), char16_t(0xDF38)};
    // The low surrogate sits just behind the limit, so a reader that looked one unit too far would
    // return 0x1F338 instead of U+FFFD.
    EXPECT_EQ(codePoints(qrvStringFromUtf16(units, 2)), (std::vector<uint32_t>{'a', 0xFFFD}));
    EXPECT_EQ(qrvStringFromUtf16(nullptr, 5).length(), 0);
}

TEST(VSTText, TextToHostFieldsIsUtf16CutWithoutSplittingAPair)
{
    struct SCase
    {
        const char* what;
        std::vector<uint32_t> text;
        int32_t fieldUnits;
        std::u16string expected;
    };
    // A field of 128 units has room for 127 and the terminator. After 126 characters one more unit
    // fits, so 'y' is kept and 'z' is cut, but a pair needs two units and is dropped whole.
    std::vector<uint32_t> long126(126, 'x');
    std::vector<uint32_t> longPair = long126;
    longPair.push_back(0x1F3B8);
    std::vector<uint32_t> long127 = long126;
    long127.push_back('y');
    long127.push_back('z');
    const SCase cases[] = {
        {"latin-1 byte not sign-extended", {0xE9}, 128, u"\u00e9"},
        {"non-BMP as a pair", {0x1F3B8}, 128, u"\U0001F3B8"},
        {"cut at 127 units", long127, 128, std::u16string(126, u'x') + u"y"},
        {"pair that does not fit is left out", longPair, 128, std::u16string(126, u'x')},
        {"surrogate code point replaced", {0xD800, 'a'}, 128, u"\ufffda"},
        {"beyond Unicode replaced", {0x110000}, 128, u"\ufffd"},
        {"one-unit field holds the terminator only", {'a'}, 1, u""},
    };
    for (const SCase& c : cases)
    {
        // Four extra units with a marker value lie behind the field. The first of them shows
        // whether the converter went beyond the size it was given.
        std::vector<char16_t> field(size_t(c.fieldUnits) + 4, char16_t(0x7777));
        qrvStringToUtf16(fromCodePoints(c.text), field.data(), c.fieldUnits);
        EXPECT_EQ(std::u16string(field.data()), c.expected) << c.what;
        // Nothing is written past the field.
        EXPECT_EQ(field[size_t(c.fieldUnits)], char16_t(0x7777)) << c.what;
    }
}

TEST(VSTText, RoundTripOfNonAsciiAndNonBmpText)
{
    // Covers one and two unit characters up to 0x10FFFF, the last code point of Unicode. The five
    // characters take seven units, so nothing is cut.
    const qrv::CString text = fromCodePoints({'P', 0xE9, 0x8A9E, 0x1F3B8, 0x10FFFF});
    char16_t field[128];
    qrvStringToUtf16(text, field, 128);
    EXPECT_EQ(codePoints(qrvStringFromUtf16(field, 128)), codePoints(text));
}

TEST(VSTText, Utf8FieldsAreCutAtACharacterBoundary)
{
    struct SCase
    {
        std::vector<uint32_t> text;
        int32_t bytes;
        std::string expected;
    };
    // The size counts the terminator: 'a' and U+00E9 need 1 + 2 + 1 = 4 bytes, so 3 leaves only
    // "a". U+1F3B8 takes four bytes and fits into 5 but not into 4.
    const SCase cases[] = {
        {{'a', 0xE9}, 64, "a\xC3\xA9"},
        {{'a', 0xE9}, 3, "a"}, // two bytes of room: the two-byte
                               // character does not fit
        {{0x1F3B8}, 5, "\xF0\x9F\x8E\xB8"},
        {{0x1F3B8}, 4, ""},
        {{'a', 'b', 'c'}, 3, "ab"},
    };
    for (const SCase& c : cases)
    {
        std::vector<char> field(size_t(c.bytes) + 2, '#');
        qrvStringToUtf8Field(fromCodePoints(c.text), field.data(), c.bytes);
        EXPECT_EQ(std::string(field.data()), c.expected);
        // The byte behind the field must keep its filler, also when the text was cut.
        EXPECT_EQ(field[size_t(c.bytes)], '#');
    }
}
