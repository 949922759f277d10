/*
 * Feeds small files to CTextReader and compares the characters, positions, identifiers, strings
 * and error texts that come back. The fixture writes the given bytes to a temporary file, opens a
 * CFileReader on it and hands that to its one reader, which a test may open again and again; chars
 * and text then drain it to the end. Line ends are swallowed unless a test asks for them through
 * lineEnds. Calls that can fail return a CError pointer, which is null on success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CFileReader.h"
#include "Core/CTextReader.h"
#include "StreamTestUtil.h"
#include "TempFolder.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

struct Char
{
    uint32_t c;
    uint32_t line;
    uint32_t column;
    bool operator==(const Char&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Char& ch)
{
    return os << "{" << ch.c << " @" << ch.line << ":" << ch.column << "}";
}

class TextReader : public ::testing::Test
{
protected:
    /// Opens the reader on a file holding bytes; lineEnds switches line ends on.
    void open(const std::string& bytes, bool lineEnds = false, int encoding = CTextReader::kUtf8,
              bool noComments = false)
    {
        m_folder.write("t.txt", bytes);
        // This object is gone when open returns, so the text reader has to take over what it needs
        // from it.
        CFileReader file;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(file.open(m_folder.name("t.txt"), false), nullptr);
        ASSERT_EQ(reader.open(file, noComments, encoding), nullptr);
        if (lineEnds)
        {
            // With both switches off, a line end comes out as one '\n', also when the file has
            // "\r\n".
            reader.setSkipNextLineEnd(false);
            reader.setLineEndsAreBlanks(false);
        }
    }

    /// Every character that readChar gives up to the end, with its position.
    std::vector<Char> chars()
    {
        std::vector<Char> out;
        for (;;)
        {
            uint32_t c = 0;
            CError* e = reader.readChar(c);
            EXPECT_EQ(e, nullptr) << takeMessage(e);
            // Zero marks the end of the text. EXPECT_EQ does not stop the loop, so an error has to
            // be tested here as well.
            if (e != nullptr || c == 0) return out;
            // Line and column are asked for after the read, when they belong to the character just
            // returned.
            out.push_back({c, reader.line(), reader.column()});
        }
    }

    std::u32string text()
    {
        std::u32string s;
        for (const Char& ch : chars())
            s += char32_t(ch.c);
        return s;
    }

    std::string path() const { return m_folder.path("t.txt"); }

    TempFolder m_folder;
    CTextReader reader;
};

std::u32string u32(const CString& s)
{
    std::u32string out;
    for (int32_t i = 0; i < s.length(); ++i)
        out += char32_t(s.charAt(i));
    return out;
}

TEST_F(TextReader, CommentsEscapesAndLineEnds)
{
    struct Case
    {
        const char* input;
        bool lineEnds;
        std::u32string expected;
    };
    // A line comment takes its line end and the next line's indentation with it, while the blank
    // before it stays: "a // note\n  b" gives "a b". A directive is dropped the same way when no
    // handler is present. In "\x41g" the hex digits stop at g, which gives A and g.
    const Case cases[] = {
        {"a\nb\n  c", false, U"abc"},
        {"a\r\nb", true, U"a\nb"},
        {"a // note\n  b\nc", true, U"a b\nc"},
        {"a //$ directive\nb", true, U"a b"},
        {"a/* x \n y **/b", true, U"ab"},
        {"a/b", true, U"a/b"},
        {"1 / 2", false, U"1 / 2"},
        {"\\U0001F600\\x41g\\n\\t\\\\\\\"\\/", false, U"\U0001F600Ag\n\t\\\"/"},
        // A backslash before a line end joins two lines, not three; one before a blank drops the end.
        {"a\\\n  b\nc", true, U"ab\nc"},
        {"a\\ \nb\nc", true, U"ab\nc"},
    };
    for (const Case& c : cases)
    {
        open(c.input, c.lineEnds);
        EXPECT_EQ(text(), c.expected) << c.input;
    }
}

TEST_F(TextReader, PositionsCountTabsAndLines)
{
    open("\t\tx\nabcd\ty\n  /z", true);
    // A tab moves the column to the next multiple of 4: two tabs put x at 9, and the tab after
    // column 4 lands on 8. Indentation at the start of a line is not delivered but still counts
    // for the positions.
    const std::vector<Char> expected = {
        {'x', 1, 9},
        {'\n', 1, 10},
        {'a', 2, 1},
        {'b', 2, 2},
        {'c', 2, 3},
        {'d', 2, 4},
        {'\t', 2, 8},
        {'y', 2, 9},
        {'\n', 2, 10},
        // The slash keeps its own position when no comment follows.
        {'/', 3, 3},
        {'z', 3, 4},
    };
    EXPECT_EQ(chars(), expected);
}

