// The text editing engine on a wrapper without a view: key sequences against texts, caret, the
// clipboard, undo and redo, Escape, read-only text and the caret blink.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CClipboard.h"
#include "Core/CMemPool.h"
#include "Other/CFont.h"
#include "Platform/HeadlessClipboard.h"
#include "UI/CTextWrapper.h"

#include "../Core/Utf8.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

// Tests drive a CTextWrapper directly with key codes and compare its paragraphs, caret, clipboard
// and selection rectangles with expected values. A sequence such as "ab{^left}" is turned into
// SKey entries by keys(), and press() hands them one by one to handleKey. The fixture supplies a
// font with glyphs of equal width and a clipboard held in memory, so positions can be worked out
// by hand. start() must run before press(), because it lays out the paragraphs and places the
// caret.
constexpr double kAdvance = 10.0;

/// One face for all five slots: every glyph 10 px wide, so x = 10 x index on a line.
struct SEditFont
{
    // Printable ASCII from 32 to 126 gets a glyph, and so does U+03A9, the one character past
    // U+00FF that the key sequences type. The ascent of 9 and the descent of 3 add up to the 12 of
    // riseHeight.
    SEditFont()
    {
        font = std::make_unique<CFont>();
        font->ascent = 9.0;
        font->descent = 3.0;
        font->riseHeight = 12.0;
        for (int32_t c = 32; c < 127; ++c)
            font->setImage(c, glyph());
        font->setImage(0x3A9, glyph());
    }
    // Every call makes a new image, so no two characters share one. The picture is 8 wide but the
    // advance is 10, and it is the advance that sets the distance between caret positions.
    static CImage* glyph()
    {
        CImage* image = qrvNew<CImage>();
        CImageLayer* layer = image->layers.addNew();
        layer->width = 8;
        layer->height = 10;
        layer->advance = kAdvance;
        return image;
    }
    // Owns the face; the wrapper is handed the raw pointer five times, so this object has to
    // outlive the wrapper's use of it.
    std::unique_ptr<CFont> font;
};

// One key press. The code is either a character or a control code from 0xE001 upwards, in
// Unicode's private use area, so the two kinds cannot collide in these tests.
struct SKey
{
    int32_t code;
    bool ctrl;
    bool shift;
};

/// Keys from a text: plain characters, "{name}" control codes, "{^name}" with Ctrl, "{+name}" with
/// Shift, "{uXXXX}" a character by its hexadecimal code.
std::vector<SKey> keys(const std::string& text)
{
    static const std::pair<const char*, int32_t> names[] = {
        {"esc", 0xE001},   {"del", 0xE003},   {"bs", 0xE004},   {"tab", 0xE005},  {"ret", 0xE006},
        {"home", 0xE007},  {"end", 0xE008},   {"pgup", 0xE009}, {"pgdn", 0xE00A}, {"left", 0xE00B},
        {"right", 0xE00C}, {"up", 0xE00D},    {"down", 0xE00E}, {"all", 0xE014},  {"cut", 0xE015},
        {"copy", 0xE016},  {"paste", 0xE017}, {"undo", 0xE018}, {"redo", 0xE019},
    };
    std::vector<SKey> out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '{')
        {
            // The cast through uint8_t keeps bytes above 127 from turning negative. A character of
            // several UTF-8 bytes would become several keys here, which is why such characters are
            // written as "{uXXXX}".
            out.push_back({int32_t(uint8_t(text[i])), false, false});
            continue;
        }
        // Every "{" in a sequence needs its "}", as the name is cut out between the two.
        const size_t end = text.find('}', i);
        std::string name = text.substr(i + 1, end - i - 1);
        i = end;
        SKey key{0, false, false};
        // Prefixes may be combined in either order: "{^+end}" is End with both Ctrl and Shift.
        while (name[0] == '^' || name[0] == '+')
        {
            key.ctrl = key.ctrl || name[0] == '^';
            key.shift = key.shift || name[0] == '+';
            name = name.substr(1);
        }
        // "up" and "undo" also start with u and have to be kept away from the number parser, which
        // throws on text without hexadecimal digits. "{u3A9}" gives 0x3A9.
        if (name[0] == 'u' && name.size() > 1 && name != "up" && name != "undo")
            key.code = int32_t(std::stoul(name.substr(1), nullptr, 16));
        for (const auto& [n, code] : names)
            if (name == n) key.code = code;
        out.push_back(key);
    }
    return out;
}

