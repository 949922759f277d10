// Paragraphs, markup, wrapping and stacking of the text wrapper, on a synthetic font whose advances
// are chosen so that every position can be worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Other/CFont.h"
#include "UI/CTextWrapper.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

constexpr double kWrapAdvance = 7.6; // letters: 7 inside a line, 8 at its end
// A whole number, so it measures 4 however it is rounded. With letters at 7, "aaa " puts the pen
// at 3 * 7 + 4 = 25.
constexpr double kBlank = 4.0;

// Builds an image with a single layer. The result comes from qrvNew: a caller either hands it to a
// face through setImage or ends it with qrvDelete, as the tests do for the rule and icon images.
// The extra height counts towards the line, so a rule of 5 + 1 gives a natural height of 6.
CImage* makeGlyphImage(int32_t width, int32_t height, double advance, int32_t extraHeight = 0)
{
    CImage* image = qrvNew<CImage>();
    CImageLayer* layer = image->layers.addNew();
    layer->width = width;
    layer->height = height;
    layer->advance = advance;
    layer->boxExtraHeight = extraHeight;
    return image;
}

/// Five faces, each a distinct font with glyphs 32..126 and 164; metrics ascent 9, descent 3, height 12.
struct SFontFixture
{
    SFontFixture()
    {
        for (auto& face : faces)
        {
            face = std::make_unique<CFont>();
            face->ascent = 9.0;
            face->descent = 3.0;
            face->riseHeight = 12.0;
            // Each character of each face gets its own image object although the numbers are
            // equal. slotOf relies on that, since a shared image could not tell which face was
            // chosen. Codes outside 32..126, except 164, have no image here.
            for (int32_t c = 32; c < 127; ++c)
                face->setImage(c, makeGlyphImage(6, 10, c == ' ' ? kBlank : kWrapAdvance));
            face->setImage(164, makeGlyphImage(6, 10, 9.0));
        }
    }
    // Hands over raw pointers while the faces stay owned by this fixture, so the fixture has to
    // outlive the wrapper.
    void attach(CTextWrapper& wrapper)
    {
        CFont* const list[5] = {faces[0].get(), faces[1].get(), faces[2].get(), faces[3].get(),
                                faces[4].get()};
        wrapper.setFonts(list);
    }
    /// The face slot a glyph image belongs to, or -1.
    int32_t slotOf(const STextGlyph& glyph) const
    {
        for (int32_t s = 0; s < 5; ++s)
        {
            for (CImage* image : faces[s]->images)
            {
                // Compares by identity, not by size or advance, which are the same in the five
                // faces. Inline images such as the rule belong to no face and therefore give -1.
                if (image == glyph.image) return s;
            }
        }
        return -1;
    }
    // The slots as the markup test pins them down: 0 bold, 1 bold italic, 2 italic, 3 regular, 4
    // superscript.
    std::unique_ptr<CFont> faces[5];
};

// The lookup is a free function with no access to the fixture, so the images it returns are kept
// in globals. Each test that uses them creates them first and deletes them at its end.
CImage* gRule = nullptr;
CImage* gWrapIcon = nullptr;

/// Only the set "is.button" exists: "HR" is the rule image (5 + 1 high), anything else the icon.
CImage* testLookup(const CString& set, const CString& item)
{
    // Null means that there is no such image. The wrapper then shows the tag as ordinary text:
    // "[IMG=noset#x]" is expected to give 13 regular glyphs, one for each character.
    if (!(set == "is.button")) return nullptr;
    return item == "HR" ? gRule : gWrapIcon;
}

// Gives each test a fresh wrapper, 100 wide and left aligned, with wrapping left at its default.
// Tests that need wrapping turn it on themselves.
class TextWrapper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gRule = makeGlyphImage(40, 5, 0.0, 1);
        gWrapIcon = makeGlyphImage(10, 20, 0.0);
        font.attach(wrapper);
        wrapper.imageLookup = testLookup;
        wrapper.setTextAlignment(1);
        wrapper.setLayoutWidth(100.0);
    }
    // Runs before the members are destroyed, so the wrapper still exists when the two images go.
    // Nothing may lay out or read inline images after this point.
    void TearDown() override
    {
        qrvDelete(gRule);
        qrvDelete(gWrapIcon);
    }
    // Brings the layout up to date before indexing, so a test can change the wrapper and read a
    // line directly. Neither index is checked. The reference is meant for use until the next
    // change that wraps the paragraph again; calling this twice with nothing changed in between
    // keeps earlier references usable.
    STextLine& line(int32_t paragraph, int32_t index)
    {
        wrapper.updateLayout();
        return *wrapper.paragraphs[paragraph]->lines[index];
    }
    // Declared before the wrapper on purpose: members are destroyed in reverse order, so the faces
    // outlast the wrapper that holds their raw pointers.
    SFontFixture font;
    CTextWrapper wrapper;
};

// One case: the text, then the expected slot and colour index for each glyph of its first line.
// The length of the slot list is also the expected glyph count, so both lists must be equally
// long.
struct SMarkupCase
{
    const char* text;
    std::vector<int32_t> slots;
    std::vector<uint32_t> colors;
};

