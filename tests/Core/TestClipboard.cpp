/*
 * Checks reading and writing clipboard text against a clipboard held in memory. The fixture
 * installs its board as the platform clipboard for the length of each test. Tests then either
 * write text and inspect the board's items, or fill the board by hand and read it through get().
 * Results are mostly compared as code points, which works for narrow and wide strings alike.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/CClipboard.h"
#include "Platform/HeadlessClipboard.h"

using namespace qrv;
using plat::ClipboardFlavor;
using plat::HeadlessClipboard;

namespace
{

class Clipboard : public ::testing::Test
{
protected:
    void SetUp() override { plat::installClipboard(&board); }
    // The board is a member and dies with the fixture, so it must not stay installed.
    void TearDown() override { plat::installClipboard(nullptr); }

    static HeadlessClipboard::Flavor flavor(ClipboardFlavor kind, std::vector<uint8_t> bytes,
                                            bool available = true)
    {
        return HeadlessClipboard::Flavor{kind, std::move(bytes), available};
    }

    // Two bytes per unit in the host's byte order, with no byte order mark: four units give eight
    // bytes.
    static std::vector<uint8_t> utf16(const std::u16string& text)
    {
        std::vector<uint8_t> out(text.size() * 2);
        std::memcpy(out.data(), text.data(), out.size());
        return out;
    }

    static std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

    // One position is one character, so U+1F600 takes a single step here and not two.
    static std::u32string chars(const CString& s)
    {
        std::u32string out;
        for (int32_t i = 0; i < s.length(); ++i)
            out += char32_t(s.charAt(i));
        return out;
    }

    CString get()
    {
        // Starts filled, so an empty result shows that the read cleared it.
        CString text("left over");
        qrvClipboardGetText(text);
        return text;
    }

    HeadlessClipboard board;
};

TEST_F(Clipboard, TextOutsideTheBasicPlaneSurvivesARoundTrip)
{
    CString text;
    for (char32_t c : std::u32string(U"a\u00E9\u20AC\U0001F600z"))
        qrvStringAppendCodePoint(text, uint32_t(c));
    qrvClipboardSetText(text);
    ASSERT_EQ(board.items().size(), 1u);
    EXPECT_EQ(board.items()[0][0].kind, ClipboardFlavor::Utf8Text);
    EXPECT_EQ(chars(get()), U"a\u00E9\u20AC\U0001F600z");

    // Byte E9 stands for U+00E9. All characters are below 256, so the text comes back narrow.
    qrvClipboardSetText(CString("caf\xE9"));
    const CString narrow = get();
    EXPECT_FALSE(narrow.isWide());
    EXPECT_EQ(narrow, "caf\xE9");

    // An empty text leaves an empty UTF-8 item.
    qrvClipboardSetText(CString());
    ASSERT_EQ(board.items().size(), 1u);
    EXPECT_TRUE(board.items()[0][0].bytes.empty());
    EXPECT_TRUE(get().isEmpty());
}

TEST_F(Clipboard, SixteenBitText)
{
    board.setItems({{flavor(ClipboardFlavor::Utf16Text, utf16(u"caf\u00E9"))}});
    CString text = get();
    EXPECT_FALSE(text.isWide());
    EXPECT_EQ(text, "caf\xE9");

    // A unit of 256 or more widens; a surrogate pair is one character, a lone surrogate stays.
    board.setItems({{flavor(ClipboardFlavor::Utf16Text, utf16(u"a\u20AC\U0001F600\xD800z"))}});
    text = get();
    EXPECT_TRUE(text.isWide());
    // Six units give five characters: D83D DE00 join into 1F600, while D800 is followed by z and
    // has no partner.
    EXPECT_EQ(chars(text), (std::u32string{'a', 0x20AC, 0x1F600, 0xD800, 'z'}));
}

TEST_F(Clipboard, FlavourChoice)
{
    struct Case
    {
        // Outer list: the items on the board; inner list: the flavours of one item, in the order
        // they are tried.
        std::vector<HeadlessClipboard::Item> items;
        std::u32string expected;
    };
    const Case cases[] = {
        {{}, U""},
        {{{flavor(ClipboardFlavor::Other, bytes("PNG"))}}, U""},
        // The first text flavour of an item wins, whatever its kind.
        {{{flavor(ClipboardFlavor::Utf8Text, bytes("eight")),
           flavor(ClipboardFlavor::Utf16Text, utf16(u"sixteen"))}},
         U"eight"},
        {{{flavor(ClipboardFlavor::Other, bytes("PNG")),
           flavor(ClipboardFlavor::Utf16Text, utf16(u"sixteen")),
           flavor(ClipboardFlavor::Utf8Text, bytes("eight"))}},
         U"sixteen"},
        // Data that cannot be had is passed over; so is an item without text.
        {{{flavor(ClipboardFlavor::Utf8Text, bytes("gone"), false),
           flavor(ClipboardFlavor::PlainText, bytes("\xE9t\xE9"))}},
         U"\u00E9t\u00E9"},
        {{{flavor(ClipboardFlavor::Other, bytes("PNG"))},
          {flavor(ClipboardFlavor::Utf8Text, bytes("second"))}},
         U"second"},
    };
    // In the plain text row the bytes E9 74 E9 become one character each; they are not decoded as
    // UTF-8.
    for (const Case& c : cases)
    {
        board.setItems(c.items);
        EXPECT_EQ(chars(get()), c.expected);
    }
}

TEST_F(Clipboard, FailuresLeaveTextEmptyAndClipboardUnchanged)
{
    // With text on the board, an empty result can only come from the failed read.
    board.setItems({{flavor(ClipboardFlavor::Utf8Text, bytes("kept"))}});
    board.failRead = true;
    EXPECT_TRUE(get().isEmpty());
    // Reading has to work again, since get() below shows what the board still holds.
    board.failRead = false;

    // When clearing fails nothing is written, so the old item stays readable.
    board.failClear = true;
    qrvClipboardSetText(CString("new"));
    EXPECT_EQ(get(), "kept");
}

} // namespace