class TextEdit : public ::testing::Test
{
protected:
    // The clipboard is installed before any test reads or writes it. A layout width of 200 holds
    // 20 glyphs, so the texts of the key sequence cases stay on one line unless they contain a
    // break.
    void SetUp() override
    {
        plat::installClipboard(&board);
        CFont* const faces[5] = {font.font.get(), font.font.get(), font.font.get(), font.font.get(),
                                 font.font.get()};
        wrapper.setFonts(faces);
        wrapper.setTextAlignment(1);
        wrapper.setLayoutWidth(200.0);
    }
    void TearDown() override { plat::installClipboard(nullptr); }

    // Replaces the whole text and sets the caret without a selection. The layout is updated before
    // the caret is placed, because a caret position stores the top of its line and that is known
    // only once the lines exist.
    void start(const std::vector<std::string>& paragraphs, int32_t paragraph, int32_t index)
    {
        wrapper.clearParagraphs();
        for (const std::string& p : paragraphs)
        {
            CString text;
            qrvStringFromUtf8(text, p.c_str());
            wrapper.addParagraph(text);
        }
        wrapper.updateLayout();
        wrapper.startEditing(false, false);
        wrapper.setPositionByIndex(paragraph, uint32_t(index), wrapper.caret, false, true, false);
        wrapper.collapseSelection(false);
    }
    // One flag is passed along with all keys of the sequence, and its final value tells whether
    // editing has ended, as it does after Escape.
    bool press(const std::string& sequence)
    {
        bool done = false;
        for (const SKey& key : keys(sequence))
            wrapper.handleKey(key.code, key.ctrl, key.shift, done);
        return done;
    }
    // Paragraphs are joined with "|" while breaks inside a paragraph stay "\n", so an expected
    // text tells the two apart.
    std::string text()
    {
        std::string out;
        for (int32_t p = 0; p < wrapper.paragraphCount(); ++p)
            out += (p > 0 ? "|" : "") + utf8(wrapper.paragraphAt(p).text);
        return out;
    }
    // The caret knows the top of its line but not its paragraph, so the line is looked up first.
    // The index counts from the start of the paragraph and not of the line: in "x\ncd" the caret
    // before c is at 2.
    std::string caret()
    {
        STextLine* line = wrapper.findLineAt(wrapper.caret.lineTop, false);
        if (line == nullptr) return "none";
        return std::to_string(line->paragraphIndex) + ":" + std::to_string(wrapper.caret.charIndex);
    }
    static std::string clip()
    {
        CString text;
        qrvClipboardGetText(text);
        return utf8(text);
    }
    static void setClip(const std::string& text)
    {
        CString s;
        qrvStringFromUtf8(s, text.c_str());
        qrvClipboardSetText(s);
    }

    // Members are destroyed in reverse order, so the wrapper goes before the font it points to.
    plat::HeadlessClipboard board;
    SEditFont font;
    CTextWrapper wrapper;
};

// One row of the table: the starting text and caret, the clipboard before, the keys, then the
// expected text, caret as "paragraph:index" and clipboard after. A maxLength of 0 sets no limit.
struct SEditCase
{
    const char* name;
    std::vector<std::string> paragraphs;
    int32_t paragraph;
    int32_t index;
    const char* clipBefore;
    const char* sequence;
    const char* text;
    const char* caret;
    const char* clipAfter;
    const char* acceptChars = "";
    uint32_t maxLength = 0;
};

