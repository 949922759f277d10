/*
 * Checks replacing each occurrence of a text and splitting a path at its last slash, with tables
 * given in UTF-8 that also cover wide strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/CStringReplace.h"

using namespace qrv;

namespace
{
CString cs(const char* utf8)
{
    CString s;
    qrvStringFromUtf8(s, utf8);
    return s;
}
} // namespace

TEST(StringReplace, ReplaceAllGoesLeftToRightPastEachInsertion)
{
    // An empty search text changes nothing. Each 'a' of "aaa" is replaced once, giving 3 * 2 = 6
    // characters; searching the inserted text again would never end.
    const struct
    {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"a b  c", " ", "%20", "a%20b%20%20c"},
        {"aaa", "a", "aa", "aaaaaa"}, // the inserted text is not searched again
        {"abab", "ab", "", ""},
        {"xyz", "", "-", "xyz"},
        {"", "a", "b", ""},
        {"\xC3\xA9 \xE2\x82\xAC x", " ", "_", "\xC3\xA9_\xE2\x82\xAC_x"}, // wide strings too
    };
    for (const auto& c : cases)
    {
        CString text = cs(c.text);
        qrvStringReplaceAll(text, c.from, cs(c.to));
        EXPECT_EQ(qrvStringToUtf8(text), c.expected) << c.text;
    }
}

TEST(StringReplace, SplitPathAtTheLastSlash)
{
    // The slash belongs to neither part, so "/c" has an empty folder. Without any slash both parts
    // are empty, and the name does not receive the text.
    const struct
    {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/a/b/c.cbf", "/a/b", "c.cbf"},
        {"/c", "", "c"},
        {"a/", "a", ""},
        {"plain", "", ""},
        {"/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.cpf", "/\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC.cpf"},
    };
    for (const auto& c : cases)
    {
        CString folder, name;
        qrvSplitPath(cs(c.path), folder, name);
        EXPECT_EQ(qrvStringToUtf8(folder), c.folder) << c.path;
        EXPECT_EQ(qrvStringToUtf8(name), c.name) << c.path;
    }
}