TEST_F(TextReader, Encodings)
{
    // 16-bit: a byte-order mark is a character, no surrogate pairing, a leftover byte is ignored.
    open(std::string("\xFF\xFE\x00\x80\r\x00\n\x00\x3D\xD8\x00\xDE"
                     "A",
                     13),
         true, CTextReader::kUtf16);
    // Units are little-endian, so the bytes 00 80 give 0x8000, and the carriage return vanishes.
    // The 13th byte, A, is half a unit. It stands in a literal of its own because "\xDEA" would be
    // read as one hex escape.
    EXPECT_EQ(text(), (std::u32string{0xFEFF, 0x8000, '\n', 0xD83D, 0xDE00}));

    // The explicit length keeps the zero bytes, at which a plain C string would stop.
    open(std::string("A\0\0\0\r\0\0\0\0\xF6\x01\0", 12), true, CTextReader::kUtf32);
    EXPECT_EQ(text(), (std::u32string{'A', 0x1F600}));

    // Each byte is one code point here, so 0xFF is an ordinary character and not an end mark.
    open("\xE9\r\xFF", true, CTextReader::k8Bit);
    EXPECT_EQ(text(), (std::u32string{0xE9, 0xFF}));

    // UTF-8: stray bytes are skipped, a sequence cut off by the end ends the text.
    open("a\x80\xC3\xA9\xF0\x9F\x98\x80z\xE2\x82", true);
    // 0x80 has no lead byte and is skipped; E2 82 lacks its third byte, so the text ends after z.
    EXPECT_EQ(text(), (std::u32string{'a', 0xE9, 0x1F600, 'z'}));

    // A decoded NUL ends the text.
    open(std::string("ab\0cd", 5), true);
    EXPECT_EQ(text(), U"ab");
}

TEST_F(TextReader, PushBackRestoresPositions)
{
    open("ab");
    EXPECT_EQ(reader.readRawChar(), uint32_t('a'));
    EXPECT_EQ(reader.readRawChar(), uint32_t('b'));
    reader.unreadChar('b');
    // Characters come back last in, first out, and need not be the ones that were read: X was
    // never in the file.
    reader.unreadChar('X');
    EXPECT_EQ(reader.readRawChar(), uint32_t('X'));
    EXPECT_EQ(reader.readRawChar(), uint32_t('b'));
    // Each push back takes the column one step back and each read one forward, from 2 down to 0
    // and up to 2 again.
    EXPECT_EQ(reader.column(), 2u);
    EXPECT_EQ(reader.readRawChar(), 0u);
    // Reading on past the end keeps giving 0.
    EXPECT_EQ(reader.readRawChar(), 0u);
}

TEST_F(TextReader, Identifiers)
{
    open("  my-name2 rest");
    CString id;
    STextPosition at;
    // The last argument is a further character allowed inside the name; without it the name would
    // end at "my". The position is that of the first letter, after two blanks.
    ASSERT_EQ(reader.parseId(id, &at, '-'), nullptr);
    EXPECT_EQ(id, "my-name2");
    EXPECT_EQ(at.line, 1u);
    EXPECT_EQ(at.column, 3u);
    EXPECT_EQ(at.fileName, CString(path().c_str()));
    // The character that ended the name is left for the next read.
    EXPECT_EQ(reader.readRawChar(), uint32_t(' '));

    // Line ends in blank mode: the end after an identifier is dropped, the next one found.
    open("first\n  second");
    ASSERT_EQ(reader.parseId(id), nullptr);
    ASSERT_EQ(reader.parseId(id), nullptr);
    EXPECT_EQ(id, "second");
}