TEST_F(TextWrapper, MarkupChoosesFacesAndColours)
{
    // Superscript wins over bold, and bold with italic selects a slot of its own. Closing [C2]
    // inside [C1] returns to colour 1, not to 0. Unknown or unclosed tags stay as text, so
    // "a[FOO]b" gives 7 glyphs. In the last case three characters give two glyphs: the control
    // character is dropped, while \xc8, which has no image in the face, is still drawn from slot
    // 3. That literal is split because "\x01a" would be read as one hex escape.
    const SMarkupCase cases[] = {
        {"[B]bold[/B] [I]it[/I]", {0, 0, 0, 0, 3, 2, 2}, {0, 0, 0, 0, 0, 0, 0}},
        {"[B][I]x", {1}, {0}},
        {"[SUP][B]x", {4}, {0}},
        {"[C1][C2]x[/C2]y", {3, 3}, {2, 1}},
        {"a[FOO]b", {3, 3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0}},
        {"a[b", {3, 3, 3}, {0, 0, 0}},
        {"[IMG=noset#x]", std::vector<int32_t>(13, 3), std::vector<uint32_t>(13, 0)},
        {"\x01"
         "a\xc8",
         {3, 3},
         {0, 0}},
    };
    for (const SMarkupCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        wrapper.clearParagraphs();
        wrapper.addParagraph(CString(c.text));
        const STextLine& l = line(0, 0);
        // Has to stop the test on a mismatch, because the loop below indexes the expected lists by
        // glyph number.
        ASSERT_EQ(size_t(l.glyphs.count()), c.slots.size());
        for (int32_t g = 0; g < l.glyphs.count(); ++g)
        {
            EXPECT_EQ(font.slotOf(l.glyphs[g]), c.slots[size_t(g)]) << g;
            EXPECT_EQ(l.glyphs[g].colorIndex, c.colors[size_t(g)]) << g;
        }
    }
}

TEST_F(TextWrapper, AdvancesRoundDownInsideAndHalfAwayAtTheEnd)
{
    wrapper.addParagraph(CString("aa"));
    const STextLine& l = line(0, 0);
    ASSERT_EQ(l.glyphs.count(), 2);
    EXPECT_EQ(l.glyphs[0].advance, 7.0);
    EXPECT_EQ(l.glyphs[1].advance, 8.0);
    // 7 + 8. Rounding the plain sum 15.2 would give 15 as well, which is why the two advances are
    // checked separately above.
    EXPECT_EQ(l.width, 15.0);
    // Baseline: ceil(8.9982 + 3) - ceil(3) = 9 below the slot top.
    EXPECT_EQ(l.glyphs[0].shiftY, 9.0);
}

TEST_F(TextWrapper, HorizontalAlignment)
{
    // "aa" is 15 wide in a layout of 100 with borders 5 and 3. Alignment 0 centres over the full
    // width and ignores the borders: (100 - 15) / 2 = 42.5. Alignments 1 and 3 start at the left
    // border. Alignment 2 ends at the right border less a further 2, giving 80. An unknown value
    // such as 7 starts at 0, without the border.
    struct SCase
    {
        uint32_t alignment;
        double expected;
    } const cases[] = {{0, 42.5}, {1, 5.0}, {2, 100.0 - 15.0 - 2.0 - 3.0}, {3, 5.0}, {7, 0.0}};
    wrapper.setInnerBorders(5.0, 3.0, 0.0, 0.0);
    wrapper.addParagraph(CString("aa"));
    for (const SCase& c : cases)
    {
        // The paragraph is not added again, so the new alignment alone has to move the existing
        // line.
        wrapper.setTextAlignment(c.alignment);
        EXPECT_EQ(line(0, 0).x, c.expected) << c.alignment;
    }
}

TEST_F(TextWrapper, WrapsAtTheLastBlankAndJustifiesOnlyBrokenLines)
{
    wrapper.setTextWrapped(true);
    wrapper.setTextAlignment(3);
    wrapper.setLayoutWidth(50.0);
    wrapper.addParagraph(CString("aaa bbb ccc"));
    // Ten letters measure 9 * 7 + 8 = 71, more than the 50 available, and there is no blank to
    // break at.
    wrapper.addParagraph(CString("aaaaaaaaaa"));
    wrapper.updateLayout();
    ASSERT_EQ(wrapper.paragraphs[0]->lines.count(), 2);
    const STextLine& first = line(0, 0);
    const STextLine& second = line(0, 1);
    EXPECT_EQ(first.glyphs.count(), 7); // "aaa bbb": the blank after bbb belongs to no line
    // The same figure letter by letter: 21 for "aaa", 4 for the blank, then 7 + 7 + 8, because the
    // last b now ends a line and rounds up.
    EXPECT_EQ(first.width, 47.0);       // pen 46 at the blank, plus one
    EXPECT_EQ(first.justifyExtra, 3.0); // (50 - 47) / one blank
    EXPECT_EQ(second.glyphs.count(), 3);
    // Indices count characters of the paragraph, not of the line: "aaa bbb" takes 0 to 6, the
    // dropped blank is 7, and the first c is 8.
    EXPECT_EQ(second.firstChar, 8u);
    EXPECT_EQ(second.glyphs[0].charIndex, 8u);
    // The last line of a paragraph was not broken by wrapping, so it is not stretched although it
    // has room to spare.
    EXPECT_EQ(second.justifyExtra, 0.0);
    // A word wider than the line is never split.
    EXPECT_EQ(wrapper.paragraphs[1]->lines.count(), 1);
    EXPECT_EQ(line(1, 0).glyphs.count(), 10);
}

