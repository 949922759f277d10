// The text view's layout, scrolling and drawing: compact size, scroll ratios, scrolling a paragraph
// into sight, colour choice, the prepared glyph positions and the layout dump, on the synthetic font.
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "TextViewTestSupport.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

std::vector<std::string> dump(CTextView* v)
{
    CStringList lines;
    v->textWrapper->printLayout(lines);
    std::vector<std::string> out;
    for (const CString* line : lines)
        out.push_back(utf8(*line));
    return out;
}

std::string paragraphs(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "<ui:textview-p content=\"p" + std::to_string(i) + "\"/>";
    return out;
}

} // namespace

class TextViewScroll : public TextViewTreeTest
{
protected:
    /// A scrollable, read-only text view of 100 x 100 inside a root view.
    CTextView* loadScrolling(const std::string& children)
    {
        EXPECT_EQ(loadViews("<ui:view name=\"win\" is-root-view=\"true\" width=\"100\" height=\"100\">"
                            "<ui:textview name=\"main\" width=\"100\" height=\"100\" is-scrollable=\"true\" "
                            "is-read-only=\"true\" font-name=\"testfont\">" +
                            children + "</ui:textview></ui:view>"),
                  "");
        return view<CTextView>("win.main");
    }
};

TEST_F(TextViewTreeTest, CompactSizeLeavesRoomForTheCaret)
{
    const struct
    {
        const char* attrs;
        double width;
    } cases[] = {
        {"title=\"ab\"", 18.0},                        // editable: text + 2
        {"title=\"ab\" is-read-only=\"true\"", 16.0},  // read-only: text alone
        {"title=\"a b\" is-read-only=\"true\"", 20.0}, // a blank advances 4
    };
    for (const auto& c : cases)
    {
        CTextView* v = loadText(std::string(c.attrs) + " text-alignment=\"left\"");
        ASSERT_NE(v, nullptr) << c.attrs;
        ASSERT_EQ(v->updateCompactSize(), nullptr);
        EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-width"), c.width) << c.attrs;
        EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-height"), 12.0) << c.attrs; // ceil(9 x 0.9998 + 3)
        root->findChild(CString("main"))->destroy();
    }
}

TEST_F(TextViewScroll, RatiosAndOffsets)
{
    // 25 one-line paragraphs of 12 px: 300 px of text in a view of 100.
    CTextView* v = loadScrolling(paragraphs(25));
    ASSERT_NE(v, nullptr);
    ASSERT_NEAR(v->visibleTextHeight(), 100.0, 1e-9);
    ASSERT_EQ(v->updateScrollState(), nullptr);
    EXPECT_NEAR(v->getAttrDouble("ratio-y"), 1.0 / 3.0, 1e-9);
    ASSERT_EQ(setAttrText(v, "offset-y", "0.9"), nullptr);
    ASSERT_EQ(v->updateScrollState(), nullptr);
    EXPECT_NEAR(v->getAttrDouble("offset-y"), 2.0 / 3.0, 1e-9);

    // Past the last paragraph: the end of the text.
    ASSERT_EQ(setAttrText(v, "offset-y", "0"), nullptr);
    v->scrollTargetParagraph = 40;
    ASSERT_EQ(v->scrollToParagraph(0.0), nullptr);
    EXPECT_NEAR(v->getAttrDouble("offset-y"), 2.0 / 3.0, 1e-9);
    // Paragraph 12 (top 144, next 156) to the middle: (150 - 50) / 300.
    v->scrollTargetParagraph = 12;
    ASSERT_EQ(v->scrollToParagraph(0.0), nullptr);
    EXPECT_NEAR(v->getAttrDouble("offset-y"), 1.0 / 3.0, 1e-9);
    // The first paragraph with onlyBelowTop stays where it is.
    v->scrollTargetParagraph = 0;
    ASSERT_EQ(v->scrollToParagraph(1.0), nullptr);
    EXPECT_NEAR(v->getAttrDouble("offset-y"), 1.0 / 3.0, 1e-9);

    // Nearly all of the text in sight reads as all of it.
    root->findChild(CString("win"))->destroy();
    v = loadScrolling(paragraphs(1));
    ASSERT_EQ(v->updateScrollState(), nullptr);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("ratio-y"), 1.0);
}