TEST_F(TextReader, Strings)
{
    open("\"ab\"  \"c\\\"d\" 'x' \"a//b\"");
    CString s;
    STextPosition at;
    // Neighbouring parts in the same quote character are joined, so "ab" and "c\"d" make one
    // string, and the position is that of the first part.
    ASSERT_EQ(reader.parseStr(s, &at), nullptr);
    EXPECT_EQ(s, "abc\"d");
    EXPECT_EQ(at.column, 1u);
    // The part in the other quote character was left for this read.
    ASSERT_EQ(reader.parseStr(s), nullptr);
    EXPECT_EQ(s, "x");
    ASSERT_EQ(reader.parseStr(s), nullptr);
    // Two slashes inside quotes are text, and parsing leaves the comment switch off as it was.
    EXPECT_EQ(s, "a//b");
    EXPECT_FALSE(reader.noComments());

    open("'one'\n   'two' \\u00e9 rest");
    // Parts are joined across a line end too. The escape that follows is no quote, so the string
    // ends before it.
    ASSERT_EQ(reader.parseStr(s), nullptr);
    EXPECT_EQ(s, "onetwo");

    open("\"\\U0001F600\"");
    ASSERT_EQ(reader.parseStr(s), nullptr);
    EXPECT_EQ(u32(s), U"\U0001F600");

    open("plain-word_1 more");
    // The flag admits a word without quotes, which runs up to the blank and may hold hyphens,
    // underscores and digits.
    ASSERT_EQ(reader.parseStr(s, &at, true), nullptr);
    EXPECT_EQ(s, "plain-word_1");
    EXPECT_EQ(at.column, 1u);
}

TEST_F(TextReader, Errors)
{
    struct Case
    {
        const char* input;
        int op; // 0 readChar to the end, 1 parseId, 2 parseStr
        std::string message;
    };
    // A bad escape or an open comment is reported where it began, whereas an early end of file is
    // reported at the last character read: position 4 for a quote and abc. Characters are shown by
    // their code, so '50' is the digit 2.
    const Case cases[] = {
        {"ab\\", 0, "Premature end of file (file '%F', line 1, pos 3)."},
        {"x\n  /* open", 0, "Unfinished comment (file '%F', line 2, pos 3)."},
        {"\\u12\"", 0, "Invalid hexadecimal value (file '%F', line 1, pos 1)."},
        {"  \\xg", 0, "Empty hexadecimal value (file '%F', line 1, pos 3)."},
        {"2abc", 1, "Invalid character '50' encountered (file '%F', line 1, pos 1)."},
        {"  ", 1, "Premature end of file (file '%F', line 1, pos 2)."},
        {"abc", 2, "String's starting quote expected (file '%F', line 1, pos 1)."},
        {"\"abc\ndef\"", 2, "Unfinished line when reading string (file '%F', line 1, pos 5)."},
        {"\"abc", 2, "Premature end of file when reading string (file '%F', line 1, pos 4)."},
    };
    for (const Case& c : cases)
    {
        open(c.input);
        CError* e = nullptr;
        CString out;
        if (c.op == 0)
        {
            // Starts at 1 because 0 means the end and would keep the loop from running.
            uint32_t ch = 1;
            while (e == nullptr && ch != 0)
                e = reader.readChar(ch);
        }
        else if (c.op == 1)
        {
            e = reader.parseId(out);
        }
        else
        {
            e = reader.parseStr(out);
        }
        std::string expected = c.message;
        // Each message must contain %F, since replace throws when find comes back empty.
        expected.replace(expected.find("%F"), 2, path());
        EXPECT_EQ(takeMessage(e), expected) << c.input;
    }
}

TEST_F(TextReader, DirectivesGoToTheHandler)
{
    class CDirectiveReader : public CTextReader
    {
    public:
        CError* processDirective() override
        {
            // The handler starts right behind the "//$". It reads the rest of the line and its
            // line end even when parseId failed, so that reading goes on with the next line.
            CError* e = parseId(name);
            uint32_t c;
            do
                c = readRawChar();
            while (c != '\n' && c != 0);
            return e;
        }
        CString name;
    };
    CDirectiveReader directives;
    m_folder.write("d.txt", "a//$define x\nb//$ 9\n");
    CFileReader file;
    ASSERT_EQ(file.open(m_folder.name("d.txt"), false), nullptr);
    ASSERT_EQ(directives.open(file, false, CTextReader::kUtf8), nullptr);
    uint32_t c = 0;
    ASSERT_EQ(directives.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('a'));
    // This one read meets the directive, runs the handler and goes on to the b in the next line.
    ASSERT_EQ(directives.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('b'));
    EXPECT_EQ(directives.name, "define");
    // A handler's error comes back through readChar.
    EXPECT_EQ(takeMessage(directives.readChar(c)).rfind("Invalid character '57'", 0), 0u);
}

} // namespace