TEST_F(TextWrapper, MarkupAfterABreakIsTheMarkupInForceThere)
{
    // "aaa " is 25 wide, "bb" reaches 39 and the second c overflows 50 after the closing tag: the
    // next line starts again at bb, which is still bold.
    wrapper.setTextWrapped(true);
    wrapper.setLayoutWidth(50.0);
    wrapper.addParagraph(CString("aaa [B]bb[/B]ccccc"));
    // Both wrap paths must resume with the same markup, so the same expectations run against each.
    for (const bool plainRuns : {true, false})
    {
        SCOPED_TRACE(plainRuns);
        wrapper.usePlainRuns = plainRuns;
        // usePlainRuns is a plain field whose change the wrapper cannot notice, so without this
        // call the second pass would only read the lines of the first.
        wrapper.invalidateWrap();
        ASSERT_EQ(line(0, 0).glyphs.count(), 3);
        const STextLine& second = line(0, 1);
        // The closing tag is no place to break: "bb" and "ccccc" form one word and move to the
        // next line together.
        ASSERT_EQ(second.glyphs.count(), 7);
        const std::vector<int32_t> slots = {0, 0, 3, 3, 3, 3, 3}; // bold, then regular
        for (int32_t g = 0; g < 7; ++g)
            EXPECT_EQ(font.slotOf(second.glyphs[g]), slots[size_t(g)]) << g;
    }
}

TEST_F(TextWrapper, NoLinesBelowOnePixelWhenWrapping)
{
    wrapper.setTextWrapped(true);
    wrapper.setLayoutWidth(0.5);
    wrapper.addParagraph(CString("abc"));
    wrapper.updateLayout();
    // The paragraph exists but has no lines, so code that reads a paragraph's first line must
    // check the count first. For the same reason this test cannot use line().
    EXPECT_EQ(wrapper.paragraphs[0]->lines.count(), 0);
}

TEST_F(TextWrapper, LineBreaksGiveAnEmptyLastLine)
{
    // The tag and the newline character must behave alike, including when nothing follows them.
    for (const char* text : {"x[BR]", "x\n"})
    {
        SCOPED_TRACE(text);
        wrapper.clearParagraphs();
        wrapper.addParagraph(CString(text));
        wrapper.updateLayout();
        ASSERT_EQ(wrapper.paragraphs[0]->lines.count(), 2);
        const STextLine& last = line(0, 1);
        EXPECT_EQ(last.glyphs.count(), 0);
        // With no glyphs the line still takes its height from the face: 8.9982 + 3 = 11.9982,
        // which the slot rounds up to 12.
        EXPECT_DOUBLE_EQ(last.naturalHeight, 9.0 * 0.9998 + 3.0);
        EXPECT_EQ(last.height, 12.0);
        EXPECT_EQ(last.previous, &line(0, 0));
    }
}

TEST_F(TextWrapper, UnavailableMarkLengthAndPassword)
{
    // The limit counts the text after the mark has been removed, so "[N/A]Item" keeps three
    // letters of "Item". sourceText stays as it was given, neither stripped nor cut.
    wrapper.maxParagraphLength = 3;
    wrapper.addParagraph(CString("[N/A]Item"));
    wrapper.addParagraph(CString("abcdef"));
    EXPECT_TRUE(wrapper.paragraphs[0]->isDisabled);
    EXPECT_EQ(wrapper.paragraphs[0]->text, "Ite");
    EXPECT_EQ(wrapper.paragraphs[0]->sourceText, "[N/A]Item");
    EXPECT_EQ(wrapper.paragraphs[1]->text, "abc");
    // Compared with the shown text, so the marked text always counts as a change.
    EXPECT_TRUE(wrapper.setParagraphTextIfChanged(0, CString("[N/A]Ite")));
    EXPECT_FALSE(wrapper.setParagraphTextIfChanged(1, CString("abc")));
    // An index past the end reports no change; only two paragraphs exist here.
    EXPECT_FALSE(wrapper.setParagraphTextIfChanged(5, CString("x")));

    // Zero lifts the limit and does not cut the text to nothing: "ab" keeps both characters below.
    wrapper.maxParagraphLength = 0;
    wrapper.clearParagraphs();
    wrapper.isPassword = 1;
    wrapper.activeParagraphPrefix = CString("> ");
    wrapper.addParagraph(CString("ab"));
    wrapper.setActiveParagraph(0);
    const STextLine& l = line(0, 0);
    // The prefix is put in front of the active paragraph and is not masked. Only the paragraph's
    // own two characters turn into asterisks, which gives 2 + 2 glyphs.
    ASSERT_EQ(l.glyphs.count(), 4);
    const char shown[] = "> **";
    for (int32_t g = 0; g < 4; ++g)
        EXPECT_EQ(l.glyphs[g].image, font.faces[3]->images[shown[g]]) << g;
}