TEST_F(TextViewScroll, AnEmptyTextStaysAtTheTop)
{
    // No font: the text has no height at all.
    ASSERT_EQ(
        loadViews("<ui:view name=\"win\" is-root-view=\"true\" width=\"50\" height=\"50\">"
                  "<ui:textview name=\"main\" width=\"50\" height=\"50\" is-scrollable=\"true\"/></ui:view>"),
        "");
    CTextView* v = view<CTextView>("win.main");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->textWrapper->textHeight, 0.0);
    v->scrollTargetParagraph = 0;
    ASSERT_EQ(v->scrollToParagraph(0.0), nullptr);
    EXPECT_EQ(v->getAttrDouble("offset-y"), 0.0);
}

TEST_F(TextViewTreeTest, PendingHoverAtTheOriginIsNone)
{
    CTextView* v = loadText("is-paragraph-hoverable=\"true\" is-read-only=\"true\" text-alignment=\"left\"",
                            paragraphs(3));
    ASSERT_NE(v, nullptr);
    v->pendingHoverX = 0.0;
    v->pendingHoverY = 0.0;
    v->prepareDraw();
    EXPECT_EQ(v->textWrapper->hoverParagraph, -1);
    v->pendingHoverX = 5.0;
    v->pendingHoverY = 14.0; // the second line
    v->prepareDraw();
    EXPECT_EQ(v->textWrapper->hoverParagraph, 1);
    EXPECT_EQ(v->pendingHoverX, 0.0);
    EXPECT_EQ(v->pendingHoverY, 0.0);
}

TEST_F(TextViewTreeTest, PreparedGlyphsAtHandWorkedPositions)
{
    CTextView* v = loadText("title=\"ab c\" is-read-only=\"true\" text-alignment=\"left\"");
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->prepareDraw());
    ASSERT_EQ(v->lineDraws.count(), 1);
    const STextLineDraw& line = *v->lineDraws[0];
    ASSERT_EQ(line.glyphDraws.count(), 4);
    // Letters 8, blank 4; every glyph sits on the line's baseline row.
    const int32_t xs[] = {0, 8, 16, 20};
    for (int32_t g = 0; g < 4; ++g)
    {
        EXPECT_EQ(line.glyphDraws[g]->px, xs[g]) << g;
        EXPECT_EQ(line.glyphDraws[g]->py, line.glyphDraws[0]->py) << g;
        EXPECT_EQ(line.glyphDraws[g]->layerCount, 1) << g;
    }
    EXPECT_DOUBLE_EQ(line.glyphDraws[3]->right, 28.0);
}

TEST_F(TextViewTreeTest, GlyphColours)
{
    // Slot names are looked up after the table's colour name ("Panel").
    palette->add("PanelText", 1, 1, 1);
    palette->add("PanelOne", 2, 2, 2);
    palette->add("PanelSel", 3, 3, 3);
    palette->add("PanelSelText", 4, 4, 4);
    CTextView* v =
        loadText("is-read-only=\"true\" text-alignment=\"left\" text-color=\"Text\" text-color1=\"One\" "
                 "paragraph-select-color=\"Sel\" paragraph-select-text-color=\"SelText\" "
                 "paragraph-hover-color=\"Sel\" is-paragraph-selectable=\"true\" "
                 "selected-paragraph=\"1\"",
                 "<ui:textview-p content=\"a[C1]b\"/><ui:textview-p content=\"c[C1]d\"/>");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->textWrapper->selectedParagraph, 1);
    v->prepareColorStates();
    ASSERT_TRUE(v->prepareDraw());
    ASSERT_EQ(v->lineDraws.count(), 2);
    auto rampOf = [&](int32_t line, int32_t glyph)
    {
        const SLayerDraw* d = v->lineDraws[line]->glyphDraws[glyph]->layers[0];
        return d != nullptr ? d->pendingColor : nullptr;
    };
    EXPECT_EQ(rampOf(0, 0), palette->color("PanelText"));
    EXPECT_EQ(rampOf(0, 1), palette->color("PanelOne"));
    // The selected paragraph's text colour beats the markup colours.
    EXPECT_EQ(rampOf(1, 0), palette->color("PanelSelText"));
    EXPECT_EQ(rampOf(1, 1), palette->color("PanelSelText"));

    // An image with its own colour name keeps it, with "[n]" for layers of kind n.
    static CImage* icon = nullptr;
    icon = makeTextImage(6, 6, 0.0, 3);
    v->textWrapper->imageLookup = [](const CString&, const CString&) { return icon; };
    v->textWrapper->setParagraphText(0, CString("[IMG=set#x:Action]"));
    palette->add("Action", 5, 5, 5);
    palette->add("Action[2]", 6, 6, 6);
    palette->lookups.clear();
    ASSERT_TRUE(v->prepareDraw());
    EXPECT_EQ(palette->lookups, (std::vector<std::string>{"Action", "Action[1]", "Action[2]"}));
    EXPECT_EQ(rampOf(0, 0), palette->color("Action"));
    EXPECT_EQ(v->lineDraws[0]->glyphDraws[0]->layers[2]->pendingColor, palette->color("Action[2]"));
    v->textWrapper->setParagraphText(0, CString("a"));
    v->prepareDraw();
    qrvDelete(icon);
}