TEST_F(TextEdit, KeySequences)
{
    // Some rows pin down rules that are easy to break. A copy across paragraphs joins them with CR
    // LF and writes inner breaks as [BR], while a copy within one paragraph keeps plain line
    // feeds. Pasting "a\n\nb" drops the empty line, but "a\r\n\r\nb" keeps it as an empty
    // paragraph. Ctrl+Right stops at the end of a word, 5 in "hello world", and Ctrl+Left at the
    // start of one, 6. Undo goes back by words: "ab cd" returns to "ab".
    const SEditCase cases[] = {
        {"accepted characters", {""}, 0, 0, "", "1a-2.x", "1-2.", "0:4", "", "0123456789.-"},
        {"paste keeps accepted characters only",
         {""},
         0,
         0,
         "a1\n2",
         "{paste}",
         "12",
         "0:2",
         "a1\n2",
         "0123456789.-"},
        {"paste capped by the length", {"abc"}, 0, 3, "defg", "{paste}", "abcd", "0:4", "defg", "", 4},
        {"paste splits at line feeds", {""}, 0, 0, "a\n\nb", "{paste}", "a|b", "1:1", "a\n\nb"},
        {"paste splits at CR LF", {""}, 0, 0, "a\r\n\r\nb", "{paste}", "a||b", "2:1", "a\r\n\r\nb"},
        {"paste turns [BR] into a line break", {""}, 0, 0, "x[BR]y", "{paste}", "x\ny", "0:3", "x[BR]y"},
        {"copy across paragraphs", {"ab", "cd"}, 0, 1, "", "{+down}{copy}", "ab|cd", "1:1", "b\r\nc"},
        {"copy writes inner breaks as [BR]",
         {"ab", "c\nd", "ef"},
         0,
         1,
         "",
         "{^+end}{copy}",
         "ab|c\nd|ef",
         "2:2",
         "b\r\nc[BR]d\r\nef"},
        {"copy within one paragraph", {"a\nbc"}, 0, 0, "", "{all}{copy}", "a\nbc", "0:1", "a\nbc"},
        {"cut and paste back", {"abcd"}, 0, 1, "", "{+right}{+right}{cut}{end}{paste}", "adbc", "0:4", "bc"},
        {"backspace at the first start", {"ab"}, 0, 0, "", "{bs}", "ab", "0:0", ""},
        {"backspace joins paragraphs", {"ab", "cd"}, 1, 0, "", "{bs}", "abcd", "0:2", ""},
        {"delete joins the next paragraph", {"ab", "cd"}, 0, 2, "", "{del}", "abcd", "0:2", ""},
        {"down on the last line goes to its end", {"abc"}, 0, 1, "", "{down}", "abc", "0:3", ""},
        {"up on the first line goes to its start", {"abc"}, 0, 2, "", "{up}", "abc", "0:0", ""},
        {"up and down keep the column",
         {"abcd", "x", "efgh"},
         0,
         3,
         "",
         "{down}{down}",
         "abcd|x|efgh",
         "2:3",
         ""},
        {"word moves right", {"hello world"}, 0, 0, "", "{^right}", "hello world", "0:5", ""},
        {"word moves right to the end", {"hello world"}, 0, 5, "", "{^right}", "hello world", "0:11", ""},
        {"word moves left", {"hello world"}, 0, 11, "", "{^left}", "hello world", "0:6", ""},
        {"word moves left to the start", {"hello world"}, 0, 6, "", "{^left}", "hello world", "0:0", ""},
        {"ctrl backspace deletes the word", {"hello world"}, 0, 11, "", "{^bs}", "hello ", "0:6", ""},
        {"return splits, ctrl return breaks the line",
         {"abcd"},
         0,
         2,
         "",
         "{ret}x{^ret}",
         "ab|x\ncd",
         "1:2",
         ""},
        {"tab inserts four spaces", {"ab"}, 0, 1, "", "{^tab}", "a    b", "0:5", ""},
        {"undo after typing a word", {""}, 0, 0, "", "ab cd{undo}", "ab", "0:2", ""},
        {"a second undo changes nothing", {""}, 0, 0, "", "ab cd{undo}{undo}", "ab", "0:2", ""},
        {"redo returns to the newest state", {""}, 0, 0, "", "ab cd{undo}{redo}", "ab cd", "0:5", ""},
        {"redo after two undos", {""}, 0, 0, "", "ab cd ef{undo}{undo}{redo}{redo}", "ab cd ef", "0:8", ""},
        {"typing after undo drops redo", {""}, 0, 0, "", "ab cd{undo}x{redo}", "abx", "0:3", ""},
        {"undo after typing after undo", {""}, 0, 0, "", "ab cd{undo}x{undo}{redo}", "abx", "0:3", ""},
        {"typing replaces the selection", {"abcd"}, 0, 0, "", "{+right}{+right}x", "xcd", "0:1", ""},
        {"characters past U+00FF widen the text",
         {""},
         0,
         0,
         "",
         "a{u3A9}b",
         "a\xCE\xA9"
         "b",
         "0:3",
         ""},
    };
    for (const SEditCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one wrapper, so the history of the case before has to go, or an undo
        // could bring back its text.
        wrapper.undoSnapshots.clear();
        wrapper.undoIndex = -1;
        wrapper.maxParagraphLength = c.maxLength;
        wrapper.setAcceptChars(CString(c.acceptChars));
        setClip(c.clipBefore);
        start(c.paragraphs, c.paragraph, c.index);
        press(c.sequence);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(caret(), c.caret);
        EXPECT_EQ(clip(), c.clipAfter);
    }
}