TEST_F(TextWrapper, SeparatorParagraph)
{
    wrapper.addParagraph(CString("a"));
    wrapper.addParagraph(CString(kTextSeparatorText));
    wrapper.addParagraph(CString("b"));
    const STextLine& rule = line(1, 0);
    ASSERT_EQ(rule.glyphs.count(), 1);
    EXPECT_EQ(rule.naturalHeight, 6.0); // the image alone, no font height
    EXPECT_EQ(rule.glyphs[0].advance, 0.0);
    EXPECT_TRUE(rule.glyphs[0].isSeparator);
    EXPECT_FALSE(rule.glyphs[0].useTextColor);
    EXPECT_EQ(rule.x, 0.0);
    // The separator text itself carries a colour name, which is collected on the paragraph that
    // uses it.
    ASSERT_EQ(wrapper.paragraphs[1]->colorNames.count(), 1);
    EXPECT_EQ(*wrapper.paragraphs[1]->colorNames[0], "Action");
    // The flag decides whether a separator counts as a hit. Without it the rule gives null, just
    // like a y with no line.
    EXPECT_EQ(wrapper.findLineAt(rule.y + 1.0, false), nullptr);
    EXPECT_EQ(wrapper.findLineAt(rule.y + 1.0, true), &rule);
}

TEST_F(TextWrapper, UnavailableRows)
{
    wrapper.addParagraph(CString("a"));
    wrapper.addParagraph(CString("[N/A]b"));
    wrapper.addParagraph(CString(kTextSeparatorText));
    wrapper.addParagraph(CString("c"));
    // Probes one unit below the top of each line, clear of the boundary between neighbours. A
    // disabled paragraph, a separator and a y with no line all count as unavailable.
    EXPECT_FALSE(wrapper.isUnavailableAt(line(0, 0).y + 1.0));
    EXPECT_TRUE(wrapper.isUnavailableAt(line(1, 0).y + 1.0));
    EXPECT_TRUE(wrapper.isUnavailableAt(line(2, 0).y + 1.0));
    EXPECT_FALSE(wrapper.isUnavailableAt(line(3, 0).y + 1.0));
    EXPECT_TRUE(wrapper.isUnavailableAt(-1.0));
}

TEST_F(TextWrapper, TallInlineImageRaisesTheLine)
{
    wrapper.addParagraph(CString("a[IMG=is.button#Icon]b"));
    const STextLine& l = line(0, 0);
    ASSERT_EQ(l.glyphs.count(), 3);
    // The icon's 20 replaces the face's 11.9982; the larger height wins and they are not added.
    EXPECT_EQ(l.naturalHeight, 20.0);
    // Works out to 16 - 8.9982 = 7.0018: half of the icon's 20, plus half of the face's 12, less
    // the scaled ascent.
    EXPECT_DOUBLE_EQ(l.imageShiftY, 10.0 + 6.0 - 9.0 * 0.9998);
    EXPECT_FALSE(l.glyphs[1].isChar);
    EXPECT_EQ(l.glyphs[1].charIndex, 1u);
    // The icon's layer has an advance of 0, so its width of 10 is used instead. A separator, by
    // contrast, keeps an advance of 0.
    EXPECT_EQ(l.glyphs[1].advance, 10.0);
    // The image stands at the index of its opening bracket, 1, and the tag is 20 characters long,
    // so b is at 1 + 20 = 21.
    EXPECT_EQ(l.glyphs[2].charIndex, 21u);
}

TEST_F(TextWrapper, StackingWithSpacingAndModifierAtScaleTwo)
{
    // The scale is set directly on the field, so the wrap has to be invalidated by hand.
    wrapper.scaleWithoutOwner = 2.0;
    wrapper.invalidateWrap();
    wrapper.setLineHeightModifier(3.0);
    wrapper.setParagraphSpacing(10.0);
    wrapper.addParagraph(CString("a"));
    wrapper.addParagraph(CString("b"));
    wrapper.updateLayout();
    // 17.9964 + 6 = 23.9964. The modifier is scaled too, 3 * 2 = 6, giving 29.9964 and a slot of
    // 30. The line sits in the middle of the leftover 0.0036, so its y is 0.0018.
    const double natural = 9.0 * 2.0 * 0.9998 + 6.0;
    const STextLine& first = line(0, 0);
    EXPECT_EQ(first.height, 30.0); // ceil(natural + 6)
    EXPECT_DOUBLE_EQ(first.y, (30.0 - (natural + 6.0)) * 0.5);
    // The top of a paragraph is taken before its spacing, while the y of its line comes after it.
    // The scaled spacing of 20 therefore appears in the 50 below but not here. The total is 30 +
    // 20 + 30 = 80.
    EXPECT_EQ(wrapper.paragraphs[1]->top, 30.0);
    EXPECT_DOUBLE_EQ(line(1, 0).y, 50.0 + (30.0 - (natural + 6.0)) * 0.5);
    EXPECT_EQ(wrapper.textHeight, 80.0);
}

TEST_F(TextWrapper, VerticalCentringShiftsEveryLine)
{
    wrapper.setTopAligned(0);
    wrapper.setViewHeight(100.0);
    wrapper.addParagraph(CString("a"));
    wrapper.updateLayout();
    // The slot is 12 high, so (100 - 12) / 2 = 44. The index by y is keyed by that slot top and
    // not by the slightly lower y of the line itself.
    EXPECT_EQ(wrapper.paragraphs[0]->top, 44.0);
    EXPECT_EQ(wrapper.linesByY.begin()->first, 44.0);
}