// Glyph records stay from frame to frame: each change of what a glyph shows must prepare it again.
TEST_F(TextViewTreeTest, KeptGlyphRecordsFollowColourTextAndOpacity)
{
    palette->add("PanelText", 1, 1, 1);
    palette->add("PanelOther", 7, 7, 7);
    // Drawable (run-length) glyphs for "a" and "b".
    auto glyph = [](uint8_t tone)
    {
        CImage* image = qrvNew<CImage>();
        auto* layer = qrvNew<CImageLayer>();
        std::vector<uint8_t> px(6 * 10, tone);
        CImageLayerData::setup(*layer, 0, 6, 10, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, 1.0, kTextLetter);
        CImageLayerData::encode(*layer, px.data(), 8);
        image->layers.add(layer);
        return image;
    };
    font->getFace(kFontStyleRegular)->setImage('a', glyph(100));
    font->getFace(kFontStyleRegular)->setImage('b', glyph(200));
    CTextView* v = loadText("is-read-only=\"true\" text-alignment=\"left\" text-color=\"Text\"",
                            "<ui:textview-p content=\"ab\"/>");
    ASSERT_NE(v, nullptr);
    auto frame = [&]
    {
        v->prepareColorStates();
        EXPECT_TRUE(v->prepareDraw());
        shared->prepare(0);
    };
    auto record = [&](int32_t glyph) -> const SLayerDraw*
    {
        if (v->lineDraws.count() < 1 || v->lineDraws[0]->glyphDraws.count() <= glyph) return nullptr;
        return v->lineDraws[0]->glyphDraws[glyph]->layers[0];
    };
    // The first frame scales the glyphs; from the second on the records are the view's own.
    frame();
    frame();
    ASSERT_NE(record(1), nullptr);
    EXPECT_EQ(record(0), &v->lineDraws[0]->glyphDraws[0]->kept[0].record);
    EXPECT_EQ(record(0)->colorTable, palette->color("PanelText")->table());
    const CImageLayerData* a = record(0)->layer;
    const CImageLayerData* b = record(1)->layer;
    ASSERT_NE(a, b);
    const int32_t opacity = record(0)->opacity;

    ASSERT_EQ(setAttrText(v, "text-color", "Other"), nullptr);
    frame();
    EXPECT_EQ(record(0)->colorTable, palette->color("PanelOther")->table());

    v->textWrapper->setParagraphText(0, CString("ba"));
    frame();
    ASSERT_NE(record(1), nullptr);
    EXPECT_EQ(record(0)->layer, b);
    EXPECT_EQ(record(1)->layer, a);

    const_cast<CColor*>(palette->color("PanelOther"))->opacity = 0.5;
    frame();
    EXPECT_LT(record(0)->opacity, opacity);
}

