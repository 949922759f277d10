/*
 * Checks the string type through its free functions and operators, chiefly with tables of inputs
 * and expected results. Small helpers build the 32-bit samples and turn results into UTF-8, so
 * most comparisons do not depend on how wide the storage is. A string holds 8-bit or 32-bit
 * characters, either inside the object or in a separate block, and many cases sit right at the
 * limits between those forms. Others pass a string to itself or a pointer into its own buffer,
 * where writing too early would spoil the source. Each test builds its own strings and can run
 * alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CString.h"

using namespace qrv;

namespace
{
// Widened as a fresh copy, so that storage follows the copy rule rather than the widening.
CString wide(const char* text)
{
    // The widened original may keep a block sized by its own history, while the copy is sized for
    // its text: ten characters give (10 + 1) * 4 = 44 bytes, which the capacity checks count on.
    CString s(text);
    // EXPECT rather than ASSERT, because the fatal form can be used only in functions that return
    // void.
    EXPECT_TRUE(qrvStringWiden(s, s.length()));
    return qrvStringCopy(s);
}

// Takes raw 32-bit values without checking them, so tests can also store surrogates, zeros and
// values above 0x10FFFF.
CString fromCodePoints(const std::vector<uint32_t>& points)
{
    CString s;
    // Widening has to come first: the reserve sizes the storage for the current width, and
    // data32() below needs 32-bit characters. The reserve then sets the length and the terminator,
    // leaving just the characters to fill in.
    EXPECT_TRUE(qrvStringWiden(s, 0));
    EXPECT_TRUE(qrvStringReserve(s, int32_t(points.size()), false));
    for (size_t i = 0; i < points.size(); ++i)
        s.data32()[i] = points[i];
    return s;
}

// Gives a width-neutral form for comparing, with limits: the conversion stops at a zero character
// and leaves out surrogates and values above 0x10FFFF. An 8-bit 0xE9 comes out as the two bytes C3
// A9, so tests on raw bytes read data8() instead.
std::string text(const CString& s)
{
    return qrvStringToUtf8(s);
}

// Reduces a comparison result to -1, 0 or 1, so that the tables fix its sign and not its size.
int sign(int v)
{
    return (v > 0) - (v < 0);
}
} // namespace

// The shared empty string must be readable as a C string, hence the check on its terminator, and a
// copy of it must need no block.
TEST(String, EmptyStringConstant)
{
    EXPECT_TRUE(qrvEmptyString.isEmpty());
    EXPECT_TRUE(qrvEmptyString.isInline());
    EXPECT_FALSE(qrvEmptyString.isWide());
    EXPECT_EQ(qrvEmptyString.data8()[0], '\0');
    CString copy(qrvEmptyString);
    EXPECT_TRUE(copy.isInline());
    EXPECT_EQ(copy, "");
}

TEST(String, InlineOrBlockByLength)
{
    // Capacity counts bytes and includes the terminator. Inline room is 27 bytes: 26 narrow
    // characters need 27 and fit, 27 need 28 and go to a block. Five wide ones need (5 + 1) * 4 =
    // 24 and fit, six need 28 and do not. A block made for a new text is exact, so 40 wide
    // characters give 41 * 4 = 164.
    struct Case
    {
        int32_t length;
        bool isWide;
        bool inlineText;
        int32_t capacity;
    } cases[] = {{26, false, true, 27}, {27, false, false, 28}, {5, true, true, 27},
                 {6, true, false, 28},  {40, false, false, 41}, {40, true, false, 164}};
    for (const auto& c : cases)
    {
        const std::string chars(size_t(c.length), 'x');
        CString s = c.isWide ? wide(chars.c_str()) : CString(chars.c_str());
        EXPECT_EQ(s.length(), c.length);
        EXPECT_EQ(s.isWide(), c.isWide);
        EXPECT_EQ(s.isInline(), c.inlineText) << c.length << (c.isWide ? " wide" : "");
        EXPECT_EQ(s.capacity(), c.capacity) << c.length << (c.isWide ? " wide" : "");
        EXPECT_EQ(text(s), chars);
    }
}

TEST(String, ReserveGrowsByAQuarterPlusALittle)
{
    CString narrow(std::string(39, 'a').c_str());
    ASSERT_EQ(narrow.capacity(), 40);
    // A block that must grow gets n + n / 4 + 8 characters plus the terminator: 40 + 10 + 8 + 1 =
    // 59.
    ASSERT_TRUE(qrvStringReserve(narrow, 40, true));
    EXPECT_EQ(narrow.capacity(), 59);
    // The reserve has already made the length 40, so the new last character must be written before
    // the text is read.
    narrow.data8()[39] = 'b';
    EXPECT_EQ(text(narrow), std::string(39, 'a') + "b");

    CString w = wide("0123456789");
    ASSERT_EQ(w.capacity(), 44);
    ASSERT_TRUE(qrvStringReserve(w, 11, true));
    // The same rule in characters, then times four: 11 + 2 + 8 + 1 = 22, which is 88 bytes.
    EXPECT_EQ(w.capacity(), 88);
    EXPECT_EQ(qrvStringMid(w, 0, 10), "0123456789");
    // The terminator goes at the requested length, 11, and not after the ten characters that were
    // kept.
    EXPECT_EQ(w.data32()[11], 0u);

    // Within the capacity nothing moves; a shrinking text keeps its block.
    const void* block = w.data32();
    // Asking for fewer characters also cuts the text, since the length becomes the requested one.
    ASSERT_TRUE(qrvStringReserve(w, 2, true));
    EXPECT_EQ(w.data32(), block);
    EXPECT_FALSE(w.isInline());
    EXPECT_EQ(w, "01");

    // Inline text moving to a block keeps its characters with the keep flag.
    CString small("abc");
    ASSERT_TRUE(qrvStringReserve(small, 30, true));
    EXPECT_FALSE(small.isInline());
    // The first move from inline storage to a block is exact, 30 + 1, without the extra room that
    // a growing block gets.
    EXPECT_EQ(small.capacity(), 31);
    EXPECT_EQ(std::string(small.data8(), 3), "abc");
    EXPECT_EQ(small.data8()[30], '\0');
}

TEST(String, ReserveRefusesSizesBeyond32Bits)
{
    CString narrow("keep me");
    CString w = wide("keep me");
    // The byte count has to fit a signed 32-bit integer. INT32_MAX overflows as soon as the
    // terminator is added, and 0x1FFFFFFF wide characters need 0x20000000 * 4 = 0x80000000 bytes,
    // one more than INT32_MAX.
    struct Case
    {
        CString* target;
        int32_t n;
    } cases[] = {{&narrow, -1}, {&narrow, INT32_MAX}, {&w, -1}, {&w, 0x1FFFFFFF}, {&w, INT32_MAX}};
    for (const auto& c : cases)
    {
        // data8() serves here just as the address of the storage, for wide targets too. A refused
        // request must leave text, address and capacity as they were.
        const void* data = c.target->data8();
        const int32_t capacity = c.target->capacity();
        EXPECT_FALSE(qrvStringReserve(*c.target, c.n, true)) << c.n;
        EXPECT_EQ(*c.target, "keep me");
        EXPECT_EQ(c.target->data8(), data);
        EXPECT_EQ(c.target->capacity(), capacity);
    }
}

TEST(String, CopyMoveAndAssign)
{
    // Thirty characters exceed the inline room, so the move can hand over the block itself. The
    // source must then let go of it and be an empty inline string, or two strings would hold one
    // block.
    CString longText(std::string(30, 'q').c_str());
    const void* block = longText.data8();
    CString moved(std::move(longText));
    EXPECT_EQ(moved.data8(), block);
    EXPECT_TRUE(longText.isEmpty());
    EXPECT_TRUE(longText.isInline());

    CString shortText("abc");
    CString movedShort(std::move(shortText));
    EXPECT_TRUE(movedShort.isInline());
    EXPECT_EQ(movedShort, "abc");

    // Assignment across widths takes the source's width; a block survives a shorter text.
    CString target(std::string(40, 'z').c_str());
    const void* targetBlock = target.data8();
    const CString wideSource = wide("wide");
    target = wideSource;
    EXPECT_TRUE(target.isWide());
    EXPECT_EQ(target, "wide");
    EXPECT_EQ(static_cast<const void*>(target.data32()), targetBlock);
    const CString narrowSource("narrow");
    target = narrowSource;
    EXPECT_FALSE(target.isWide());
    EXPECT_EQ(target, "narrow");

    const CString& same = target; // self-assignment through an alias
    target = same;
    EXPECT_EQ(target, "narrow");
    target = "from C";
    EXPECT_EQ(target, "from C");
    // A null C string assigns as an empty text.
    target = nullptr;
    EXPECT_TRUE(target.isEmpty());

    // A C string that lies in the target's own buffer, also when the buffer has to move.
    CString self(std::string(35, 'm').c_str());
    qrvStringAppendC(self, "tail");
    // The source starts one byte into the destination, so the two ranges overlap. Dropping the
    // first of 35 characters leaves 34 and the tail.
    qrvStringAssignC(self, self.data8() + 1);
    EXPECT_EQ(text(self), std::string(34, 'm') + "tail");
    CString selfAppend(std::string(30, 'n').c_str());
    // The block holds 31 bytes and the result needs 51, so the text moves while the argument still
    // points into the old block. Characters 10 to 29 are appended, giving 30 + 20 = 50.
    qrvStringAppendC(selfAppend, selfAppend.data8() + 10);
    EXPECT_EQ(text(selfAppend), std::string(50, 'n'));
}

// Copies and assignments of every storage kind into every kind of target: the text, its width, its
// terminator and where it lives must match the source, whatever the target held before.
TEST(String, CopyAndAssignByStorage)
{
    struct SSource
    {
        const char* label;
        CString text;
    };
    // The samples lie on both sides of the inline limit in each width: 26 and 27 narrow
    // characters, 5 and 6 wide ones. The wide samples start and end with values above 255, so a
    // copy through bytes would show.
    const SSource sources[] = {
        {"empty", CString()},
        {"short", CString("abc")},
        {"inline limit", CString(std::string(26, 'a').c_str())},
        {"block", CString(std::string(27, 'b').c_str())},
        {"wide inline", fromCodePoints({0x100, 'b', 0x10FFFF, 'd', 0x20AC})},
        {"wide block", fromCodePoints({0x100, 'b', 'c', 'd', 'e', 0x20AC})},
    };
    const auto check = [](const CString& copy, const CString& source, const char* what)
    {
        // Adds the kind of target to each failure message, as the lambda is shared by four calls.
        SCOPED_TRACE(what);
        EXPECT_EQ(copy.length(), source.length());
        EXPECT_EQ(copy.isWide(), source.isWide());
        EXPECT_EQ(qrvStringCompare(copy, source), 0);
        // Looks at the last character directly, besides the comparison. For the empty source the
        // index is -1, and both strings must give the same answer.
        EXPECT_EQ(copy.charAt(copy.length() - 1), source.charAt(source.length() - 1));
        if (copy.isWide())
            EXPECT_EQ(copy.data32()[copy.length()], 0u);
        else
            EXPECT_EQ(copy.data8()[copy.length()], 0);
    };
    for (const SSource& source : sources)
    {
        SCOPED_TRACE(source.label);
        const CString copied(source.text);
        check(copied, source.text, "copied");
        EXPECT_EQ(copied.isInline(), source.text.isInline());

        CString overLonger("a longer inline text here"); // the source must not keep its tail
        overLonger = source.text;
        check(overLonger, source.text, "over a longer inline text");

        // Five wide characters fill the inline form, so a narrow source has to reset the width as
        // well as the text.
        CString overWide = fromCodePoints({0x101, 0x102, 0x103, 0x104, 0x105});
        overWide = source.text;
        check(overWide, source.text, "over a wide inline text");

        // The block has 61 bytes, and the largest sample, six wide characters, needs 28. No
        // assignment here has a reason to replace it.
        CString overBlock(std::string(60, 'z').c_str());
        const void* block = overBlock.data8();
        overBlock = source.text;
        check(overBlock, source.text, "over a block");
        EXPECT_EQ(static_cast<const void*>(overBlock.data8()), block); // a block survives a shorter text
    }
}

TEST(String, WidenAndNarrow)
{
    CString five("abcde");
    // Five characters widen to 24 bytes and stay inline; the six below need 28 and must move to a
    // block.
    ASSERT_TRUE(qrvStringWiden(five, five.length()));
    EXPECT_TRUE(five.isWide());
    EXPECT_TRUE(five.isInline());
    EXPECT_EQ(five, "abcde");

    CString six("abcdef");
    ASSERT_TRUE(qrvStringWiden(six, six.length()));
    EXPECT_FALSE(six.isInline());
    EXPECT_EQ(six.capacity(), 28);
    EXPECT_EQ(six, "abcdef");

    // The block of 31 bytes cannot take the 124 that the wide text needs, so this widening has to
    // convert into new storage.
    CString block(std::string(30, 'k').c_str());
    ASSERT_TRUE(qrvStringWiden(block, block.length()));
    EXPECT_EQ(text(block), std::string(30, 'k'));

    // Converted within its own block, last character first.
    CString shrunk(std::string(40, 'r').c_str());
    // Shortening keeps the 41-byte block, and five wide characters need 24 bytes, so the
    // conversion has source and target in the same memory. Going forwards, the first 4-byte write
    // would cover characters 1 to 3 before they were read.
    ASSERT_TRUE(qrvStringReserve(shrunk, 5, true));
    // Copies no terminator: the reserve has already put one at index 5.
    std::memcpy(shrunk.data8(), "12345", 5);
    const void* ownBlock = shrunk.data8();
    ASSERT_TRUE(qrvStringWiden(shrunk, shrunk.length()));
    EXPECT_EQ(static_cast<const void*>(shrunk.data32()), ownBlock);
    EXPECT_EQ(shrunk, "12345");

    // Narrowing keeps the low byte of each character: 0x141 becomes 0x41, the same as 'A', and
    // 0xE9 is unchanged. The result is read as raw bytes, since UTF-8 would turn 0xE9 into two.
    const CString mixed = fromCodePoints({0x141, 'A', 0xE9});
    const CString narrowed = qrvStringNarrowCopy(mixed);
    EXPECT_FALSE(narrowed.isWide());
    EXPECT_EQ(std::string(narrowed.data8(), 3), "\x41\x41\xE9");
}

TEST(String, AppendAcrossWidths)
{
    CString narrow("ab");
    // A wide operand on either side makes the result wide, even if its characters would fit in
    // bytes.
    qrvStringAppend(narrow, wide("cd"));
    EXPECT_TRUE(narrow.isWide());
    EXPECT_EQ(narrow, "abcd");

    CString w = wide("ab");
    qrvStringAppend(w, CString("cd"));
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(w, "abcd");
    qrvStringAppendChar(w, '!');
    EXPECT_EQ(w, "abcd!");

    // Appending a string to itself changes the source during the call. Doubling "xyz" stays inline
    // when narrow, but the wide form grows from 16 to 28 bytes and moves to a block; the
    // 31-character text starts in a block and has to grow it.
    for (const char* start : {"xyz", "0123456789012345678901234567890"})
    {
        CString self(start);
        qrvStringAppend(self, self);
        EXPECT_EQ(text(self), std::string(start) + start);
        CString selfWide = wide(start);
        qrvStringAppend(selfWide, selfWide);
        EXPECT_EQ(text(selfWide), std::string(start) + start);
    }

    // Repeated appends grow amortised and keep the text.
    CString grown;
    std::string expected;
    for (int i = 0; i < 200; ++i)
    {
        qrvStringAppendChar(grown, char('a' + i % 26));
        expected += char('a' + i % 26);
    }
    EXPECT_EQ(text(grown), expected);

    EXPECT_EQ(qrvStringConcat(CString("ab"), wide("cd")), "abcd");
    EXPECT_TRUE(qrvStringConcat(CString("ab"), wide("cd")).isWide());
    EXPECT_EQ(qrvStringConcatC(wide("ab"), "cd"), "abcd");
    // A null C string adds nothing.
    EXPECT_EQ(qrvStringConcatC(CString("ab"), nullptr), "ab");
}

TEST(String, CompareByCodePoint)
{
    // A text that is a prefix of the other sorts first. The high values guard against signed or
    // cut-down comparisons: 0xE9 is 233 and above 'z' at 122, but would be -23 as a signed byte;
    // 0x100 would become 0 as a byte and fall below 0xFF; 0x80000000 would be negative as a signed
    // integer.
    struct Case
    {
        CString a;
        CString b;
        int expected;
    } cases[] = {
        {"abc", wide("abd"), -1},
        {"ab", wide("abc"), -1},
        {wide("abc"), "ab", 1},
        {wide("abd"), "abc", 1},
        {"same", wide("same"), 0},
        {wide("same"), wide("same"), 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"\xE9", "z", 1}, // bytes compare unsigned
        {fromCodePoints({0x100}), "\xFF", 1},
        {fromCodePoints({'a', 0x80000000u}), fromCodePoints({'a', 1}), 1},
        {"", "", 0},
        {"", wide("a"), -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(sign(qrvStringCompare(c.a, c.b)), c.expected) << text(c.a) << " vs " << text(c.b);
        // The operators must agree with the three-way comparison for every pair of widths.
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a < c.b, c.expected < 0);
    }
    EXPECT_TRUE(wide("abc") == "abc");
    EXPECT_FALSE(wide("abc") == "ab");
    EXPECT_FALSE(CString("abc") == "abd");
    // A null C string counts as equal to the empty text.
    EXPECT_TRUE(CString("") == nullptr);
}

// A C string ends at its first zero: an 8-bit text equals it when their characters match up to there,
// including a text that holds a zero character right after them.
TEST(String, EqualsCStringOfOtherLength)
{
    CString zeroInside("abXcd");
    // The length stays 5, so the string holds 'a', 'b', 0, 'c', 'd'. It equals "ab" but not "abc":
    // the zero is compared as a character and not skipped.
    zeroInside.data8()[2] = 0;
    CString zeroLast("abcX");
    // Length 4 with a zero at the end equals the three characters of "abc", so equality cannot
    // rest on the two lengths alone.
    zeroLast.data8()[3] = 0;
    const struct
    {
        CString a;
        const char* b;
        bool equal;
    } cases[] = {
        {"abc", "abc", true},      {"abc", "ab", false},     {"ab", "abc", false},
        {"abc", "", false},        {"", "abc", false},       {"abc", "abd", false},
        {zeroInside, "ab", true},  {zeroInside, "a", false}, {zeroInside, "abX", false},
        {zeroInside, "abc", false}, {zeroLast, "abc", true}, {zeroLast, "ab", false},
        {zeroLast, "abd", false},
    };
    // A failure prints the length, because the converted text would stop at the inner zero and
    // hide the difference.
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.length() << " '" << c.b << "'";
}

TEST(String, StartsWithAcrossWidths)
{
    // An empty prefix matches every text, the empty one included. In the row with 0xC4 the text is
    // one byte per character, so it must not match 0x100, although C4 is the first UTF-8 byte of
    // that character. Its literal is split because 'b' would otherwise be read as part of the hex
    // escape.
    struct Case
    {
        CString text;
        CString prefix;
        bool expected;
    } cases[] = {
        {"audio.modMain.x", "audio.", true},
        {wide("audio.modMain.x"), "audio.", true},
        {"audio.modMain.x", wide("audio."), true},
        {"audio", "audio.", false},
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {fromCodePoints({0x100, 'b'}), fromCodePoints({0x100}), true},
        {"\xC4"
         "b",
         fromCodePoints({0x100}), false},
        {"abc", "abd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrvStringStartsWith(c.text, c.prefix), c.expected)
            << text(c.text) << " / " << text(c.prefix);
}

TEST(String, Mid)
{
    const CString hello("hello");
    // A count of -1 means up to the end, while other negative counts give nothing. A start outside
    // the text also gives an empty result and is not moved to the nearest end. With start 1 and
    // count INT32_MAX the sum would overflow, so the count has to be limited to the 4 characters
    // left.
    struct Case
    {
        int32_t start;
        int32_t count;
        const char* expected;
    } cases[] = {{3, 10, "lo"}, {5, -1, ""}, {0, -1, "hello"}, {1, 3, "ell"}, {2, 0, ""},
                 {2, -2, ""},   {6, 1, ""},  {-1, 3, ""},      {-3, -1, ""},  {1, INT32_MAX, "ello"}};
    for (const auto& c : cases)
    {
        const CString r = qrvStringMid(hello, c.start, c.count);
        EXPECT_EQ(text(r), c.expected) << c.start << "," << c.count;
        EXPECT_FALSE(r.isWide());
    }
    EXPECT_TRUE(qrvStringMid(wide("hello"), 1, 2).isWide());
    // An empty result is 8-bit whatever the source was.
    EXPECT_FALSE(qrvStringMid(wide("hello"), 1, 0).isWide());
}

TEST(String, Find)
{
    // A match can start no later than haystack length minus needle length: for "bc" in "abcabc"
    // that is 6 - 2 = 4, so a start of 5 finds nothing. An empty needle and a negative start both
    // give -1.
    struct Case
    {
        CString haystack;
        CString needle;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {"abcabc", "bc", 0, 1},          {"abcabc", "bc", 2, 4},
        {"abcabc", "bc", 5, -1},         {"abcabc", "", 0, -1},
        {"abcabc", "bc", 6, -1},         {"abcabc", "bc", -1, -1},
        {"abc", "abcd", 0, -1},          {wide("abcabc"), wide("ca"), 0, 2},
        {wide("abcabc"), "bc", 2, 4},    {"abcabc", wide("bc"), 2, 4},
        {"abcabc", wide("bc"), 5, -1}, // start past length - needle length
        {"abcabc", wide("bc"), 100, -1}, {wide("abc"), fromCodePoints({0x263A}), 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrvStringFind(c.haystack, c.needle, c.start), c.expected)
            << text(c.haystack) << " / " << text(c.needle) << " @" << c.start;
}

TEST(String, FindLast)
{
    // The start is the highest index at which a match may begin, not where it must end. From 3,
    // the "bc" at 4 is out of reach and the one at 1 is found. A start of -1 means the end, larger
    // values are lowered to the last possible index, and -2 finds nothing.
    struct Case
    {
        CString haystack;
        CString needle;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {"abcabc", "bc", -1, 4},     {"abcabc", "bc", 3, 1},        {"abcabc", "bc", 4, 4},
        {"abcabc", "bc", 100, 4},    {"abcabc", "bc", 0, -1},       {"abcabc", "", -1, -1},
        {"abc", "abcd", -1, -1},     {"abcabc", "bc", -2, -1},      {"aaa", "aa", -1, 1},
        {wide("a;b;c"), ";", -1, 3}, {"a;b;c", wide(";"), 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrvStringFindLast(c.haystack, c.needle, c.start), c.expected)
            << text(c.haystack) << " / " << text(c.needle) << " @" << c.start;
}

TEST(String, Replace)
{
    // A start past the end acts as the end, so the replacement is appended, and a count that is
    // too large stops at the end. A negative start or count leaves the text alone.
    struct Case
    {
        const char* target;
        int32_t start;
        int32_t count;
        CString replacement;
        const char* expected;
    } cases[] = {
        {"hello world", 6, 5, "there", "hello there"},
        {"hello", 1, 3, "", "ho"},
        {"hello", 0, 0, ">", ">hello"},
        {"hello", 5, 2, "!", "hello!"},
        {"hello", 9, 0, "!", "hello!"},
        {"hello", 2, 100, "LP", "heLP"},
        {"hello", -1, 2, "x", "hello"},
        {"hello", 1, -1, "x", "hello"},
    };
    for (const auto& c : cases)
    {
        CString s(c.target);
        qrvStringReplace(s, c.start, c.count, c.replacement);
        EXPECT_EQ(text(s), c.expected) << c.target << " " << c.start << "," << c.count;
    }

    CString widened("a-c");
    // One character above 255 widens the whole target.
    qrvStringReplace(widened, 1, 1, fromCodePoints({0x2014}));
    EXPECT_TRUE(widened.isWide());
    EXPECT_EQ(text(widened), "a\xE2\x80\x94"
                             "c");

    CString self("abc");
    // The replacement is the target itself, so its old text is needed until the end: "a" + "abc" +
    // "c".
    qrvStringReplace(self, 1, 1, self);
    EXPECT_EQ(self, "aabcc");
}

TEST(String, ReplaceCharTrimAndLower)
{
    EXPECT_EQ(qrvStringReplaceChar(CString("a\\b\\c"), '\\', '/'), "a/b/c");
    // 0x141 has the same low byte as 'A', so it survives only if whole characters are compared.
    const CString w = qrvStringReplaceChar(fromCodePoints({'A', 0x141, 'A'}), 'A', 'x');
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(w.charAt(0), uint32_t('x'));
    EXPECT_EQ(w.charAt(1), 0x141u);
    EXPECT_EQ(w.charAt(2), uint32_t('x'));

    // Spaces, tabs, carriage returns and line feeds are cut from both ends. Spaces inside stay,
    // and so do vertical tabs and form feeds.
    struct TrimCase
    {
        const char* in;
        const char* out;
    } trims[] = {{" \t\r\nab c\n ", "ab c"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\vx\f", "\vx\f"}};
    for (const auto& c : trims)
    {
        EXPECT_EQ(text(qrvStringTrim(CString(c.in))), c.out) << c.in;
        EXPECT_EQ(text(qrvStringTrim(wide(c.in))), c.out) << c.in;
    }
    EXPECT_TRUE(qrvStringTrim(wide(" ab ")).isWide());
    EXPECT_FALSE(qrvStringTrim(wide("  ")).isWide());

    // Lower case applies to A to Z. 0xC9 and 0x100 stay as they are, though Unicode has small
    // forms for both.
    EXPECT_EQ(qrvStringToLower(CString("MiXeD 42 \xC9")), "mixed 42 \xC9");
    const CString lowerWide = qrvStringToLower(fromCodePoints({'Q', 0x100, 'Z'}));
    EXPECT_TRUE(lowerWide.isWide());
    EXPECT_EQ(lowerWide.charAt(0), uint32_t('q'));
    EXPECT_EQ(lowerWide.charAt(1), 0x100u);
    EXPECT_EQ(lowerWide.charAt(2), uint32_t('z'));
}

TEST(String, FromInt)
{
    // The minimum length includes the minus sign: -5 with 3 gives "-05". Other bases also write a
    // sign and the magnitude, so -1 in base 2 is "-1". The magnitude of INT64_MIN does not fit an
    // int64_t, so plain negation would overflow. Bases 1 and 37, just outside the range, give an
    // empty text.
    struct Case
    {
        int64_t value;
        int32_t minDigits;
        int32_t radix;
        const char* expected;
    } cases[] = {
        {-5, 3, 10, "-05"},
        {255, 0, 16, "FF"},
        {0, 4, 10, "0000"},
        {0, 0, 10, "0"},
        {35, 0, 36, "Z"},
        {-1, 0, 2, "-1"},
        {42, 1, 10, "42"},
        {7, -3, 10, "7"},
        {INT32_MIN, 0, 10, "-2147483648"},
        {INT64_MIN, 0, 10, "-9223372036854775808"},
        {INT64_MIN, 0, 16, "-8000000000000000"},
        {5, 0, 1, ""},
        {5, 0, 37, ""},
    };
    for (const auto& c : cases)
    {
        const CString s = qrvStringFromInt64(c.value, c.minDigits, c.radix);
        EXPECT_EQ(text(s), c.expected) << c.value << " r" << c.radix;
        // The 32-bit function must give the same text wherever the value fits its parameter.
        if (c.value >= INT32_MIN && c.value <= INT32_MAX)
        {
            EXPECT_EQ(qrvStringFromInt(int32_t(c.value), c.minDigits, c.radix), s);
        }
    }
    const CString binary = qrvStringFromInt(-1, 0, 2);
    EXPECT_EQ(binary, "-1");
    const CString longBinary = qrvStringFromInt64(INT64_MIN, 0, 2);
    // The magnitude is 2^63, which has 64 binary digits; the sign makes 65 and the terminator 66.
    EXPECT_EQ(longBinary.length(), 65);
    EXPECT_EQ(longBinary.capacity(), 66);

    // The minimum is capped at 129, the '-' counting as one of them.
    EXPECT_EQ(qrvStringFromInt(1, 500).length(), 129);
    EXPECT_EQ(text(qrvStringFromInt(-1, 500)), std::string("-").append(127, '0').append("1"));
}

TEST(String, ToInt)
{
    // 0x, 0X, # and $ mark hexadecimal, with a minus sign in front of the prefix; a leading zero
    // alone stays decimal. Large values wrap to 32 bits: 4294967297 is 2^32 + 1 and gives 1. A
    // plus sign, spaces and trailing characters make the text invalid.
    struct Case
    {
        const char* in;
        bool valid;
        int32_t value;
    } cases[] = {
        {"42", true, 42},   {"-17", true, -17}, {"0x1F", true, 31},      {"0X1f", true, 31},
        {"#ff", true, 255}, {"$10", true, 16},  {"-0x10", true, -16},    {"007", true, 7},
        {"0", true, 0},     {"-0", true, 0},    {"4294967297", true, 1}, {"", false, 0},
        {"-", false, 0},    {"0x", false, 0},   {"#", false, 0},         {"+5", false, 0},
        {" 5", false, 0},   {"12a", false, 0},  {"0x1G", false, 0},      {"08a", false, 0},
        {"--1", false, 0},
    };
    for (const auto& c : cases)
    {
        for (const CString& s : {CString(c.in), wide(c.in)})
        {
            // Starts as the opposite of the expected answer, so a call that never writes the flag
            // fails.
            bool ok = !c.valid;
            const int32_t v = qrvStringToInt(s, -999, &ok);
            EXPECT_EQ(ok, c.valid) << c.in;
            EXPECT_EQ(v, c.valid ? c.value : -999) << c.in;
        }
    }
    // 0x132 has the low byte of '2', and cutting it to a byte would read 12 instead of giving the
    // default.
    EXPECT_EQ(qrvStringToInt(fromCodePoints({'1', 0x132}), 5), 5);
}

TEST(String, ToDouble)
{
    // Invalid text still gives a value from the part that was read, with the flag false. A
    // fraction followed by a stray character is dropped, so "1.5x" gives 1 and "1.5e2x" gives 1 *
    // 100. A zero with a huge exponent must stay zero and not become a NaN.
    struct Case
    {
        const char* in;
        bool valid;
        double value;
    } cases[] = {
        {"12", true, 12},         {"1,5", true, 1.5},    {".5", true, 0.5},      {"-3e2", true, -300},
        {"1.5e-3", true, 1.5e-3}, {"+2.25", true, 2.25}, {"1E3", true, 1000},    {"0e999", true, 0},
        {"", false, 0},           {"-", false, -0.0},    {"12.", false, 12},     {"1.e5", false, 1},
        {"1e", false, 1},         {"1e+", false, 1},     {"e5", false, 0},       {"12x", false, 12},
        {" 12", false, 0},        {"1.5x", false, 1},    {"1.5e2x", false, 100}, {".", false, 0},
    };
    for (const auto& c : cases)
    {
        const CString w = wide(c.in);
        for (int width = 0; width < 2; ++width)
        {
            bool ok = !c.valid;
            const double v = width == 0 ? qrvStringToDouble(c.in, &ok) : qrvStringToDouble(w.data32(), &ok);
            EXPECT_EQ(ok, c.valid) << c.in << " width " << width;
            EXPECT_DOUBLE_EQ(v, c.value) << c.in << " width " << width;
            // -0.0 equals 0.0 in the comparison above, so the sign needs its own check.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.in;
        }
        bool ok = false;
        EXPECT_DOUBLE_EQ(qrvStringToDouble(w, &ok), c.value);
        EXPECT_EQ(ok, c.valid);
    }

    // Short decimals come out as the nearest double, exactly as the compiler reads them.
    for (const char* exact : {"0.5", "-0.5", "2.6", "0.1", "5e-1", "0.3333", "123.456", "1.5e-3"})
        EXPECT_EQ(qrvStringToDouble(exact, nullptr), std::strtod(exact, nullptr)) << exact;

    // Every decimal of up to 15 digits, and a few longer ones, with either separator and sign, is the
    // nearest double: bit for bit what the correctly rounding C library reads.
    std::vector<std::string> decimals = {"0.1",
                                         "0.7",
                                         "-0.0",
                                         "999999999999999",
                                         "0.000000000000001",
                                         "1.23456789012345",
                                         "9007199254740993",
                                         "0.12345678901234567",
                                         "123456.7890123456",
                                         "00000000000000.5",
                                         "-25",
                                         "+0.3"};
    // The fixed seed gives the same texts on each run, and the unsigned arithmetic wraps by
    // definition.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 4000; ++k)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int digits = 1 + int((state >> 33) % 15);
        // Ranges from 0 to digits. At 0 the text starts with the separator, which is valid; at
        // digits the loop never reaches it and the text is a whole number. It never ends in a
        // separator, which would be invalid.
        const int point = int((state >> 20) % uint64_t(digits + 1));
        std::string text = (state & 1) != 0 ? "-" : "";
        // Digits come from a separate sequence, so their number does not affect the next state.
        uint64_t bits = state;
        for (int d = 0; d < digits; ++d, bits = bits * 2862933555777941757ull + 3037000493ull)
        {
            if (d == point) text += (bits & 2) != 0 ? "." : ",";
            text += char('0' + (bits >> 40) % 10);
        }
        decimals.push_back(text);
    }
    for (const std::string& text : decimals)
    {
        std::string c = text;
        // strtod expects a point in the default C locale, so the comma form is changed for the
        // reference value alone.
        for (char& ch : c)
            if (ch == ',') ch = '.';
        const double expected = std::strtod(c.c_str(), nullptr);
        const CString w = wide(text.c_str());
        bool ok8 = false;
        bool ok32 = false;
        const double v8 = qrvStringToDouble(text.c_str(), &ok8);
        const double v32 = qrvStringToDouble(w.data32(), &ok32);
        EXPECT_TRUE(ok8 && ok32) << text;
        // Comparing bytes catches an error in the last bit and a lost sign on zero, which
        // EXPECT_DOUBLE_EQ would let pass.
        EXPECT_EQ(std::memcmp(&v8, &expected, 8), 0) << text;
        EXPECT_EQ(std::memcmp(&v32, &expected, 8), 0) << text;
    }

    // Very long fractions stay finite.
    bool ok = false;
    // Taken as one integer, 400 digits would pass the largest double, about 1.8e308, so the digits
    // cannot all be gathered first and scaled afterwards.
    const std::string longFraction = "0." + std::string(400, '3');
    EXPECT_NEAR(qrvStringToDouble(longFraction.c_str(), &ok), 1.0 / 3.0, 1e-15);
    EXPECT_TRUE(ok);
    // The cast picks the 8-bit overload. The flag is true from the line before, so the next check
    // shows that null clears it.
    EXPECT_EQ(qrvStringToDouble(static_cast<const char*>(nullptr), &ok), 0.0);
    EXPECT_FALSE(ok);
}

TEST(String, FormatArgs)
{
    const CString a("a");
    const CString b("b");
    // %3 has no argument and leaves nothing, and %% gives one percent sign.
    EXPECT_EQ(qrvStringFormatArgs(CString("%1 of %2 (%3) 100%%"), {&a, &b}), "a of b () 100%");

    // A percent sign at the end is dropped, and an unknown letter goes together with its percent
    // sign. %0 names no argument, as numbering starts at 1. The sign made by %% is not read again,
    // so "%%1" gives "%1".
    struct Case
    {
        const char* format;
        const char* expected;
    } cases[] = {{"%2%1", "ba"}, {"x%", "x"}, {"%q%", ""}, {"%0 %9", " "}, {"%%1", "%1"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(text(qrvStringFormatArgs(CString(c.format), {&a, &b})), c.expected) << c.format;

    const CString w = wide("w");
    const CString viaWide = qrvStringFormatArgs(CString("<%1>"), {&w});
    // A wide argument makes the result wide, even when its characters would fit in bytes.
    EXPECT_TRUE(viaWide.isWide());
    EXPECT_EQ(viaWide, "<w>");

    // 32-bit format: stays 8-bit until a character above 255 turns up.
    EXPECT_FALSE(qrvStringFormatArgs(wide("n=%1"), {&a}).isWide());
    const CString snow = qrvStringFormatArgs(fromCodePoints({'%', '1', 0x2603}), {&a});
    EXPECT_TRUE(snow.isWide());
    EXPECT_EQ(text(snow), "a\xE2\x98\x83");

    // A null entry, like a missing one, counts as an empty text.
    const CString* const none[] = {nullptr};
    EXPECT_EQ(qrvStringFormatArgs(CString("[%1]"), none, 1), "[]");
    EXPECT_EQ(qrvStringFormatArgs(CString("[%1]"), nullptr, 0), "[]");
}

TEST(String, ToUtf8)
{
    // The first rows take the lowest and highest values of each encoded length, from one to four
    // bytes. For 0x20AC the bits split into 0010, 000010 and 101100, giving E2 82 AC. Surrogates
    // and values above 0x10FFFF are left out, and a zero ends the output.
    struct Case
    {
        std::vector<uint32_t> points;
        std::string bytes;
    } cases[] = {
        {{'A', 0x7F}, "A\x7F"},
        {{0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
        {{0x800, 0x20AC, 0xFFFF}, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {{0x10000, 0x1F600, 0x10FFFF}, "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {{'a', 0xD800, 0xDFFF, 'b'}, "ab"},
        {{'a', 0x110000, 'b'}, "ab"},
        {{'a', 0, 'b'}, "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qrvStringToUtf8(fromCodePoints(c.points)), c.bytes);
    EXPECT_EQ(qrvStringToUtf8(CString("caf\xE9")), "caf\xC3\xA9");
    EXPECT_EQ(qrvStringToUtf8(qrvEmptyString), "");
}

TEST(String, FromUtf8)
{
    // The result turns wide only for a character above 255, so 0xE9 stays 8-bit although it takes
    // two bytes in UTF-8.
    struct Case
    {
        const char* in;
        bool isWide;
        std::vector<uint32_t> points;
    } cases[] = {
        {"plain", false, {'p', 'l', 'a', 'i', 'n'}},
        {"caf\xC3\xA9", false, {'c', 'a', 'f', 0xE9}},
        {"a\xE2\x82\xAC", true, {'a', 0x20AC}},
        {"\xF0\x9F\x98\x80!", true, {0x1F600, '!'}},
        {"a\x80\xBF\xF8"
         "b",
         false,
         {'a', 'b'}},                      // stray and invalid lead bytes are skipped
        {"ab\xE2\x82", false, {'a', 'b'}}, // cut by the terminating zero
        {"x\xC0\x80y", false, {'x'}},      // a decoded zero ends the text
        {"", false, {}},
    };
    for (const auto& c : cases)
    {
        // The target starts with a longer text in a block, so leftovers or a wrong length would
        // show.
        CString s(std::string(40, 'o').c_str());
        qrvStringFromUtf8(s, c.in);
        EXPECT_EQ(s.isWide(), c.isWide) << c.in;
        // Fatal, so that the loop below does not read characters that the result lacks.
        ASSERT_EQ(s.length(), int32_t(c.points.size())) << c.in;
        for (size_t i = 0; i < c.points.size(); ++i)
            EXPECT_EQ(s.charAt(int32_t(i)), c.points[i]) << c.in;
    }

    // Widening after many 8-bit characters keeps them; long texts grow room as they go.
    std::string longText;
    for (int i = 0; i < 100; ++i)
        longText += "\xC3\xA9";
    longText += "\xE2\x82\xAC";
    for (int i = 0; i < 100; ++i)
        longText += "z";
    // Starts wide, although the first hundred decoded characters fit in bytes and the one after
    // them does not.
    CString s = wide("was wide");
    qrvStringFromUtf8(s, longText.c_str());
    ASSERT_EQ(s.length(), 201);
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(s.charAt(99), 0xE9u);
    EXPECT_EQ(s.charAt(100), 0x20ACu);
    EXPECT_EQ(s.charAt(200), uint32_t('z'));
    EXPECT_EQ(qrvStringToUtf8(s), longText);

    CString fromSelf("h\xC3\xA9llo, this text is long enough for a block");
    // The input lies in the buffer that receives the result, one byte in, so it must not be
    // overwritten before it is decoded.
    qrvStringFromUtf8(fromSelf, fromSelf.data8() + 1);
    EXPECT_EQ(qrvStringToUtf8(fromSelf), "\xC3\xA9llo, this text is long enough for a block");
    qrvStringFromUtf8(fromSelf, nullptr);
    EXPECT_TRUE(fromSelf.isEmpty());
}

TEST(String, FormatFixed)
{
    // The value is a whole number of units of 10^-decimals: 1234 with 2 gives 12.34. Zeros are
    // added in front when there are too few digits and kept at the end, so 5 with 3 gives 0.005
    // and 2500 gives 2.500. With 30 decimals the scale passes 64 bits, so dividing by a power of
    // ten would not do.
    struct Case
    {
        int64_t value;
        uint32_t decimals;
        const char* expected;
    } cases[] = {
        {5, 3, "0.005"},
        {0, 3, "0.000"},
        {12, 2, "0.12"},
        {1234, 2, "12.34"},
        {-25, 1, "-2.5"},
        {100, 2, "1.00"},
        {2500, 3, "2.500"},
        {-5, 4, "-0.0005"},
        {INT64_MIN, 4, "-922337203685477.5808"},
        {123, 30, "0.000000000000000000000000000123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(qrvFormatFixed(c.value, c.decimals)), c.expected) << c.value;
}
