/*
 * Checks splitting a string into a list at a separator, and into two strings at the first colon.
 * The tables run in both widths, with the parts compared as UTF-8. Later cases reuse one list
 * between calls, so each result depends on whether that call clears it first. Some calls pass an
 * output, or a string owned by the list, as the text to split.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CArray.h"
#include "Core/CString.h"

using namespace qrv;

namespace
{
CString widened(const char* text)
{
    CString s(text);
    EXPECT_TRUE(qrvStringWiden(s, s.length()));
    return s;
}

// Relies on the list handing out pointers to its strings; the texts are copied, so the result
// outlives later changes to the list.
std::vector<std::string> parts(CStringList& list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.count(); ++i)
        out.push_back(qrvStringToUtf8(*list[i]));
    return out;
}
} // namespace

TEST(StringSplit, PartsAndEmptyParts)
{
    using V = std::vector<std::string>;
    // Without skipping, n separators give n + 1 parts, so ";" gives two empty ones. The empty text
    // is the exception and gives none.
    struct Case
    {
        const char* text;
        bool skipEmpty;
        V expected;
    } cases[] = {
        {"a;;b;", false, V{"a", "", "b", ""}},
        {"a;;b;", true, V{"a", "b"}},
        {";a", false, V{"", "a"}},
        {";a", true, V{"a"}},
        {";", false, V{"", ""}},
        {";", true, V{}},
        {"", false, V{}},
        {"abc", false, V{"abc"}},
    };
    for (const auto& c : cases)
    {
        for (const CString& source : {CString(c.text), widened(c.text)})
        {
            CStringList list;
            qrvStringSplit(source, list, ';', c.skipEmpty, false);
            EXPECT_EQ(parts(list), c.expected) << c.text << (source.isWide() ? " wide" : "");
            // Parts keep the width of the source, except empty ones, which are 8-bit.
            for (int32_t i = 0; i < list.count(); ++i)
                EXPECT_EQ(list[i]->isWide(), source.isWide() && !list[i]->isEmpty());
        }
    }
}

TEST(StringSplit, SeparatorAboveByteRangeAndClearFirst)
{
    CStringList list;
    // Not clearing first adds to the list, so "keep" must still lead the next result.
    qrvStringSplit(CString("keep"), list, ';', false, false);

    // An 8-bit text cannot hold the separator: the whole text is one part.
    qrvStringSplit(CString("a\x14"
                           "b"),
                   list, 0x2014, false, false);
    EXPECT_EQ(parts(list), (std::vector<std::string>{"keep", "a\x14"
                                                             "b"}));

    CString w = widened("x");
    qrvStringAppendChar(w, 'y');
    // Overwrites 'x' with the separator, so the text starts with it and the first part is empty.
    w.data32()[0] = 0x2014;
    qrvStringSplit(w, list, 0x2014, false, true);
    EXPECT_EQ(parts(list), (std::vector<std::string>{"", "y"}));

    // Splitting one of the list's own strings with clear-first.
    qrvStringSplit(CString("p,q"), list, ',', false, true);
    // The source is the list's own "p", which clearing would destroy before it is read. Splitting
    // it at 'p' leaves two empty parts, and both are skipped.
    qrvStringSplit(*list[0], list, 'p', true, true);
    EXPECT_EQ(parts(list), std::vector<std::string>{});
    qrvStringSplit(CString("p1,p2"), list, ',', false, true);
    // Here the second string, "p2", is split at its last character, giving "p" and an empty part.
    qrvStringSplit(*list[1], list, '2', false, true);
    EXPECT_EQ(parts(list), (std::vector<std::string>{"p", ""}));
}

TEST(StringSplit, AtTheFirstColon)
{
    struct Case
    {
        const char* text;
        const char* before;
        const char* after;
    };
    // Without a colon the whole text goes to the second output and the first becomes empty. Later
    // colons stay in the second part.
    const Case cases[] = {
        {"QRPX:Default", "QRPX", "Default"},
        {"a:b:c", "a", "b:c"},
        {"plain", "", "plain"},
        {":lead", "", "lead"},
        {"tail:", "tail", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
        for (bool isWide : {false, true})
        {
            CString text = isWide ? widened(c.text) : CString(c.text);
            // Both outputs start with old text, so one that is left unset shows up when its part
            // should be empty.
            CString before("old");
            CString after("old");
            qrvStringSplitAtColon(text, before, after);
            EXPECT_EQ(qrvStringToUtf8(before), c.before) << c.text;
            EXPECT_EQ(qrvStringToUtf8(after), c.after) << c.text;
            // The text may be one of the outputs.
            qrvStringSplitAtColon(text, text, after);
            EXPECT_EQ(qrvStringToUtf8(text), c.before) << c.text;
        }
}