// Three rectangles cover a selection: the first line from its start, the full lines between, and
// the last line up to the end. With Shift the caret goes from 0:1 to 2:0, so the first is 200 - 10
// = 190 wide and the last only 1, the single pixel added at the end. Moving back up to 0:0 leaves
// one character, 10 + 1 = 11.
TEST_F(TextEdit, SelectionRectanglesFollowTheEnds)
{
    start({"abcd", "efgh", "ijkl"}, 0, 1);
    press("{+down}{+down}{+left}");
    const STextRect* r = wrapper.selectionRects;
    EXPECT_DOUBLE_EQ(r[0].x, 10.0);
    EXPECT_DOUBLE_EQ(r[0].width, 190.0);
    EXPECT_DOUBLE_EQ(r[1].x, 0.0);
    EXPECT_DOUBLE_EQ(r[1].y, r[0].y + r[0].height);
    EXPECT_DOUBLE_EQ(r[1].width, 200.0);
    EXPECT_DOUBLE_EQ(r[2].y, r[1].y + r[1].height);
    EXPECT_DOUBLE_EQ(r[2].width, 1.0);
    press("{+up}{+up}");
    EXPECT_DOUBLE_EQ(r[0].x, 0.0);
    EXPECT_DOUBLE_EQ(r[0].width, 11.0);
    EXPECT_DOUBLE_EQ(r[1].width, 0.0);
    EXPECT_DOUBLE_EQ(r[2].width, 0.0);
    // A move without Shift collapses the selection, which empties the first rectangle too.
    press("{right}");
    EXPECT_DOUBLE_EQ(r[0].width, 0.0);
}

TEST_F(TextEdit, EscapeCancelsAndEmptiesTheSelection)
{
    start({"ab", "cd"}, 0, 0);
    EXPECT_FALSE(press("{all}"));
    EXPECT_FALSE(wrapper.selAnchor == wrapper.selEnd);
    EXPECT_TRUE(press("{esc}"));
    EXPECT_EQ(wrapper.isCancelled, 1);
    EXPECT_TRUE(wrapper.selAnchor == wrapper.selEnd);
    EXPECT_EQ(text(), "ab|cd");
}

TEST_F(TextEdit, ReadOnlyIgnoresEveryKey)
{
    setClip("keep");
    start({"ab"}, 0, 1);
    // Set after start(), so the text and caret are in place before the keys are locked out. Copy
    // is refused as well, which the untouched clipboard shows.
    wrapper.isReadOnly = 1;
    press("x{bs}{all}{copy}{ret}{paste}");
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(clip(), "keep");
    EXPECT_DOUBLE_EQ(wrapper.selectionRects[0].width, 0.0);
}