TEST_F(TextViewTreeTest, LayoutDump)
{
    CTextView* v = loadText("is-read-only=\"true\" text-alignment=\"left\" paragraph-spacing=\"2\"",
                            "<ui:textview-p content=\"ab\"/><ui:textview-p content=\"c\"/>");
    ASSERT_NE(v, nullptr);
    const std::vector<std::string> lines = dump(v);
    const std::vector<std::string> expected = {
        "FontAscent 9.00",
        "FontDescent 3.00",
        "FontHeight 12.00",
        "LineHeightModifier 0.00 (original 0.00, winscale 1.00)",
        "TextSize 16.00 x 26.00",
        "AvailableHeight 60.00",
        "AlignOffsetY 0.00",
        "Paragraph[0].StartY 0.00",
        "Paragraph[0].Line[0].StartY 0.00",
        "Paragraph[0].Line[0].Height 12.00",
        "Paragraph[0].Line[0].Char[0].ShiftY 9.00",
        "Paragraph[0].Line[0].Char[1].ShiftY 9.00",
        "Paragraph[1].StartY 12.00",
        "Paragraph[1].Line[0].StartY 14.00",
        "Paragraph[1].Line[0].Height 12.00",
        "Paragraph[1].Line[0].Char[0].ShiftY 9.00",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TextViewTreeTest, SubListArrowsAndTheRemoveGlyph)
{
    ASSERT_EQ(loadViews("<test:dynlist name=\"items\" items=\"One|Two|Three\" sub-list-item=\"2\"/>"), "");
    CTextView* v = loadText(
        "text-source=\"items\" dynamic-list-parent-id=\"-1\" is-read-only=\"true\" "
        "text-alignment=\"left\" is-paragraph-hoverable=\"true\" disabled-paragraph-opacity=\"0.5\"");
    ASSERT_NE(v, nullptr);
    CImage* arrow = makeTextImage(6, 4, 0.0);
    CImage* glyph = makeTextImage(10, 8, 0.0);
    v->subListGlyph = arrow->layers[0];
    v->removeGlyph = glyph;

    // Nothing hovered: no remove glyph; the second item opens a sub-list.
    ASSERT_TRUE(v->prepareDraw());
    ASSERT_EQ(v->lineDraws.count(), 3);
    EXPECT_EQ(v->removeGlyphRect[2], 0);
    EXPECT_EQ(v->lineDraws[0]->hasSubList, 0);
    ASSERT_EQ(v->lineDraws[1]->hasSubList, 1);
    EXPECT_EQ(v->lineDraws[1]->subListX, 100 - 6);
    EXPECT_EQ(v->lineDraws[1]->subListY, 12 + 4); // (12 - 4) / 2 below the line's top

    // The pointer on the second line: the glyph sits 4 px from the right edge, centred in the row.
    v->pendingHoverX = 20.0;
    v->pendingHoverY = 18.0;
    ASSERT_TRUE(v->prepareDraw());
    ASSERT_EQ(v->textWrapper->hoverParagraph, 1);
    EXPECT_EQ(v->removeGlyphRect[0], 100 - 10 - 4);
    EXPECT_EQ(v->removeGlyphRect[1], 12 + 2);
    EXPECT_EQ(v->removeGlyphRect[2], 10);
    EXPECT_EQ(v->removeGlyphRect[3], 8);
    EXPECT_NE(v->removeGlyphLayer, nullptr);

    // A hover index past the paragraphs hides it again.
    v->textWrapper->hoverParagraph = 7;
    v->prepareRemoveGlyph(false);
    EXPECT_EQ(v->textWrapper->hoverParagraph, -1);
    EXPECT_EQ(v->removeGlyphRect[2], 0);

    v->subListGlyph = nullptr;
    v->removeGlyph = nullptr;
    v->prepareDraw();
    qrvDelete(arrow);
    qrvDelete(glyph);
}

TEST_F(TextViewTreeTest, CaptionTextAndShadowTakeTheirSlotColours)
{
    palette->add("PanelInk", 1, 2, 3);
    palette->add("PanelHalo", 4, 5, 6);
    ASSERT_EQ(loadViews("<ui:caption name=\"cap\" is-root-view=\"true\" width=\"60\" height=\"20\" "
                        "font-name=\"testfont\" text-color=\"Ink\" shadow-color=\"Halo\" title=\"a\"/>"),
              "");
    auto* caption = view<CCaption>("cap");
    ASSERT_NE(caption, nullptr);
    caption->prepareColorStates();
    ASSERT_TRUE(caption->prepareDraw());
    // Four offsets and one diagonal step at scale 1 in the shadow colour, then the text.
    const auto& draws = caption->layout.glyphDraws;
    ASSERT_EQ(draws.count(), 6);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(draws[i].layer->pendingColor, palette->color("PanelHalo")) << i;
    EXPECT_EQ(draws[5].layer->pendingColor, palette->color("PanelInk"));
}

TEST(TextLineIndex, FindsTheFirstKeyAboveLikeASortedSearch)
{
    // Uneven steps, a long gap and a run of equal spacing, so that the starting guess is often wrong.
    std::vector<double> keys = {-5.0, 0.0, 0.5, 1.0, 12.0, 13.0, 14.0, 200.0, 201.0, 202.0};
    for (int i = 0; i < 30; ++i)
        keys.push_back(300.0 + 12.0 * i);
    CTextLineIndex index;
    for (double k : keys)
        index.append(k, nullptr);
    index.append(keys.back(), nullptr); // an equal key replaces, it does not add
    ASSERT_EQ(index.size(), keys.size());
    for (double y = -10.0; y < 700.0; y += 0.25)
    {
        const size_t expected = size_t(std::upper_bound(keys.begin(), keys.end(), y) - keys.begin());
        EXPECT_EQ(size_t(index.upper_bound(y) - index.begin()), expected) << y;
    }
}
