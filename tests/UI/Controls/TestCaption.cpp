// The caption record: reading glyphs and image tags, measuring, and placing text and shadow.
#include <gtest/gtest.h>

#include <memory>

#include "Core/CMemPool.h"
#include "Other/CFont.h"
#include "UI/Controls/CCaption.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

// Builds captions from hand-made one-layer glyph images, then checks which layers a text yields,
// how large it measures and where each glyph and shadow copy lands. The fixture hands the layout a
// face and a lookup callback; the callback gets no context argument, so the icon it returns sits
// in a global that SetUp fills and TearDown frees. Placement reads textWidth and textHeight, so
// measure has to run before prepareDraw.
CImage* makeImage(int32_t width, int32_t height, double advance)
{
    CImage* image = qrvNew<CImage>();
    CImageLayer* layer = image->layers.addNew();
    layer->width = width;
    layer->height = height;
    layer->advance = advance;
    return image;
}

CImage* gIcon = nullptr;

// Ignores the item name, so the tests may write anything after "#"; a set other than these two
// yields null.
CImage* lookup(const CString& set, const CString&)
{
    return set == "set" || set == "is.button" ? gIcon : nullptr;
}

/// Letters advance 7.6 (7 inside, 8 at the end), blanks 4; ascent 9, descent 3.
class Caption : public ::testing::Test
{
protected:
    void SetUp() override
    {
        face = std::make_unique<CFont>();
        face->ascent = 9.0;
        face->descent = 3.0;
        // Only codes 32 to 126 get an image, and glyph() dereferences its entry unchecked, so
        // texts here must stay within that range.
        for (int32_t c = 32; c < 127; ++c)
            face->setImage(c, makeImage(6, 10, c == ' ' ? 4.0 : 7.6));
        // The advance is 0 on purpose: Measure expects 11 for this image, which shows that an
        // image tag takes up its layer's width.
        gIcon = makeImage(11, 16, 0.0);
        layout.faceOverride = face.get();
        layout.imageLookup = lookup;
    }
    void TearDown() override { qrvDelete(gIcon); }

    /// The glyph layers read from the text and their colour names.
    std::vector<std::pair<const CImageLayer*, std::string>> read(const char* text)
    {
        layout.text = CString(text);
        std::vector<std::pair<const CImageLayer*, std::string>> out;
        // A tag yields at most one entry because layoutLine moves pos across it; a null layer adds
        // nothing.
        for (int32_t pos = 0; pos < layout.text.length(); ++pos)
        {
            CString color;
            if (const CImageLayer* layer = layout.layoutLine(face.get(), pos, color))
                out.emplace_back(layer, qrvStringToUtf8(color));
        }
        return out;
    }
    const CImageLayer* glyph(char c) { return face->images[int32_t(c)]->layers[0]; }

    std::unique_ptr<CFont> face;
    CCaptionLayout layout;
};

TEST_F(Caption, ReadsGlyphsAndImageTags)
{
    // Five glyphs for "Gain " and then the tag, hence index 5. Without a ":name" part the colour
    // is "Text".
    auto gain = read("Gain [IMG=is.button#HR]");
    ASSERT_EQ(gain.size(), 6u);
    EXPECT_EQ(gain[5].first, gIcon->layers[0]);
    EXPECT_EQ(gain[5].second, "Text");
    auto action = read("[IMG=set#item:Action]");
    ASSERT_EQ(action.size(), 1u);
    EXPECT_EQ(action[0].second, "Action");
}

TEST_F(Caption, BrokenTagsAreDropped)
{
    auto dropped = read("A [B] b");
    ASSERT_EQ(dropped.size(), 4u); // "A  b": both blanks kept
    EXPECT_EQ(dropped[0].first, glyph('A'));
    EXPECT_EQ(dropped[1].first, glyph(' '));
    EXPECT_EQ(dropped[2].first, glyph(' '));
    EXPECT_EQ(dropped[3].first, glyph('b'));
    auto noHash = read("A [IMG=set]");
    ASSERT_EQ(noHash.size(), 2u);
    EXPECT_EQ(noHash[1].first, glyph(' '));
    EXPECT_EQ(read("A [IMG=set#x").size(), 2u); // no closing bracket: the rest is dropped
}

TEST_F(Caption, Measure)
{
    double width = 0.0, height = 0.0;
    layout.text = CString("ab");
    layout.measure(width, height, true);
    // Inner glyphs advance by 7.6 cut to 7. With true the last one keeps its fraction; with false
    // it is rounded up, giving 7 + 8 = 15.
    EXPECT_DOUBLE_EQ(width, 7.0 + 7.6);
    EXPECT_EQ(height, 12.0);
    layout.measure(width, height, false);
    EXPECT_EQ(width, 15.0);
    layout.text = CString("a[IMG=set#x]");
    layout.measure(width, height, false);
    EXPECT_EQ(width, 7.0 + 11.0);
    EXPECT_EQ(height, 16.0); // the image is taller than the font
    // An empty text has no height either, not the font's 12.
    layout.text = CString();
    layout.measure(width, height, false);
    EXPECT_EQ(width, 0.0);
    EXPECT_EQ(height, 0.0);
}

TEST_F(Caption, PlacesTextAndShadow)
{
    layout.text = CString("ab");
    layout.areaX = 10.0;
    layout.areaY = 20.0;
    layout.areaWidth = 100.0;
    layout.areaHeight = 30.0;
    layout.alignH = 1;
    layout.alignV = 0;
    layout.measure(layout.textWidth, layout.textHeight, false);
    ASSERT_TRUE(layout.prepareDraw());
    ASSERT_EQ(layout.glyphDraws.count(), 2);
    // Right: 10 + 100 - 15; centred: 20 + (30 - 12) / 2 + 9 + 0 (the box fills the text height).
    EXPECT_EQ(layout.glyphDraws[0].x, 95);
    // One inner advance of 7 after the first glyph: 95 + 7.
    EXPECT_EQ(layout.glyphDraws[1].x, 102);
    EXPECT_EQ(layout.glyphDraws[0].y, 38);

    layout.shadowColorIndex = 1;
    layout.windowScale = 2.0;
    layout.measure(layout.textWidth, layout.textHeight, false);
    ASSERT_TRUE(layout.prepareDraw());
    ASSERT_EQ(layout.glyphDraws.count(), 2 * 7); // four neighbours, two diagonals, the text
    // Each pass adds both glyphs, so pass n starts at index 2n; the text is pass 6 and comes last,
    // on top of its shadows.
    const int32_t textX = layout.glyphDraws[12].x;
    const int32_t textY = layout.glyphDraws[12].y;
    EXPECT_EQ(layout.glyphDraws[0].x, textX - 1);
    EXPECT_EQ(layout.glyphDraws[2].y, textY - 1);
    EXPECT_EQ(layout.glyphDraws[8].x, textX + 1);  // 0.75 px
    EXPECT_EQ(layout.glyphDraws[10].x, textX + 2); // 1.5 px
    // With neither a font nor an override there is nothing to place, and prepareDraw reports
    // false.
    layout.font = nullptr;
    layout.faceOverride = nullptr;
    EXPECT_FALSE(layout.prepareDraw());
}

} // namespace
} // namespace qrvtest