TEST_F(TextEdit, TheBlinkIsHeldForOneTickAfterEachKey)
{
    start({"ab"}, 0, 1);
    press("{right}");
    EXPECT_EQ(wrapper.isCaretVisible, 1);
    // This tick uses up the hold that the key set; the next one hides the caret and the third
    // shows it again.
    wrapper.blinkCaret();
    EXPECT_EQ(wrapper.isCaretVisible, 1);
    wrapper.blinkCaret();
    EXPECT_EQ(wrapper.isCaretVisible, 0);
    wrapper.blinkCaret();
    EXPECT_EQ(wrapper.isCaretVisible, 1);
    press("{left}");
    // The caret was already visible before the key, so a tick without the hold would hide it here.
    wrapper.blinkCaret();
    EXPECT_EQ(wrapper.isCaretVisible, 1);
    wrapper.endEditing();
    EXPECT_DOUBLE_EQ(wrapper.caret.lineTop, -1.0);
    EXPECT_EQ(wrapper.isCaretVisible, 0);
}

TEST_F(TextEdit, UndoSnapshotsAreCappedOldestFirst)
{
    start({""}, 0, 0);
    std::string typed;
    // Each space ends a word, so this types 300 of them, more than the history is allowed to keep.
    for (int i = 0; i < 300; ++i)
        typed += "a ";
    press(typed);
    EXPECT_LE(wrapper.undoSnapshots.count(), 201);
    // Undo reaches back only as far as the kept snapshots, and never crashes past them.
    for (int i = 0; i < 300; ++i)
        press("{undo}");
    EXPECT_GT(wrapper.paragraphAt(0).text.length(), 0);
    // 300 undos are more than the 201 snapshots that can exist, so the index must have come to
    // rest at -1, where nothing is left to undo.
    EXPECT_TRUE(wrapper.undoIndex == -1);
}

/// Snapshots share the texts of paragraphs that did not change; every state still comes back
/// whole after edits, insertions and removals in different parts of a long text.
TEST_F(TextEdit, UndoRestoresEveryParagraphOfALongText)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i)
        texts.push_back("p" + std::to_string(i));
    start(texts, 0, 0);
    std::vector<std::string> states;
    // Takes the wrapper's snapshot and the expected text together, so states[i] always describes
    // snapshot i.
    const auto snapshot = [&]
    {
        wrapper.pushUndoSnapshot();
        states.push_back(text());
    };
    snapshot();
    wrapper.setParagraphText(100, CString("changed"));
    snapshot();
    wrapper.removeParagraph(10);
    snapshot();
    wrapper.insertParagraph(70, CString("inserted"));
    // Index 149 is valid only after the insertion: removing one of the 150 paragraphs left 149,
    // and the insertion makes 150 again.
    wrapper.setParagraphText(149, CString("last"));
    snapshot();
    // Changed after the last snapshot, so that even restoring the newest one has something to put
    // back.
    wrapper.setParagraphText(0, CString("not kept"));
    for (int32_t i = int32_t(states.size()) - 1; i >= 0; --i)
    {
        // The index is set directly instead of through undo keys, so each snapshot is restored on
        // its own, from newest to oldest.
        wrapper.undoIndex = i;
        wrapper.applyUndoSnapshot();
        EXPECT_EQ(text(), states[size_t(i)]) << i;
    }
    // A snapshot taken after an undo holds the restored texts.
    wrapper.setParagraphText(5, CString("after undo"));
    snapshot();
    wrapper.setParagraphText(5, CString("gone"));
    // The loop left undoIndex at 0 and nobody sets it here, so this also checks that taking a
    // snapshot moves the index to the new one.
    wrapper.applyUndoSnapshot();
    EXPECT_EQ(text(), states.back());
}

} // namespace
} // namespace qrvtest
