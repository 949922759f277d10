/*
 * Checks how an error grows as it passes up through callers and how its text is read, taken and
 * logged. qrvMakeError starts an error when given null and otherwise extends the one passed in, so
 * the returned pointer is carried from call to call. The lines hold a message followed by its
 * context records, and the log tests read them back through a console window.
 */
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Core/CLog.h"

using namespace qrv;

namespace
{
std::vector<std::string> linesOf(const CError* e)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < e->lines.count(); ++i)
        out.push_back(qrvStringToUtf8(*e->lines[i]));
    return out;
}
} // namespace

TEST(Error, MessageLineThenOneContextLinePerPassingFunction)
{
    CError* e = qrvMakeError(
        nullptr, "Core/CFile.cpp", 226, qrvEmptyString,
        "@qrvstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).", "x.txt", "2");
    // An empty message adds only a context line, and an empty object name leaves out the " // "
    // part.
    e = qrvMakeError(e, "Core/CData.cpp", 12, "a.b", qrvEmptyString);
    e = qrvMakeError(e, "Core/CApp.cpp", 7, qrvEmptyString, qrvEmptyString);
    EXPECT_EQ(linesOf(e), (std::vector<std::string>{"Unable to open file 'x.txt' for reading (error 2).",
                                                    "Core/CFile.cpp( 226 )", "Core/CData.cpp( 12 ) // a.b",
                                                    "Core/CApp.cpp( 7 )"}));
    qrvFreeError(e);
}

TEST(Error, MessageForms)
{
    struct Case
    {
        const char* message;
        const char* firstLine;
    } cases[] = {
        {"", ""},                                                        // empty first line keeps the shape
        {"plain %1 and %6 but %7%8%9 100%%", "plain A and F but  100%"}, // no key: stored whole
        {"@qrvstr_NoBlank", "@qrvstr_NoBlank"},                          // a key without text is stored whole
        {"@qrvstr_X_y_Z %2-%1", "B-A"},
    };
    for (const auto& c : cases)
    {
        // Six arguments fill %1 to %6. In the second case %7%8%9 vanish, leaving the two blanks
        // around them, and %% becomes one percent sign. In the last case the key is dropped and
        // "%2-%1" gives "B-A".
        CError* e = qrvMakeError(nullptr, "p", -3, qrvEmptyString, c.message, "A", "B", "C", "D", "E", "F");
        auto lines = linesOf(e);
        ASSERT_EQ(lines.size(), 2u) << c.message;
        EXPECT_EQ(lines[0], c.firstLine) << c.message;
        EXPECT_EQ(lines[1], "p( -3 )");
        qrvFreeError(e);
    }
}

TEST(Error, ALaterMessageFollowsWithItsOwnContext)
{
    CError* e = qrvMakeError(nullptr, "a", 1, qrvEmptyString, "first");
    e = qrvMakeError(e, "b", 2, "obj", "second %1", "x");
    EXPECT_EQ(linesOf(e), (std::vector<std::string>{"first", "a( 1 )", "second x", "b( 2 ) // obj"}));
    qrvFreeError(e);
}

TEST(Error, TakeTextAndJoinedText)
{
    // The old content shows that taking from a null error returns false and still empties the
    // text.
    CString text("stale");
    EXPECT_FALSE(qrvTakeErrorText(nullptr, text, true));
    EXPECT_TRUE(text.isEmpty());

    CError* e = qrvMakeError(nullptr, "src", 5, "ctx", "broken");
    EXPECT_EQ(qrvStringToUtf8(qrvErrorText(e)), "broken\nsrc( 5 ) // ctx\n");
    // The last argument chooses whether context lines are included; false leaves just the message.
    // The error is not used again after being taken.
    EXPECT_TRUE(qrvTakeErrorText(e, text, false));
    EXPECT_EQ(qrvStringToUtf8(text), "broken\n");

    e = qrvMakeError(nullptr, "src", 5, qrvEmptyString, "broken");
    EXPECT_TRUE(qrvTakeErrorText(e, text, true));
    EXPECT_EQ(qrvStringToUtf8(text), "broken\nsrc( 5 )\n");
}

TEST(Error, WideArgumentsSurviveAndTheLogNarrowsThem)
{
    CString wide;
    // The euro sign does not fit in 8 bits, which is what makes the string wide.
    qrvStringFromUtf8(wide, "caf\xC3\xA9 \xE2\x82\xAC");
    ASSERT_TRUE(wide.isWide());
    CError* e = qrvMakeError(nullptr, "p", 1, qrvEmptyString, "name '%1'", wide);
    EXPECT_EQ(qrvStringToUtf8(*e->lines[0]), "name 'caf\xC3\xA9 \xE2\x82\xAC'");

    CConsoleWindow console;
    // qrvConsole points at a local object, so it is reset right after logging, before a failed
    // assertion could leave the test with it still set.
    qrvConsole = &console;
    qrvLogError(e);
    qrvConsole = nullptr;
    ASSERT_EQ(console.lineCount(), 2);
    const CString logged = console.line(0);
    EXPECT_FALSE(logged.isWide());
    // Six characters for "name '", six for the argument and the closing quote make 13, which puts
    // the euro sign at index 11.
    EXPECT_EQ(logged.length(), 13);
    EXPECT_EQ(uint8_t(logged.data8()[11]), 0xAC); // low 8 bits of U+20AC
    qrvFreeError(e);
}

TEST(Error, LogCutsLongLines)
{
    std::string longMessage(3000, 'm');
    CError* e = qrvMakeError(nullptr, "p", 1, qrvEmptyString, longMessage.c_str());
    CConsoleWindow console;
    qrvConsole = &console;
    qrvLogError(e);
    qrvConsole = nullptr;
    EXPECT_EQ(console.line(0).length(), 1023);
    qrvFreeError(e);
}
