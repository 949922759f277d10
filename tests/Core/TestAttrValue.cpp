/*
 * Exercises a value type that holds one native form (bool, int, double, string or pointer) and
 * converts to the others when read. The tests build values from text or from a typed number, read
 * them through the getters and compare the type byte with the flag bits, which tell what forms are
 * valid at that moment. A getter may keep its conversion inside the value it reads, so the order
 * of reads matters wherever flags are checked. Later tests store into entries whose own bits must
 * survive, and look entries up in a map where a get inserts and a find does not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "Core/CAttrValue.h"
#include "Utf8.h"

using namespace qrv;
using qrvtest::utf8;

namespace
{
// Sets the text on a default-constructed value, so the type and flags the tests see come from this
// one set and not from an earlier form.
CAttrValue fromText(const char* text)
{
    CAttrValue v;
    qrvAttrSetFromText(v, CString(text));
    return v;
}
} // namespace

TEST(AttrValue, TextBecomesTypedValue)
{
    // Text becomes an int when printing that int would give the same text back. "007", "+5" and
    // "-0" fail this and stay strings, as do numbers outside 32 bits: 4294967303 is 2^32 + 7, so a
    // wrapping parse yields 7, which does not print as the original text.
    struct Case
    {
        const char* text;
        uint8_t type;
    } cases[] = {
        {"12", kAttrInt},     {"-7", kAttrInt},
        {"0", kAttrInt},      {"007", kAttrString},
        {"+5", kAttrString},  {"0x10", kAttrString},
        {"-0", kAttrString},  {"1.5", kAttrString},
        {"", kAttrNone},      {"true", kAttrBool},
        {"false", kAttrBool}, {"True", kAttrString},
        {"1e3", kAttrString}, {"4294967296", kAttrString}, // wraps in the integer parse: not canonical
        {"2147483647", kAttrInt}, {"-2147483648", kAttrInt},
        {"2147483648", kAttrString}, {"-2147483649", kAttrString},
        {"-", kAttrString},   {"-007", kAttrString},
        {"4294967303", kAttrString}, {"12345678901", kAttrString},
    };
    for (const auto& c : cases)
    {
        CAttrValue v = fromText(c.text);
        EXPECT_EQ(v.type, c.type) << c.text;
        // Only the own form is valid after a set.
        const uint8_t own[] = {kAttrHasBool, kAttrHasDouble, kAttrHasInt, kAttrHasString, kAttrHasPointer, 0};
        EXPECT_EQ(v.flags, own[v.type]) << c.text;
    }
    EXPECT_EQ(fromText("-7").intForm, -7);
    EXPECT_EQ(fromText("-2147483648").intForm, INT32_MIN);
    EXPECT_EQ(fromText("true").boolForm, 1);
}

TEST(AttrValue, ConversionsOfTexts)
{
    // text, as bool, as int, as double, as text
    struct Case
    {
        const char* text;
        // Text is true when the number it spells has a size of at least 0.5: "-0.5" is true and
        // "0.4" is false. "0x1F" is false because this goes by the double reading, 0.0, and not by
        // the integer 31.
        bool b;
        // A string gives an int when the whole text is an integer. "2.6" therefore reads as 0,
        // while a value stored as a double is rounded instead.
        int32_t i;
        double d;
        const char* s;
    } cases[] = {
        {"true", true, 1, 0.0, "true"}, // a bool read as double is refused
        {"false", false, 0, 0.0, "false"},
        {"12", true, 12, 12.0, "12"},
        {"012", true, 12, 12.0, "012"},  // stays a string, still readable as numbers
        {"1e3", true, 0, 1000.0, "1e3"}, // not wholly an integer
        {"2.6", true, 0, 2.6, "2.6"},
        {"0.4", false, 0, 0.4, "0.4"},
        {"-0.5", true, 0, -0.5, "-0.5"},
        {"0x1F", false, 31, 0.0, "0x1F"}, // hexadecimal only for the integer parse
        {"abc", false, 0, 0.0, "abc"},
        {"", false, 0, 0.0, ""},
    };
    for (const auto& c : cases)
    {
        // One value serves all four reads in turn, so a form kept by an earlier getter must not
        // change what a later one answers.
        CAttrValue v = fromText(c.text);
        EXPECT_EQ(qrvAttrGetBool(v), c.b) << c.text;
        EXPECT_EQ(qrvAttrGetInt(v), c.i) << c.text;
        EXPECT_DOUBLE_EQ(qrvAttrGetDouble(v), c.d) << c.text;
        EXPECT_EQ(utf8(qrvAttrGetString(v)), c.s) << c.text;
    }
}

TEST(AttrValue, ConversionsOfNumbers)
{
    struct Case
    {
        double d;
        // The limit is a size of 0.5, the same as for text: 0.5 and -0.5 are true, 0.4999 is
        // false.
        bool b;
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        int32_t i;
        // Text has four rounded decimals. -0.00001 rounds to nothing and loses its sign, giving
        // "0.0000", while -0.00005 rounds up in size to "-0.0001".
        const char* s;
    } cases[] = {
        {2.5, true, 3, "2.5000"},
        {-2.5, true, -3, "-2.5000"},
        {0.5, true, 1, "0.5000"},
        {-0.5, true, -1, "-0.5000"},
        {0.4999, false, 0, "0.4999"},
        {1.5, true, 2, "1.5000"},
        {0.25, false, 0, "0.2500"},
        {-1.23456, true, -1, "-1.2346"},
        {0.0, false, 0, "0.0000"},
        {-0.00001, false, 0, "0.0000"},
        {1.0 / 3.0, false, 0, "0.3333"},
        {-0.00005, false, 0, "-0.0001"},
        {1e10, true, INT32_MAX, "10000000000.0000"}, // beyond 32 bits the int saturates
        {-1e300, true, INT32_MIN, nullptr},          // beyond the fixed-point writer: printed directly
    };
    for (const auto& c : cases)
    {
        CAttrValue v = CAttrValue::ofDouble(c.d);
        EXPECT_EQ(qrvAttrGetBool(v), c.b) << c.d;
        EXPECT_EQ(qrvAttrGetInt(v), c.i) << c.d;
        // A null text marks the value whose digits are not compared here; it is checked further
        // down by parsing the printed text back.
        if (c.s != nullptr)
        {
            EXPECT_EQ(utf8(qrvAttrGetString(v)), c.s) << c.d;
        }
    }
    CAttrValue huge = CAttrValue::ofDouble(-1e300);
    EXPECT_DOUBLE_EQ(std::stod(utf8(qrvAttrGetString(huge))), -1e300);

    CAttrValue nan = CAttrValue::ofDouble(std::nan(""));
    // NaN has no integer, text or truth value, so these reads give 0, an empty string and false.
    EXPECT_EQ(qrvAttrGetInt(nan), 0);
    EXPECT_TRUE(qrvAttrGetString(nan).isEmpty());
    EXPECT_FALSE(qrvAttrGetBool(nan));

    CAttrValue i = CAttrValue::ofInt(-42);
    EXPECT_TRUE(qrvAttrGetBool(i));
    EXPECT_DOUBLE_EQ(qrvAttrGetDouble(i), -42.0);
    EXPECT_EQ(utf8(qrvAttrGetString(i)), "-42");
    CAttrValue b = CAttrValue::ofBool(true);
    EXPECT_EQ(qrvAttrGetInt(b), 1);
    EXPECT_EQ(qrvAttrGetDouble(b), 0.0);
    EXPECT_EQ(utf8(qrvAttrGetString(b)), "true");
}

TEST(AttrValue, ConversionsAreKeptAndRefusalsAreNot)
{
    CAttrValue v = fromText("2.6");
    EXPECT_EQ(v.flags, kAttrHasString);
    // The int is read before the double on purpose: a refused read must leave the flags as they
    // were, and the successful one after it then adds exactly one bit.
    EXPECT_EQ(qrvAttrGetInt(v), 0);
    EXPECT_EQ(v.flags, kAttrHasString); // refused: nothing kept
    EXPECT_DOUBLE_EQ(qrvAttrGetDouble(v), 2.6);
    EXPECT_EQ(v.flags, kAttrHasString | kAttrHasDouble);
    v.doubleForm = 9.0; // a kept form answers later reads without converting again
    EXPECT_DOUBLE_EQ(qrvAttrGetDouble(v), 9.0);

    CAttrValue d = CAttrValue::ofDouble(0.1);
    const CString& first = qrvAttrGetString(d);
    EXPECT_EQ(utf8(first), "0.1000");
    // Both reads return the same object, so a reference taken from the first one still names the
    // text after the second.
    EXPECT_EQ(&qrvAttrGetString(d), &first);
}

TEST(AttrValue, PointersAndNone)
{
    int target = 0;
    CAttrValue p = CAttrValue::ofPointer(&target);
    EXPECT_EQ(qrvAttrGetPointer(p), &target);
    // A non-null pointer does not count as true; the bool, int, double and text reads give false,
    // 0, 0.0 and an empty string.
    EXPECT_FALSE(qrvAttrGetBool(p));
    EXPECT_EQ(qrvAttrGetInt(p), 0);
    EXPECT_EQ(qrvAttrGetDouble(p), 0.0);
    EXPECT_TRUE(qrvAttrGetString(p).isEmpty());
    EXPECT_EQ(qrvAttrGetPointer(CAttrValue::ofInt(5)), nullptr);

    CAttrValue none;
    EXPECT_FALSE(qrvAttrGetBool(none));
    EXPECT_EQ(qrvAttrGetInt(none), 0);
    EXPECT_EQ(qrvAttrGetDouble(none), 0.0);
    EXPECT_TRUE(qrvAttrGetString(none).isEmpty());
}

TEST(AttrValue, StoringKeepsTheEntryBitsAndDropsOldForms)
{
    CAttrValue entry = fromText("2.6");
    (void)qrvAttrGetDouble(entry);
    entry.flags |= kAttrQueued | kAttrHandlerKnown;
    // Linking the entry to itself merely supplies a non-null link to recognise after the store.
    CAttrValue* link = &entry;
    entry.nextPending = link;

    // The entry holds a string and a kept double at this point. Both bits must go, or a later read
    // would answer 2.6 for a value that is now 5.
    qrvAttrStore(entry, CAttrValue::ofInt(5));
    EXPECT_EQ(entry.type, kAttrInt);
    EXPECT_EQ(entry.flags, kAttrQueued | kAttrHandlerKnown | kAttrHasInt);
    EXPECT_EQ(entry.nextPending, link);
    EXPECT_EQ(utf8(qrvAttrGetString(entry)), "5");

    qrvAttrSetFromText(entry, CString("hello"));
    EXPECT_EQ(entry.flags, kAttrQueued | kAttrHandlerKnown | kAttrHasString);

    // Copies carry the value only.
    CAttrValue copy(entry);
    EXPECT_EQ(copy.flags, kAttrHasString);
    EXPECT_EQ(copy.nextPending, nullptr);
}

TEST(AttrValue, StoringAnIntInPlaceEqualsStoringAMadeOne)
{
    int target = 0;
    // Every kind an entry may hold before, with kept conversions and the entry's own bits.
    const auto starts = [&]
    {
        std::vector<CAttrValue> out = {fromText("2.6"),           fromText("7"),
                                       CAttrValue::ofDouble(1.5), CAttrValue::ofPointer(&target),
                                       CAttrValue::ofInt(-3),     CAttrValue()};
        (void)qrvAttrGetDouble(out[0]);
        (void)qrvAttrGetString(out[2]);
        // The bits are set once the elements sit in the vector, because copying a value out of the
        // initializer list leaves them behind.
        for (CAttrValue& v : out)
            v.flags |= kAttrQueued | kAttrHandlerKnown;
        return out;
    };
    std::vector<CAttrValue> made = starts();
    // A second run of the same maker gives an equal but separate set, so the two ways of storing
    // start from the same states.
    std::vector<CAttrValue> inPlace = starts();
    for (size_t i = 0; i < made.size(); ++i)
    {
        qrvAttrStore(made[i], CAttrValue::ofInt(42));
        qrvAttrStoreInt(inPlace[i], 42);
        EXPECT_EQ(inPlace[i].type, made[i].type) << i;
        EXPECT_EQ(inPlace[i].flags, made[i].flags) << i;
        EXPECT_EQ(inPlace[i].intForm, 42) << i;
        // Fields without a valid bit are compared too, so the in-place store has to leave the same
        // leftovers as the other way, for instance in the entry that began as 1.5.
        EXPECT_EQ(inPlace[i].doubleForm, made[i].doubleForm) << i;
        EXPECT_EQ(inPlace[i].pointerForm, made[i].pointerForm) << i;
        EXPECT_EQ(inPlace[i].boolForm, made[i].boolForm) << i;
        EXPECT_TRUE(inPlace[i].stringForm.isEmpty()) << i;
        // The text form is made afresh from the new integer, never an old one kept.
        EXPECT_EQ(utf8(qrvAttrGetString(inPlace[i])), "42") << i;
        EXPECT_DOUBLE_EQ(qrvAttrGetDouble(inPlace[i]), 42.0) << i;
    }
}

TEST(AttrValue, MapGetInsertsAndFindDoesNot)
{
    CAttrMap map;
    EXPECT_EQ(qrvAttrMapFind(map, "x"), nullptr);
    // A find that misses must leave the map empty; otherwise the get below would not be the call
    // that inserts.
    EXPECT_EQ(map.count(), 0);
    CAttrValue* x = qrvAttrMapGet(map, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(map.count(), 1);
    EXPECT_EQ(x->type, kAttrNone);
    EXPECT_EQ(qrvAttrGetInt(*x), 0);
    EXPECT_EQ(qrvAttrMapGet(map, CString("x")), x);
    EXPECT_EQ(qrvAttrMapFind(map, "x"), x);
}

// Look-ups by C string follow the map's code-point order: names that are prefixes of each other,
// long shared beginnings, bytes above 127 and keys stored as 32-bit text.
TEST(AttrValue, MapFindByTextAmongCloseNames)
{
    // Holds plain ASCII in 32-bit storage. The narrow text "wide" must still find it, so the
    // comparison has to go by characters and not by storage width.
    CString wideAscii("wide");
    ASSERT_TRUE(qrvStringWiden(wideAscii, wideAscii.length()));
    // Ends in a character above 255, which no 8-bit text can spell. It has no partner in the list
    // of texts and serves as a close neighbour of "wid" and "wide".
    CString wideHigh("wid");
    qrvStringAppendCodePoint(wideHigh, 0x100);
    const CString keys[] = {CString(""),
                            CString("to"),
                            CString("tone"),
                            CString("tone2"),
                            CString("tone3"),
                            CString("editable-brightness-max"),
                            CString("editable-brightness-min"),
                            CString("editable-brightness"),
                            CString("\xe9t\xe9"),
                            CString("zz"),
                            wideAscii,
                            wideHigh};
    CAttrMap map;
    std::vector<CAttrValue*> entries;
    // Pointers are collected while the map still grows, so the checks below also need entries to
    // keep their address when further keys go in.
    for (const CString& key : keys)
        entries.push_back(qrvAttrMapGet(map, key));
    ASSERT_EQ(map.count(), int32_t(std::size(keys)));

    const char* texts[] = {"", "to", "tone", "tone2", "tone3", "editable-brightness-max",
                           "editable-brightness-min", "editable-brightness", "\xe9t\xe9", "zz", "wide"};
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(qrvAttrMapFind(map, texts[i]), entries[i]);
        EXPECT_EQ(qrvAttrMapGet(map, texts[i]), entries[i]);
    }
    // Near misses: shorter and longer forms of stored keys, and texts that sort between two of
    // them, such as "tone1" between "tone" and "tone2".
    for (const char* missing : {"t", "ton", "tone1", "tone22", "editable-brightness-mi", "\xe9t", "\xe9t\xe9x",
                                "wid", "z", "zzz", "~"})
    {
        SCOPED_TRACE(missing);
        EXPECT_EQ(qrvAttrMapFind(map, missing), nullptr);
    }
    // Null finds nothing even though the empty string is a key, so the two are not treated alike.
    EXPECT_EQ(qrvAttrMapFind(map, nullptr), nullptr);
    EXPECT_EQ(map.count(), int32_t(std::size(keys)));
}

TEST(AttrValue, StringToBool)
{
    struct Case
    {
        const char* text;
        bool value;
        bool ok;
    } cases[] = {{"0", false, true},    {"false", false, true}, {"1", true, true},
                 {"true", true, true},  {"0.5", true, true},    {"-0.7", true, true},
                 {"0.49", false, true}, {"yes", true, false},   {"", true, false}};
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected result, so a call that leaves it unset fails the
        // check.
        bool ok = !c.ok;
        // The second argument is the answer for unreadable text, which is why "yes" and "" give
        // true with ok false. "0.49" gives false with ok true, so that answer is its own.
        EXPECT_EQ(qrvStringToBool(CString(c.text), true, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}
