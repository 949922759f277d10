/*
 * Runs command lines through CArguments and checks the converted values, the positions, the error
 * texts and the printed help. A test declares its arguments, then run() puts a program name in
 * front of the words, hands them to setArguments and returns what check() gives, null meaning
 * success. Required arguments are filled in the order of their declaration, while options are
 * found by long or one-letter name wherever they stand. Printed text goes to a recording output
 * that printed() returns as one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CArguments.h"
#include "Core/CSystem.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

class Arguments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The module path is a global, so the old value is kept and put back in TearDown;
        // otherwise later tests would see the made-up path.
        m_savedModulePath = qrvModulePath;
        qrvModulePath = CString("/opt/tools/tool");
        args.setOutput(&output);
    }
    void TearDown() override { qrvModulePath = m_savedModulePath; }

    // Takes the parser as a parameter so that Failures can declare the same arguments on a new one
    // for each row. The order of the two required arguments fixes their indexes, 0 for the file
    // and 1 for the folder.
    static void declare(CArguments& args)
    {
        args.addRequired(CString("input"), CArguments::kFileName, CString("The file to read."));
        args.addRequired(CString("out"), CArguments::kFolderName, CString("The folder to write into."));
        args.addOptional(CString("level"), 'l', CArguments::kInteger, CString("Level."), CString("3"));
        args.addOptional(CString("gain"), 'g', CArguments::kDouble, CString("Gain."), CString("1"));
        args.addOptional(CString("verbose"), 'v', CArguments::kSwitch, CString("Verbose."), CString("false"));
        args.addOptional(CString("name"), 'n', CArguments::kCIdentifier, CString("Name."), CString("x"));
        args.addOptional(CString("log"), 0, CArguments::kFileNameOrEmpty, CString("Log."), CString(""));
    }

    static CError* run(CArguments& args, const std::vector<const char*>& line)
    {
        // The program name takes index 0, so the first word of a test has position 1.
        std::vector<const char*> argv{"tool"};
        argv.insert(argv.end(), line.begin(), line.end());
        // argv is a local, so check() is called while the array still exists.
        args.setArguments(int(argv.size()), argv.data());
        return args.check();
    }
    CError* run(const std::vector<const char*>& line) { return run(args, line); }

    std::string printed() const { return std::string(output.bytes.begin(), output.bytes.end()); }

    CArguments args;
    CRecordingOutput output;
    CString m_savedModulePath;
};

TEST_F(Arguments, ChecksAndConvertsByType)
{
    declare(args);
    // One line mixes the accepted forms. Blanks around a word or an equals sign are dropped, a
    // one-letter option takes its value from the next word or directly as in "-g2.5", and a switch
    // needs no value. "outdir" becomes the second required argument although options stand before
    // it.
    ASSERT_EQ(
        run({" in\\sub\\file.txt ", "-l", "5", "--verbose", "outdir", "-g2.5", "--name = my_id ", "--log="}),
        nullptr);
    // Besides losing its outer blanks, the file name has its backslashes turned into slashes.
    EXPECT_EQ(args.requiredText(0), "in/sub/file.txt");
    EXPECT_EQ(args.required(0)->position, 1u);
    // A folder name gets a closing slash when it has none; the "b/" of the next test stays as it
    // is.
    EXPECT_EQ(args.requiredText(1), "outdir/");
    // "-l 5" counts as one position.
    EXPECT_EQ(args.required(1)->position, 4u);

    const auto* level = args.findOptional(CString("l"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value.integer, 5);
    EXPECT_EQ(level->position, 2);
    // The name as typed is kept, because error messages quote it: a bad value after "-g" is
    // reported for argument "g", not "gain".
    EXPECT_EQ(level->givenName, "l");
    EXPECT_EQ(args.findOptional(CString("verbose"))->value.flag, 1);
    EXPECT_EQ(args.findOptional(CString("verbose"))->position, 3);
    EXPECT_DOUBLE_EQ(args.findOptional(CString("gain"))->value.real, 2.5);
    EXPECT_EQ(args.findOptional(CString("name"))->valueText, "my_id");
    EXPECT_EQ(args.findOptional(CString("log"))->valueText, "");
    // The help option exists without being declared here. Position -1 marks an option that was not
    // given.
    EXPECT_EQ(args.findOptional(CString("help"))->position, -1);
}

TEST_F(Arguments, DefaultsAreConvertedWhenNotGiven)
{
    declare(args);
    ASSERT_EQ(run({"a", "b/"}), nullptr);
    // Default texts are converted like given ones: "3" becomes the integer 3 and "false" the flag
    // 0.
    EXPECT_EQ(args.findOptional(CString("level"))->value.integer, 3);
    EXPECT_EQ(args.findOptional(CString("verbose"))->value.flag, 0);
    EXPECT_EQ(args.requiredText(1), "b/");
}

TEST_F(Arguments, Failures)
{
    struct Case
    {
        std::vector<const char*> line;
        const char* message;
    };
    // Where a row opens with "a", "b", both required arguments are filled and the fault lies at
    // position 3. A long option takes its value after "=" alone, so "--gain", "x" lacks a value,
    // while "-g", "x" takes the next word and fails in conversion. "--level=" does have a value,
    // the empty text, and so is reported as a bad integer. Both names lead to one option, which
    // makes "--level=1" after "-l1" a redefinition.
    const Case cases[] = {
        {{"a", "b", "--level=1=2"},
         "No argument value specified in \"--level=1=2\" at command line position 3."},
        {{"a", "b", "--level="},
         "Invalid argument \"level\"'s integer value \"\" specified at the command line position 3."},
        {{"a", "--level"}, "No argument value specified in \"--level\" at command line position 2."},
        {{"a", "b", "-vx"}, "Unexpected argument value specified in \"-vx\" at command line position 3."},
        {{"a", "b", "-l"}, "No argument value specified in \"-l\" at command line position 3."},
        {{"-l1", "a", "--level=1"},
         "Redefining argument \"l\"'s value at command line position 3 is not allowed."},
        {{"a", "b", "--v"}, "Invalid argument name in \"--v\" specified at command line position 3."},
        {{"a", "b", "--nope"}, "Invalid argument name in \"--nope\" specified at command line position 3."},
        {{"a", "b", "-x"}, "Invalid argument name in \"-x\" specified at command line position 3."},
        {{"a", " - "}, "Invalid argument \"-\" specified at command line position 2."},
        {{"a", "b", "c"}, "Too many arguments specified in the command line at position 3."},
        {{"-v", "a"}, "Not enough required arguments specified in the command line."},
        {{"dir/", "b"},
         "File name argument \"input\" specified at the command line position 1 cannot end with a slash."},
        {{"", "b"}, "File name argument \"input\" specified at the command line position 1 cannot be empty."},
        {{"a\x1Ez", "b"},
         "Argument \"input\" specified at the command line position 1 contains unallowed characters."},
        {{"a", "b", "-n", "9abc"},
         "C identifier \"9abc\" specified in the \"n\" argument at the command line position 3 cannot begin "
         "with a non-alpha character."},
        {{"a", "b", "--name=ab-c"},
         "C identifier \"ab-c\" specified in the \"name\" argument at the command line position 3 contains "
         "unallowed character(s)."},
        {{"a", "b", "--name="},
         "Argument \"name\" specified at the command line position 3 contains an empty C identifier."},
        {{"a", "b", "--verbose=maybe"},
         "Invalid argument \"verbose\"'s boolean value \"maybe\" specified at the command line position 3."},
        {{"a", "b", "--gain", "x"}, "No argument value specified in \"--gain\" at command line position 3."},
        {{"a", "b", "-g", "x"},
         "Invalid argument \"g\"'s floating point value \"x\" specified at the command line position 3."},
        {{"a", "b", "--log=x/"},
         "File name argument \"log\" specified at the command line position 3 cannot end with a slash."},
    };
    for (const Case& c : cases)
    {
        // A new parser for every row keeps values and positions of one row out of the next.
        CArguments fresh;
        fresh.setOutput(&output);
        declare(fresh);
        EXPECT_EQ(takeMessage(run(fresh, c.line)), c.message) << c.message;
    }
}

TEST_F(Arguments, HelpIsPrintedAndEndsTheCheckWithoutMessage)
{
    args.setBuildText(CString("1.2"));
    args.setDescription(CString("Converts things. Quickly."));
    args.addRequired(CString("input"), CArguments::kFileName, CString("The file to read."));
    args.addOptional(CString("level"), 'l', CArguments::kInteger, CString("Level of detail."), CString("0"));
    // Help makes check() return an error with an empty message: the caller has to stop, yet has
    // nothing more to report.
    CError* e = run({"a", "--help"});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(takeMessage(e), "");
    // The single blank after "things." in the description is printed as two, as between sentences.
    EXPECT_EQ(printed(), "tool (1.2)\n\n"
                         "Usage: tool <input> [options]\n\n"
                         "Converts things.  Quickly.\n\n"
                         "* Required argument:\n"
                         "The file to read.\n"
                         "\n"
                         "* Optional arguments (can be defined anywhere in the command line):\n"
                         "--help, -h: prints this information.\n"
                         "Level of detail.\n");
}

TEST_F(Arguments, EmptyCommandLineGivesTheShortHelp)
{
    // Neither build text nor description is set, so the parentheses stay empty and the
    // description's place shows as blank lines.
    args.addRequired(CString("input"), CArguments::kFileName, CString("The file."));
    CError* e = run({});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(takeMessage(e), "");
    // Only the help option: no "[options]".
    EXPECT_EQ(printed(), "tool ()\n\nUsage: tool <input>\n\n\n\n"
                         "Please specify --help or -h to get the command line information.\n");
}

TEST_F(Arguments, WordsWrapAtEightyColumns)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "abcdefghi ";
    // Eight words of 9 characters with 7 blanks make 79 columns. A ninth would end at column 89,
    // so it starts a second line, which is indented by two blanks.
    args.printParagraph(CString(text.c_str()), true, false);
    const std::string line1 =
        "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi";
    EXPECT_EQ(line1.size(), 79u);
    EXPECT_EQ(printed(), line1 + "\n  abcdefghi abcdefghi\n");

    output.bytes.clear();
    // From column 75 a blank and four characters would reach 80, which no longer fits, so a line
    // break comes first. The column comes back as -4: four characters are on the line, and the
    // minus sign records that a sentence ended. The next word therefore gets two blanks, and 4 + 2
    // + 4 gives 10.
    int32_t column = 75;
    args.printWord(CString("end."), column, false);
    EXPECT_EQ(column, -4);
    args.printWord(CString("Next"), column, false);
    EXPECT_EQ(column, 10);
    EXPECT_EQ(printed(), "\nend.  Next");
}

} // namespace