TEST_F(TextWrapper, OnlyDirtyParagraphsWrapAgain)
{
    for (const char* text : {"one", "two", "three"})
        wrapper.addParagraph(CString(text));
    wrapper.updateLayout();
    const uint64_t before = wrapper.wrapCount;
    wrapper.setParagraphTextIfChanged(1, CString("TWO"));
    wrapper.setParagraphTextIfChanged(2, CString("three"));
    wrapper.updateLayout();
    // "TWO" differs from "two" and wraps once; setting "three" to the same text queues nothing.
    EXPECT_EQ(wrapper.wrapCount, before + 1);
    wrapper.setLayoutWidth(200.0);
    wrapper.updateLayout();
    // A new width affects the three paragraphs alike: 1 + 3 = 4.
    EXPECT_EQ(wrapper.wrapCount, before + 4);
}

TEST_F(TextWrapper, ChangeTolerance)
{
    // The second value is the next double after 1.0, so the two differ in memory and must still
    // count as equal.
    EXPECT_FALSE(qrvTextNumberChanged(1.0, 1.0 + 2e-16));
    EXPECT_TRUE(qrvTextNumberChanged(1.0, 1.0 + 1e-15));
    // Clears the dirty flag left by the setup; without this the check after the tiny change would
    // prove nothing.
    wrapper.updateLayout();
    // Near 100 neighbouring doubles are about 1.4e-14 apart, so this does store a different
    // number. That step is larger than the 1e-15 that counts as a change at 1.0, so the tolerance
    // grows with the size of the value.
    wrapper.setLayoutWidth(100.0 + 1e-14);
    EXPECT_FALSE(wrapper.isWrapDirty);
    wrapper.setLayoutWidth(101.0);
    EXPECT_TRUE(wrapper.isWrapDirty);
}

TEST_F(TextWrapper, FindLineAt)
{
    wrapper.addParagraph(CString("one"));
    // Called straight after addParagraph, so findLineAt has to bring the layout up to date itself.
    STextLine* only = wrapper.findLineAt(-50.0, false);
    EXPECT_EQ(only, &line(0, 0)); // a single line takes every y above its bottom
    EXPECT_EQ(wrapper.findLineAt(12.5, false), nullptr);
    wrapper.addParagraph(CString("two"));
    // With two lines the exception for a single line no longer holds. The slots cover 0 to 12 and
    // 12 to 24, and a y outside them finds nothing.
    EXPECT_EQ(wrapper.findLineAt(-1.0, false), nullptr);
    EXPECT_EQ(wrapper.findLineAt(0.5, false), &line(0, 0));
    EXPECT_EQ(wrapper.findLineAt(12.5, false), &line(1, 0));
    EXPECT_EQ(wrapper.findLineAt(24.5, false), nullptr);
}

TEST_F(TextWrapper, EmptyWrapperAndRemoval)
{
    wrapper.allowNoParagraphs = 1;
    wrapper.updateLayout();
    EXPECT_EQ(wrapper.paragraphCount(), 0);
    // An empty wrapper still reports the height of one line of text, 11.9982, here without
    // rounding up.
    EXPECT_DOUBLE_EQ(wrapper.textHeight, 9.0 * 0.9998 + 3.0);
    wrapper.allowNoParagraphs = 0;
    wrapper.updateLayout();
    // When an empty list is not allowed, the layout adds a paragraph itself. It takes index 0, so
    // "b" below starts at 1 and moves to 2 when "a" is inserted.
    EXPECT_EQ(wrapper.paragraphCount(), 1);

    // "b" is still queued when "a" is inserted before it: both must be wrapped.
    wrapper.addParagraph(CString("b"));
    wrapper.insertParagraph(1, CString("a"));
    wrapper.updateLayout();
    ASSERT_EQ(wrapper.paragraphs[2]->lines.count(), 1);
    EXPECT_EQ(wrapper.paragraphs[1]->text, "a");
    EXPECT_EQ(line(2, 0).paragraphIndex, 2);
    // Leaves paragraph 2 queued, then removes paragraph 0 so that the queued one becomes number 1.
    // Finding two glyphs there shows that the pending wrap followed the paragraph and not its old
    // index.
    wrapper.setParagraphText(2, CString("bb"));
    wrapper.removeParagraph(0);
    wrapper.updateLayout();
    EXPECT_EQ(wrapper.paragraphs[1]->lines[0]->glyphs.count(), 2);
    EXPECT_EQ(wrapper.paragraphs[0]->lines[0]->paragraphIndex, 0);
    EXPECT_EQ(wrapper.paragraphs[1]->lines[0]->paragraphIndex, 1);
}

TEST_F(TextWrapper, NullFontObjectIsAnError)
{
    CError* error = wrapper.setFontObject(nullptr);
    // Stops here when no error came back, since the text is read from it next. The expected
    // message includes its trailing newline.
    ASSERT_NE(error, nullptr);
    CString text;
    qrvTakeErrorText(error, text, false);
    EXPECT_EQ(text, "Font object is empty.\n");
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

/// Faces with uneven advances (some with a layer scale, some glyphs missing) for comparing the
/// plain-run path of the wrap with the general path on the same texts.
struct SUnevenFaces
{
    // The faces differ in ascent and in advances, which are mostly fractional, so a wrong face, a
    // missed scale or a different order of rounding shows up in the positions.
    SUnevenFaces()
    {
        for (int32_t s = 0; s < 5; ++s)
        {
            auto& face = faces[s];
            face = std::make_unique<CFont>();
            face->ascent = 9.0 + s;
            face->descent = 3.0;
            face->riseHeight = 12.0;
            for (int32_t c = 32; c < 127; ++c)
            {
                if (c == 'q' && s == 1) continue; // bold lacks q: the fallback glyph
                // For example, a is code 97 and 97 % 7 = 6, so in slot 0 it advances 4.3 + 3.3 =
                // 7.6, and in slot 3 another 0.6, 8.2.
                CImage* image = makeGlyphImage(6, 10, c == ' ' ? 3.5 + s : 4.3 + (c % 7) * 0.55 + s * 0.2);
                // Applies to codes divisible by 11, among them c, n, y and the comma, so scaled
                // and unscaled glyphs meet within ordinary words.
                if (c % 11 == 0) image->layers[0]->scale = 2.0;
                face->setImage(c, image);
            }
            face->setImage(164, makeGlyphImage(6, 10, 8.5));
        }
    }
    std::unique_ptr<CFont> faces[5];
};

CImage* gWideIcon = nullptr;

// Each text mixes in something that may interrupt a run of plain characters, or tests its edges:
// tags, control characters, missing glyphs, images, doubled or trailing blanks. The second test
// below edits entries by index and turns the first letter of entry 1 into a capital, so reordering
// this list means revisiting those steps.
const char* const kRunTexts[] = {
    "",
    "gain drive band split tone level ceiling release gain drive",
    "  leading  and doubled  blanks   ",
    "[B]bold[/B] [I]it[/I] [B][I]both[/I][/B] x[SUP]2[/SUP] [C1]one[/C1] [C2]two [C1]mix[/C2][/C1]",
    "unknown [FOO] tag, open [ bracket and [B]bold q[/B] without q",
    "control\x01\x02 chars\tskipped and a line\nbreak and[BR]tag break\n",
    "Latin-1 \xe9t\xe9 \xb5s 100\xb0 and 164 \xa4",
    "image [IMG=is.button#icon:Accent] inline [IMG=is.button#icon] twice [IMG=none#x] missing",
    "rule [IMG=is.button#HR:Action] after the rule text goes on",
    "[IMG=is.button#HR:Action]",
    "averyveryverylongwordthatdoesnotfitanywhere next to short ones",
    "trailing blank ",
};

CImage* unevenLookup(const CString& set, const CString& item)
{
    if (!(set == "is.button")) return nullptr;
    return item == "HR" ? gRule : gWideIcon;
}

// Lays out both wrappers and compares them value by value. Numbers are compared exactly, without a
// tolerance, because the two should reach identical results. An ASSERT failure leaves only this
// function; the calling test goes on with its next step.
void expectSameLayout(CTextWrapper& a, CTextWrapper& b)
{
    a.updateLayout();
    b.updateLayout();
    EXPECT_EQ(a.textHeight, b.textHeight);
    EXPECT_EQ(a.textWidth, b.textWidth);
    ASSERT_EQ(a.paragraphCount(), b.paragraphCount());
    for (int32_t p = 0; p < a.paragraphCount(); ++p)
    {
        const STextParagraph& pa = *a.paragraphs[p];
        const STextParagraph& pb = *b.paragraphs[p];
        ASSERT_EQ(pa.lines.count(), pb.lines.count()) << "paragraph " << p;
        EXPECT_EQ(pa.colorNames.count(), pb.colorNames.count());
        for (int32_t l = 0; l < pa.lines.count(); ++l)
        {
            const STextLine& la = *pa.lines[l];
            const STextLine& lb = *pb.lines[l];
            SCOPED_TRACE(testing::Message() << "paragraph " << p << " line " << l);
            EXPECT_EQ(la.firstChar, lb.firstChar);
            EXPECT_EQ(la.width, lb.width);
            EXPECT_EQ(la.x, lb.x);
            EXPECT_EQ(la.y, lb.y);
            EXPECT_EQ(la.height, lb.height);
            EXPECT_EQ(la.naturalHeight, lb.naturalHeight);
            EXPECT_EQ(la.imageShiftY, lb.imageShiftY);
            EXPECT_EQ(la.justifyExtra, lb.justifyExtra);
            // The links and the index by y reach the same lines.
            EXPECT_EQ(la.next != nullptr ? la.next->paragraphIndex : -1,
                      lb.next != nullptr ? lb.next->paragraphIndex : -1);
            EXPECT_EQ(la.next != nullptr ? la.next->firstChar : 0u,
                      lb.next != nullptr ? lb.next->firstChar : 0u);
            EXPECT_EQ(la.previous != nullptr ? la.previous->firstChar : 0u,
                      lb.previous != nullptr ? lb.previous->firstChar : 0u);
            // A line without height covers no y and cannot be found by one. Separators are
            // included in the lookup, since they are lines here as well.
            if (la.height > 0.0)
            {
                EXPECT_EQ(a.findLineAt(la.y, true), &la);
            }
            ASSERT_EQ(la.glyphs.count(), lb.glyphs.count());
            for (int32_t g = 0; g < la.glyphs.count(); ++g)
            {
                const STextGlyph& ga = la.glyphs[g];
                const STextGlyph& gb = lb.glyphs[g];
                // Compared by identity, so both wrappers must have been given the same face
                // objects and the same lookup.
                EXPECT_EQ(ga.image, gb.image) << g;
                EXPECT_EQ(ga.advance, gb.advance) << g;
                EXPECT_EQ(ga.shiftY, gb.shiftY) << g;
                EXPECT_EQ(ga.colorIndex, gb.colorIndex) << g;
                EXPECT_EQ(ga.colorNameIndex, gb.colorNameIndex) << g;
                EXPECT_EQ(ga.charIndex, gb.charIndex) << g;
                EXPECT_EQ(ga.useTextColor, gb.useTextColor) << g;
                EXPECT_EQ(ga.isChar, gb.isChar) << g;
                EXPECT_EQ(ga.isSeparator, gb.isSeparator) << g;
                EXPECT_EQ(ga.isSpace, gb.isSpace) << g;
            }
        }
    }
}

TEST(TextWrapperRuns, PlainRunsLayOutTheSameLinesAsTheGeneralPath)
{
    gRule = makeGlyphImage(40, 5, 0.0, 1);
    gWideIcon = makeGlyphImage(14, 20, 0.0);
    SUnevenFaces faces;
    CFont* const list[5] = {faces.faces[0].get(), faces.faces[1].get(), faces.faces[2].get(),
                            faces.faces[3].get(), faces.faces[4].get()};
    const auto& texts = kRunTexts;
    struct SSetting
    {
        double width;
        bool wrapped;
        uint32_t alignment;
        // The widths run from narrower than a single letter to wide enough for several words. The
        // last two settings leave wrapping off.
        double scale;
    } const settings[] = {
        {1.0, true, 1, 1.0},   {23.0, true, 3, 1.0},  {57.0, true, 0, 1.0},  {100.0, true, 2, 1.5},
        {131.0, true, 3, 2.0}, {300.0, true, 1, 1.0}, {80.0, false, 0, 1.0}, {80.0, false, 3, 1.5},
    };
    for (const SSetting& setting : settings)
    {
        SCOPED_TRACE(testing::Message() << "width " << setting.width << " wrapped " << setting.wrapped
                                        << " alignment " << setting.alignment << " scale " << setting.scale);
        CTextWrapper runs, general;
        // The only difference between the two wrappers; the rest is set alike in the loop below,
        // so a mismatch points to the choice of path.
        general.usePlainRuns = false;
        for (CTextWrapper* w : {&runs, &general})
        {
            w->setFonts(list);
            w->imageLookup = unevenLookup;
            w->scaleWithoutOwner = setting.scale;
            w->setTextWrapped(setting.wrapped);
            w->setTextAlignment(setting.alignment);
            w->setInnerBorders(2.0, 3.0, 0.0, 0.0);
            w->setLayoutWidth(setting.width);
            for (const char* text : texts)
                w->addParagraph(CString(text));
            // 32-bit text: the general path throughout, the same either way.
            CString wide("wide ");
            qrvStringAppendCodePoint(wide, 0x263A);
            qrvStringAppendC(wide, " text and more words");
            w->addParagraph(wide);
        }
        expectSameLayout(runs, general);
        // The active paragraph's prefix and a masked text are composed copies.
        runs.activeParagraphPrefix = general.activeParagraphPrefix = CString("> ");
        // No invalidateWrap is needed here: changing the active paragraph has to bring the prefix
        // into the wrap by itself. Masking below is a plain field and does need it.
        runs.setActiveParagraph(1);
        general.setActiveParagraph(1);
        expectSameLayout(runs, general);
        runs.isPassword = general.isPassword = 1;
        runs.invalidateWrap();
        general.invalidateWrap();
        expectSameLayout(runs, general);
    }
    // The wrappers lived inside the loop body and are gone by now, so no line refers to these
    // images any more.
    qrvDelete(gRule);
    qrvDelete(gWideIcon);
}

/// A wrapper kept through a series of changes, each followed by a layout and then a new width,
/// lays out the same lines as a wrapper made afresh in the state that the changes left.
TEST(TextWrapperRuns, ANewWidthAfterChangesGivesTheLinesOfAFreshWrap)
{
    gRule = makeGlyphImage(40, 5, 0.0, 1);
    gWideIcon = makeGlyphImage(14, 20, 0.0);
    // Declared before the wrappers, so both sets of faces outlast them. The second set is used
    // once the faces are exchanged.
    SUnevenFaces faces, otherFaces;
    // A plain record of what the kept wrapper should now hold, from which the fresh wrappers are
    // built. Each change has to update the wrapper and this record together, or the comparison
    // fails for the wrong reason.
    struct SState
    {
        std::vector<std::string> texts;
        CFont* fonts[5] = {};
        double scale = 1.0;
        double modifier = 0.0;
        int32_t active = -1;
        bool wrapped = true;
    } state;
    for (const char* text : kRunTexts)
        state.texts.emplace_back(text);
    for (int32_t s = 0; s < 5; ++s)
        state.fonts[s] = faces.faces[s].get();
    // Shared by the kept and the fresh wrappers. The active paragraph is not set here, because no
    // paragraphs exist yet; the fresh ones receive it after their texts.
    const auto configure = [](CTextWrapper& w, const SState& st, double width)
    {
        w.setFonts(st.fonts);
        w.imageLookup = unevenLookup;
        w.scaleWithoutOwner = st.scale;
        w.setTextWrapped(st.wrapped);
        w.setTextAlignment(3);
        w.setInnerBorders(2.0, 3.0, 0.0, 0.0);
        w.setLineHeightModifier(st.modifier);
        w.activeParagraphPrefix = CString("> ");
        w.setLayoutWidth(width);
    };
    CTextWrapper kept;
    configure(kept, state, 57.0);
    for (const std::string& text : state.texts)
        kept.addParagraph(CString(text.c_str()));
    // Lays out once before the first change, so that the changes meet finished lines and not a
    // wrapper that still has everything to wrap.
    kept.updateLayout();

    struct SChange
    {
        const char* what;
        void (*apply)(CTextWrapper&, SState&, SUnevenFaces&);
        /// false when the change is seen only at the next wrap of everything (a scale set directly).
        bool seenAtOnce = true;
    } const changes[] = {
        {"a letter changed",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             // The length stays the same and only the measure changes: in the regular face g
             // advances 7.65 and G 5.45. Anything remembered by length alone would be out of date.
             st.texts[1][0] = 'G';
             w.setParagraphText(1, CString(st.texts[1].c_str()));
         }},
        {"texts set",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             for (const int32_t i : {1, 3, 4})
             {
                 st.texts[size_t(i)] = st.texts[size_t(i)] + " [B]and a bold tail[/B] added";
                 w.setParagraphText(i, CString(st.texts[size_t(i)].c_str()));
             }
         }},
        {"paragraphs inserted and removed",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             // The text to remove is counted after the insertion, so index 5 is the former entry
             // 4. The number of paragraphs ends where it started.
             st.texts.insert(st.texts.begin() + 2, "a new [I]second[/I] paragraph of words");
             w.insertParagraph(2, CString(st.texts[2].c_str()));
             st.texts.erase(st.texts.begin() + 5);
             w.removeParagraph(5);
         }},
        {"active paragraph",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             st.active = 1;
             w.setActiveParagraph(1);
         }},
        {"other faces",
         [](CTextWrapper& w, SState& st, SUnevenFaces& other)
         {
             // Reversed, so most slots change their metrics. Slot 2 gets equal metrics in new
             // objects, where only the comparison of image pointers can reveal a stale glyph.
             for (int32_t s = 0; s < 5; ++s)
                 st.fonts[s] = other.faces[4 - s].get();
             w.setFonts(st.fonts);
         }},
        {"line height modifier",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             st.modifier = 3.0;
             w.setLineHeightModifier(3.0);
         }},
        {"scale",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             st.scale = 1.5;
             // Set on the field without invalidating, so nothing is noticed until the new width
             // wraps everything again. The first comparison is skipped for this change.
             w.scaleWithoutOwner = 1.5;
         },
         false},
        {"unwrapped and wrapped again",
         [](CTextWrapper& w, SState& st, SUnevenFaces&)
         {
             w.setTextWrapped(false);
             // Lays out while unwrapped, so the single long lines really exist before wrapping
             // returns and must not survive it.
             w.updateLayout();
             st.wrapped = true;
             w.setTextWrapped(true);
         }},
    };
    // Used in turn, and no two in succession are equal, so each call to setLayoutWidth is a real
    // change.
    const double widths[] = {131.0, 23.0, 300.0, 80.0};
    double width = 57.0;
    int32_t step = 0;
    // The changes build on one another: the wrapper and the record are never reset, so the order
    // of the table matters.
    for (const SChange& change : changes)
    {
        SCOPED_TRACE(change.what);
        change.apply(kept, state, otherFaces);
        // First as the change leaves it (edited paragraphs alone wrap again), then at a new width.
        for (const bool widthChanged : {false, true})
        {
            SCOPED_TRACE(widthChanged ? "new width" : "changed");
            if (!widthChanged && !change.seenAtOnce) continue;
            if (widthChanged)
            {
                width = widths[step++ % 4];
                kept.setLayoutWidth(width);
            }
            kept.updateLayout();
            // The kept wrapper is compared with a fresh one from each path, so a mistake shared by
            // the kept wrapper and the plain-run path still shows.
            for (const bool plainRuns : {true, false})
            {
                CTextWrapper fresh;
                fresh.usePlainRuns = plainRuns;
                configure(fresh, state, width);
                for (const std::string& text : state.texts)
                    fresh.addParagraph(CString(text.c_str()));
                fresh.setActiveParagraph(state.active);
                expectSameLayout(kept, fresh);
            }
        }
    }
    qrvDelete(gRule);
    qrvDelete(gWideIcon);
}

} // namespace
} // namespace qrvtest
