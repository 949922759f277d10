// The generated fonts and image sets as the module embeds them, checked against the tables of the
// resource objects and fonts (typed here on their own, not shared with the generator).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CResources.h"
#include "GraphicsTestSupport.h"
#include "Other/CFont.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
// Both ends belong to the range: {"Arrow", 32, 32} is a single image and {"VSlider", 100, 105}
// holds six.
struct SRangeRow
{
    const char* name;
    int32_t first, last;
};

// Expected shape of one image set. The box is in units, two layer pixels each, and is taken from
// the first layer of the lowest image; format is the number of bytes per pixel.
struct SSetRow
{
    const char* file;
    // Counts only the slots that hold an image. Slots may be empty in between, so this can be far
    // less than the span: button.is has 60 images between 1 and 214.
    int32_t images, lowest, highest;
    double boxW, boxH;
    int32_t format;
    std::vector<SRangeRow> ranges;
};

// The single unnamed range 1 to 8 that the sets made of eight frame pieces share.
std::vector<SRangeRow> frame8()
{
    return {{"", 1, 8}};
}

// The rows are built on the first call and live until the program ends, so callers may keep the
// reference. Ranges may overlap, as "Pushed" and "Active" do on image 3 of buttonab.is, and may
// cover empty slots: groupcaption.is names 1 to 8 but its lowest image is 4. A set may also have
// no range, as texture.is shows.
const std::vector<SSetRow>& setTable()
{
    static const std::vector<SSetRow> rows = {
        {"button.is",
         60,
         1,
         214,
         240,
         20,
         2,
         {{"", 1, 8},
          {"Pushed", 11, 18},
          {"Active", 21, 28},
          {"Lamp", 30, 30},
          {"LampOff", 31, 31},
          {"Arrow", 32, 32},
          {"ArrowSm", 33, 33},
          {"ArrowUp", 34, 34},
          {"ArrowUpDn", 35, 35},
          {"ArrowRight", 36, 36},
          {"ArrowLeft", 37, 37},
          {"DblArrowUp", 38, 38},
          {"ArrowLR", 39, 39},
          {"IconLMB", 40, 40},
          {"IconLMBD", 41, 41},
          {"IconRMB", 42, 42},
          {"IconRMBD", 43, 43},
          {"IconWheel", 44, 44},
          {"IconCTRL", 50, 50},
          {"IconCMD", 51, 51},
          {"HR", 60, 60},
          {"DynListArrow", 70, 70},
          {"DynListCircle", 71, 71},
          {"Color", 80, 80},
          {"ListArrow", 100, 100},
          {"GlyphUndo", 200, 200},
          {"GlyphRedo", 201, 201},
          {"GlyphPower", 202, 202},
          {"GlyphOptions", 203, 203},
          {"GlyphWindow", 204, 204},
          {"GlyphClose", 205, 205},
          {"GlyphSettings", 206, 206},
          {"GlyphBypass", 207, 207},
          {"GlyphArrowLeft", 208, 208},
          {"GlyphArrowRight", 209, 209},
          {"GlyphArrowDown", 210, 210},
          {"GlyphDblArrowDown", 211, 211},
          {"GlyphCloseSm", 212, 212},
          {"GlyphPolarity", 214, 214}}},
        {"buttonab.is", 3, 1, 3, 36.5, 24, 2, {{"", 1, 1}, {"B", 2, 2}, {"Pushed", 3, 3}, {"Active", 3, 3}}},
        {"checkbox.is", 3, 1, 3, 24, 24, 2, {{"", 1, 1}, {"Active", 1, 1}, {"Tick", 2, 2}, {"Pushed", 3, 3}}},
        {"colorpicker.is",
         5,
         1,
         5,
         256,
         20,
         4,
         {{"GradWhite", 1, 1},
          {"GradBlack", 2, 2},
          {"Spectrum", 3, 3},
          {"SpectrumSelector", 4, 4},
          {"GradSelector", 5, 5}}},
        {"csurface.is", 44, 0, 509, 20, 20, 2, {{"VSlider", 100, 105}, {"HSlider", 200, 205}}},
        {"csurfacebg2.is", 8, 1, 8, 120, 40, 2, frame8()},
        {"csurfacebg2b.is", 12, 1, 18, 120, 10, 2, {{"", 1, 8}, {"Corners", 11, 18}}},
        {"editbox.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"framedecor.is", 12, 5, 18, 10, 10, 2, {{"s0_r6_g0_i206_v1", 1, 8}, {"s0_r14_g0_i255_v0", 11, 18}}},
        {"framex1.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"framex2.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"groupcaption.is", 3, 4, 8, 120, 40, 2, {{"", 1, 8}, {"Pushed", 1, 8}}},
        {"instancename.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"knob3.is",
         248,
         0,
         247,
         74,
         74,
         2,
         {{"BG", 0, 0},
          {"Base", 1, 1},
          {"Hairlines", 3, 3},
          {"HairlineZero", 4, 4},
          {"ColorHover", 5, 5},
          {"Indicator", 6, 126},
          {"LED", 127, 247}}},
        {"knob4.is",
         260,
         0,
         259,
         74,
         74,
         2,
         {{"KnobPointer", 0, 125},
          {"KnobLight", 126, 251},
          {"KnobTeeth", 252, 257},
          {"KnobStatic", 258, 258},
          {"KnobStaticColor", 259, 259}}},
        {"knoblabels.is", 2, 0, 1, 120, 120, 2, {{"LabelBG", 0, 0}, {"LabelSmallBG", 1, 1}}},
        {"multichange.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"popup.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"popup2.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"ruler.is", 24, 0, 23, 40, 40, 2, {{"", 0, 23}}},
        {"scroller.is",
         22,
         0,
         21,
         20,
         120,
         2,
         {{"VBase", 0, 0},
          {"VBar", 1, 5},
          {"VButtonNext", 6, 6},
          {"VButtonPrev", 7, 7},
          {"VButtonNextPushed", 8, 8},
          {"VButtonPrevPushed", 9, 9},
          {"HBase", 10, 10},
          {"HBar", 11, 15},
          {"HButtonNext", 16, 16},
          {"HButtonPrev", 17, 17},
          {"HButtonNextPushed", 18, 18},
          {"HButtonPrevPushed", 19, 19},
          {"Pan", 20, 20},
          {"PanPushed", 21, 21}}},
        {"shadow.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"shadowhard.is", 8, 1, 8, 240, 20, 2, frame8()},
        {"shadowknob.is", 1, 1, 1, 74, 74, 2, {{"", 1, 1}}},
        {"statusbar.is", 8, 1, 8, 120, 20, 2, frame8()},
        {"texture.is", 1, 0, 0, 240, 240, 2, {}},
        {"qorvant.is", 2, 0, 1, 270, 90, 4, {{"", 0, 0}, {"Small", 1, 1}}},
    };
    return rows;
}

// Expected metrics in units, not in layer pixels: the baseline test doubles the ascent before it
// compares it with glyph offsets.
struct SFontRow
{
    const char* file;
    double ascent, descent, spare, rise;
};

const SFontRow kFonts[] = {
    {"base.fnt", 14.5, 3.25, 3.0, 10.5},
    {"base_b.fnt", 14.5, 3.25, 3.0, 10.5},
    {"small.fnt", 9.875, 2.375, 1.75, 7.5},
    {"compact.fnt", 13.75, 3.375, 2.375, 10.5},
    {"compact-small.fnt", 9.875, 2.375, 1.75, 7.5},
    {"micro.fnt", 15.5, 2.25, 2.5, 11.5},
    {"micro-sm.fnt", 12.375, 3.625, 2.0, 9.0},
    {"micro-sm2.fnt", 10.375, 2.125, 1.625, 8.0},
    {"title.fnt", 16.625, 4.75, 3.5, 12.5},
};

// Lists the expected code points in ascending order, because the font test compares the list as a
// whole with the slots it finds while counting upwards. The spans include both ends and give 164
// points, the single ones add 26, which makes 190.
std::vector<int32_t> codePoints()
{
    std::vector<int32_t> out;
    const int32_t spans[][2] = {{32, 126},  {161, 161}, {164, 164}, {170, 170}, {181, 181},
                                {183, 183}, {186, 186}, {191, 214}, {216, 246}, {248, 255}};
    for (const auto& s : spans)
        for (int32_t c = s[0]; c <= s[1]; ++c)
            out.push_back(c);
    // These have to stay sorted and above 255 to keep the whole list ascending. The last one,
    // 8710, also fixes the length of the font's image array at 8711.
    for (int32_t c : {305, 321, 322, 338, 339, 352, 353, 376, 381, 382, 402, 731, 915,
                      920, 931, 934, 937, 945, 948, 949, 956, 960, 963, 964, 966, 8710})
        out.push_back(c);
    return out;
}

// The static initialiser runs once per process, so the table is added a single time although the
// tests call this repeatedly and in any order. A failed ASSERT_TRUE leaves only this function; the
// calling test carries on, and later calls report the same failure again.
void loadResources()
{
    static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    ASSERT_TRUE(loaded);
}

// The relative path is part of the key under which the resource is looked up, not a place on disk,
// so it has to match the embedded table character for character.
std::string setName(const char* file)
{
    return std::string("../../../Gfx/Imagesets/") + file;
}

std::string fontName(const char* file)
{
    return std::string("../../../Gfx/Fonts/") + file;
}
} // namespace

TEST(EmbeddedAssets, ImageSetsFollowTheTable)
{
    loadResources();
    for (const SSetRow& row : setTable())
    {
        SCOPED_TRACE(row.file);
        CImageSet set;
        ASSERT_EQ("", messageOf(set.load(CString(setName(row.file).c_str()))));
        // -1 stands for "none found yet". Slots are visited in ascending order, so the first image
        // sets lowest once and each later one moves highest.
        int32_t count = 0, lowest = -1, highest = -1;
        for (int32_t i = 0; i < set.images.count(); ++i)
        {
            const CImage* image = set.images[i];
            if (image == nullptr) continue;
            ++count;
            if (lowest < 0) lowest = i;
            highest = i;
            ASSERT_GE(image->layers.count(), 1) << i;
            for (const CImageLayer* layer : image->layers)
            {
                EXPECT_EQ(2.0, layer->scale) << i;
                EXPECT_EQ(0, layer->isEncoded) << i;
                EXPECT_EQ(row.format, layer->pixelFormat) << i;
                // Holds because the layers are stored raw: with no encoding, the size is exactly
                // one pixelFormat-byte group per pixel and no row padding.
                EXPECT_EQ(layer->width * layer->height * layer->pixelFormat, layer->rowsSize()) << i;
            }
        }
        EXPECT_EQ(row.images, count);
        EXPECT_EQ(row.lowest, lowest);
        EXPECT_EQ(row.highest, highest);
        const CImageLayer& first = *set.images[lowest]->layers[0];
        // The stored pixels may be smaller than the nominal box, so the extra width is added back
        // before halving. For buttonab.is the sum has to be 73 layer pixels to give 36.5 units.
        EXPECT_EQ(row.boxW, (first.width + first.boxExtraWidth) / 2.0);
        EXPECT_EQ(row.boxH, (first.height + first.boxExtraHeight) / 2.0);
        // Equal counts, together with finding each of the row's distinct names below, also rule
        // out a range that the table does not know.
        ASSERT_EQ(int32_t(row.ranges.size()), set.ranges.count());
        for (const SRangeRow& r : row.ranges)
        {
            const auto* node = set.ranges.find(CString(r.name));
            ASSERT_NE(nullptr, node) << r.name;
            EXPECT_EQ(r.first, node->value.first) << r.name;
            EXPECT_EQ(r.last, node->value.last) << r.name;
        }
    }
}

TEST(EmbeddedAssets, EverySetCarriesEachLayerScaledForTheFirstDrawExactlyAsDrawingScalesIt)
{
    loadResources();
    for (const SSetRow& row : setTable())
    {
        SCOPED_TRACE(row.file);
        const std::string name = setName(row.file);
        // The ready-scaled layers are a resource of their own, stored under the set's name with a
        // suffix added.
        const SResourceData* bytes = qrvResourceFind(CString((name + kImageSetVariantsSuffix).c_str()));
        ASSERT_NE(nullptr, bytes);
        // Two separate copies of the same set: derived has to work out its scaled layers by
        // itself, while built is given the stored ones. With a single copy the comparison could
        // end up matching a layer with itself.
        CImageSet derived, built;
        ASSERT_EQ("", messageOf(derived.load(CString(name.c_str()))));
        ASSERT_EQ("", messageOf(built.load(CString(name.c_str()))));
        CMemoryReaderStatic reader(bytes->bytes, int32_t(bytes->size));
        ASSERT_EQ("", messageOf(built.loadVariants(reader)));
        for (int32_t i = 0; i < derived.images.count(); ++i)
        {
            if (derived.images[i] == nullptr) continue;
            for (int32_t k = 0; k < derived.images[i]->layers.count(); ++k)
            {
                // Only looks for a layer that is already there. A null result means that the
                // stored data has nothing for this layer at this scale.
                const CImageLayer* made = built.images[i]->layers[k]->findScaled(kImageSetVariantsScale);
                ASSERT_NE(nullptr, made) << i << " " << k;
                const CImageLayer& want = *derived.images[i]->layers[k]->getScaled(kImageSetVariantsScale);
                // Putting the fields into one list of doubles lets a mismatch print both layers in
                // full. A double holds every 32-bit integer exactly, so the conversion hides no
                // difference.
                ASSERT_EQ(
                    std::vector<double>({want.scale, want.invScale, double(want.width), double(want.height),
                                         double(want.offsetX), double(want.offsetY), double(want.alignFlags),
                                         double(want.fillValue), double(want.colorSlot),
                                         double(want.pixelFormat), double(want.isEncoded)}),
                    std::vector<double>({made->scale, made->invScale, double(made->width),
                                         double(made->height), double(made->offsetX), double(made->offsetY),
                                         double(made->alignFlags), double(made->fillValue),
                                         double(made->colorSlot), double(made->pixelFormat),
                                         double(made->isEncoded)}))
                    << i << " " << k;
                // Each vector takes its length from its own layer, so rows of different sizes
                // compare as unequal and neither side is read past its end.
                ASSERT_EQ(std::vector<uint8_t>(want.rows(), want.rows() + want.rowsSize()),
                          std::vector<uint8_t>(made->rows(), made->rows() + made->rowsSize()))
                    << i << " " << k;
            }
        }
    }
}

TEST(EmbeddedAssets, FramePiecesAreStripsAndCornersWithTheFillInTheBottomRightCorner)
{
    loadResources();
    for (const char* file : {"framex1.is", "popup.is", "editbox.is", "shadow.is", "statusbar.is"})
    {
        SCOPED_TRACE(file);
        CImageSet set;
        // A null result from load means success; messageOf turns the same result into an empty
        // string in the other tests.
        ASSERT_EQ(nullptr, set.load(CString(setName(file).c_str())));
        // Works with the nominal box, extra size included, so a piece whose stored pixels do not
        // fill its box is still judged by its full shape.
        auto box = [&set](int32_t i)
        {
            const CImageLayer& l = *set.images[i]->layers[0];
            return std::pair(l.width + l.boxExtraWidth, l.height + l.boxExtraHeight);
        };
        // Images 1 and 4 have to be wider than tall, 2 and 3 taller than wide, and 5 to 8 square.
        // The comparisons are strict, so a square image cannot pass as a strip.
        EXPECT_GT(box(1).first, box(1).second);
        EXPECT_GT(box(4).first, box(4).second);
        EXPECT_LT(box(2).first, box(2).second);
        EXPECT_LT(box(3).first, box(3).second);
        for (int32_t i = 5; i <= 8; ++i)
            EXPECT_EQ(box(i).first, box(i).second) << i;
        // The frame's fill comes from image 5 of its range (here number 6): it must be the tone of
        // the panel inside the border.
        EXPECT_GE(set.images[6]->layers[0]->fillValue, 0);
    }
}

namespace
{
/// Alpha of a raw layer's pixel (formats 2 and 4 keep it last).
int32_t alphaAt(const CImageLayer& l, int32_t x, int32_t y)
{
    const int32_t f = l.pixelFormat;
    // Rows follow each other without padding. With width 10 and format 2, pixel (3, 1) has its
    // alpha at (1 x 10 + 3) x 2 + 1 = 27. The layer must not be encoded and the point must lie
    // inside it, since nothing is checked here.
    return l.rows()[(size_t(y) * size_t(l.width) + size_t(x)) * size_t(f) + size_t(f - 1)];
}

/// Inked extent and alpha-weighted centre of a layer, in layer pixels from its drawing position.
struct SInk
{
    // The limits start inside out, so the first inked pixel replaces all four. x1 and y1 lie one
    // past the last inked pixel, which makes x1 - x0 the inked width.
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    double cx = 0, cy = 0;
};

// Scans the alpha of the whole layer and adds the layer's offset to each position, so results are
// relative to the drawing point. A single inked pixel at 4 gives the extent 4 to 5 and the centre
// 4.5.
SInk inkOf(const CImageLayer& l)
{
    SInk ink;
    double sum = 0;
    for (int32_t y = 0; y < l.height; ++y)
        for (int32_t x = 0; x < l.width; ++x)
            if (const int32_t a = alphaAt(l, x, y); a > 0)
            {
                // Any alpha above 0 widens the extent, however faint, whereas the centre weighs
                // each pixel by its alpha. Soft edges therefore count fully in the extent but
                // little in the centre.
                ink.x0 = std::min(ink.x0, l.offsetX + x), ink.x1 = std::max(ink.x1, l.offsetX + x + 1);
                ink.y0 = std::min(ink.y0, l.offsetY + y), ink.y1 = std::max(ink.y1, l.offsetY + y + 1);
                ink.cx += a * (l.offsetX + x + 0.5), ink.cy += a * (l.offsetY + y + 0.5), sum += a;
            }
    // Without any ink the sum is 0; skipping the division leaves the centre at 0 instead of making
    // it NaN.
    if (sum > 0) ink.cx /= sum, ink.cy /= sum;
    return ink;
}

// Keeps one set loaded for the length of a test and finds images by range name. The references it
// hands out point into the set, so they must not outlive this object.
struct SLoadedSet
{
    CImageSet set;
    // The fatal ASSERT macros return from the function they stand in, which GoogleTest does not
    // support in a constructor. EXPECT records the failure and lets construction finish.
    explicit SLoadedSet(const char* file)
    {
        loadResources();
        EXPECT_EQ("", messageOf(set.load(CString(setName(file).c_str()))));
    }
    // The index counts from the start of the range: ("VSlider", 2) is image 102. It is not checked
    // against the end of the range. An empty slot or an image without layers throws, and
    // GoogleTest by default reports that as a failure of the running test.
    const CImage& image(const char* range, int32_t index) const
    {
        const CImage* image = set.images[set.getRangeStart(CString(range)) + index];
        if (image == nullptr || image->layers.count() == 0) throw std::runtime_error("no image");
        return *image;
    }
    const CImageLayer& layer(const char* range, int32_t index) const
    {
        return *image(range, index).layers[0];
    }
};
} // namespace

TEST(EmbeddedAssets, ColourPickerGradientsAndMarksSuitTheFieldAndTheStrip)
{
    SLoadedSet s("colorpicker.is");
    // Sizes in units: the field and the strip span 256, the marks are placed by fixed offsets.
    const struct
    {
        const char* range;
        // In units; -1 means that this side is not checked, as for the sides along which the
        // gradients are tiled.
        double w, h;
    } sizes[] = {{"GradWhite", 256, -1},
                 {"GradBlack", -1, 256},
                 {"Spectrum", -1, 256},
                 {"SpectrumSelector", 32, 512},
                 {"GradSelector", 30, 30}};
    for (const auto& row : sizes)
    {
        SCOPED_TRACE(row.range);
        const CImageLayer& l = s.layer(row.range, 0);
        EXPECT_EQ(0, l.offsetX);
        EXPECT_EQ(0, l.offsetY);
        if (row.w > 0)
        {
            EXPECT_EQ(row.w, l.width / 2.0);
        }
        if (row.h > 0)
        {
            EXPECT_EQ(row.h, l.height / 2.0);
        }
    }
    // White fades out to the right and is the same down each column (tiled downwards); black fades
    // in downwards and is the same along each row (tiled sideways).
    const CImageLayer& white = s.layer("GradWhite", 0);
    // The limits leave a few steps of slack, because the outermost pixels need not reach exactly
    // 255 or 0.
    EXPECT_GT(alphaAt(white, 0, 0), 250);
    EXPECT_LT(alphaAt(white, white.width - 1, 0), 5);
    EXPECT_EQ(alphaAt(white, 100, 0), alphaAt(white, 100, white.height - 1));
    const CImageLayer& black = s.layer("GradBlack", 0);
    EXPECT_LT(alphaAt(black, 0, 0), 5);
    EXPECT_GT(alphaAt(black, 0, black.height - 1), 250);
    EXPECT_EQ(alphaAt(black, 0, 100), alphaAt(black, black.width - 1, 100));
    EXPECT_EQ(0, black.rows()[(100 * black.width) * 4 + 2]); // red of a black pixel
    // The strip goes from hue 1 at the top to hue 0 at the bottom: red, magenta, blue, cyan, green,
    // yellow, red; stored as B, G, R, A.
    const CImageLayer& spectrum = s.layer("Spectrum", 0);
    const struct
    {
        double fraction;
        int r, g, b;
    } hues[] = {{0.0, 255, 0, 0},     {1.0 / 6, 255, 0, 255}, {2.0 / 6, 0, 0, 255}, {3.0 / 6, 0, 255, 255},
                {4.0 / 6, 0, 255, 0}, {5.0 / 6, 255, 255, 0}, {1.0, 255, 0, 0}};
    for (const auto& hue : hues)
    {
        SCOPED_TRACE(hue.fraction);
        // A fraction of 1.0 would point one row past the end, so it is held to the last row. With
        // 512 rows, 1/6 gives row 85. A channel changes by about 3 per row there, so cutting to a
        // whole row stays within the tolerance of 8.
        const int32_t y = std::min(spectrum.height - 1, int32_t(hue.fraction * spectrum.height));
        for (int32_t x : {0, spectrum.width - 1})
        {
            const uint8_t* px = spectrum.rows() + (size_t(y) * spectrum.width + x) * 4;
            EXPECT_NEAR(hue.b, px[0], 8);
            EXPECT_NEAR(hue.g, px[1], 8);
            EXPECT_NEAR(hue.r, px[2], 8);
            EXPECT_EQ(255, px[3]);
        }
    }
    // The strip's mark points with its middle row (256 units down), the field's mark with the
    // point 15 units right of and below its top-left corner.
    const SInk strip = inkOf(s.layer("SpectrumSelector", 0));
    // Halving turns layer pixels into units. The image is 512 units tall, which is 1024 rows, yet
    // its ink must fit in fewer than 40 of them, so the mark is a narrow band around the middle.
    EXPECT_NEAR(256.0, strip.cy / 2, 0.25);
    EXPECT_LT(strip.y1 - strip.y0, 40);
    const SInk field = inkOf(s.layer("GradSelector", 0));
    EXPECT_NEAR(15.0, field.cx / 2, 0.25);
    EXPECT_NEAR(15.0, field.cy / 2, 0.25);
}

TEST(EmbeddedAssets, SliderPiecesAreCentredOnTheirDrawingPoints)
{
    SLoadedSet s("csurface.is");
    for (const char* range : {"HSlider", "VSlider"})
    {
        SCOPED_TRACE(range);
        // The first letter of the range name picks the axis, and the lambdas below use it so that
        // one set of checks serves both directions.
        const bool h = range[0] == 'H';
        // Along and across the slider, in layer pixels from the drawing point.
        auto along = [h](const SInk& i) { return h ? std::pair(i.x0, i.x1) : std::pair(i.y0, i.y1); };
        // The part of the layer that lies beyond the drawing point, which for a centred layer is
        // half of it. A layer 120 wide at offset -60 measures 60, and the thumb's ink then has to
        // run from -30 to 30.
        auto size = [h](const CImageLayer& l) { return h ? l.offsetX + l.width : l.offsetY + l.height; };
        for (int32_t i = 0; i < 6; ++i)
        {
            SCOPED_TRACE(i);
            const CImage& image = s.image(range, i);
            for (const CImageLayer* l : image.layers)
            {
                EXPECT_EQ(0, l->colorSlot); // the slider names no other slot
                // The minus applies before the division, which cuts towards zero, so an odd width
                // of 121 asks for -60 and not -61.
                EXPECT_EQ(-l->width / 2, l->offsetX);
                EXPECT_EQ(-l->height / 2, l->offsetY);
            }
        }
        // The thumb's measured length is its body: at both ends of the travel the body stays in
        // the view, and the hit box (80 % of that length) lies on the body.
        for (int32_t i : {0, 1})
        {
            const CImageLayer& thumb = s.layer(range, i);
            const auto [a0, a1] = along(inkOf(thumb));
            // The ink must be exactly as long as the measured size and start half of it before the
            // drawing point. Since any alpha counts as ink, even a faint shadow along this axis
            // would fail.
            EXPECT_EQ(size(thumb), a1 - a0) << i;
            EXPECT_EQ(-size(thumb) / 2, a0) << i;
        }
        // A cap is drawn at the middle of its stretch of the track, which is as long as its measured
        // size: the start cap's ink begins inside that stretch and runs to its end, the end cap's
        // the other way round.
        const CImageLayer& start = s.layer(range, 2);
        const CImageLayer& end = s.layer(range, 4);
        // One half serves both caps, which is why their sizes must be equal before the checks go
        // on. With a size of 60 the start cap's ink begins between -29 and -1 and reaches 30 or
        // more; the end cap's begins at -30 or before and stops between 1 and 29.
        const int32_t half = size(start) / 2;
        ASSERT_EQ(size(start), size(end));
        const auto [s0, s1] = along(inkOf(start));
        EXPECT_GT(s0, -half);
        EXPECT_LT(s0, 0);
        EXPECT_GE(s1, half);
        const auto [e0, e1] = along(inkOf(end));
        EXPECT_LE(e0, -half);
        EXPECT_GT(e1, 0);
        EXPECT_LT(e1, half);
        // The middle is drawn once from the view's start, so it reaches well past any slider's
        // length either side; it is the same all along.
        const CImageLayer& middle = s.layer(range, 3);
        const auto [m0, m1] = along(inkOf(middle));
        // 300 units on either side, times two layer pixels per unit.
        EXPECT_LE(m0, -2 * 300);
        EXPECT_GE(m1, 2 * 300);
        const int32_t mid = h ? middle.height / 2 : middle.width / 2;
        const int32_t n = h ? middle.width : middle.height;
        // Samples the start, a third of the way and the last pixel on the centre line, and
        // compares each with the pixel halfway along.
        for (int32_t k : {0, n / 3, n - 1})
            EXPECT_EQ(h ? alphaAt(middle, n / 2, mid) : alphaAt(middle, mid, n / 2),
                      h ? alphaAt(middle, k, mid) : alphaAt(middle, mid, k))
                << k;
        // Across, every piece is centred on the slider's middle line.
        for (int32_t i = 0; i < 6; ++i)
        {
            // Here the other coordinate is used, cy for a horizontal slider and cx for a vertical
            // one. Zero means centred on the drawing point; image 5 may be off by 3 layer pixels,
            // the others by half a pixel.
            const SInk ink = inkOf(s.layer(range, i));
            EXPECT_NEAR(0.0, h ? ink.cy : ink.cx, i == 5 ? 3.0 : 0.5) << i;
        }
    }
}

TEST(EmbeddedAssets, ScrollerBarPiecesFollowTheBarsOrder)
{
    SLoadedSet s("scroller.is");
    for (const char* range : {"HBar", "VBar"})
    {
        SCOPED_TRACE(range);
        // As in the slider test, the first letter of the name decides which axis runs along the
        // bar.
        const bool h = range[0] == 'H';
        // Alpha on the bar's middle line at a distance along the piece.
        auto onAxis = [h](const CImageLayer& l, int32_t a)
        { return h ? alphaAt(l, a, l.height / 2) : alphaAt(l, l.width / 2, a); };
        auto length = [h](const CImageLayer& l) { return h ? l.width : l.height; };
        for (int32_t i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(i);
            const CImage& image = s.image(range, i);
            // Fatal on purpose of the next lines: both layers are read by index, so exactly two
            // must exist.
            ASSERT_EQ(2, image.layers.count());
            EXPECT_EQ(0, image.layers[0]->colorSlot);
            EXPECT_EQ(1, image.layers[1]->colorSlot); // "Edge"
            for (const CImageLayer* l : image.layers)
                EXPECT_EQ(std::pair(0, 0), std::pair(l->offsetX, l->offsetY));
        }
        // 0 is the middle, tiled along the bar: the same at both ends. 1 and 3 close the thumb's
        // end (clear there, joined at the start), 2 and 4 its start.
        const CImageLayer& middle = s.layer(range, 0);
        EXPECT_EQ(255, onAxis(middle, 0));
        EXPECT_EQ(255, onAxis(middle, length(middle) - 1));
        for (int32_t i : {1, 3})
        {
            const CImageLayer& l = s.layer(range, i);
            EXPECT_EQ(255, onAxis(l, 0)) << i;
            EXPECT_EQ(0, onAxis(l, length(l) - 1)) << i;
        }
        for (int32_t i : {2, 4})
        {
            const CImageLayer& l = s.layer(range, i);
            EXPECT_EQ(0, onAxis(l, 0)) << i;
            EXPECT_EQ(255, onAxis(l, length(l) - 1)) << i;
        }
    }
}

TEST(EmbeddedAssets, FontsHoldTheGlyphsAndMetricsOfTheTable)
{
    loadResources();
    const std::vector<int32_t> points = codePoints();
    // Checks the typed list itself before it is used, so a slip in the spans shows up here and not
    // as a puzzling mismatch in each font.
    ASSERT_EQ(190u, points.size());
    for (const SFontRow& row : kFonts)
    {
        SCOPED_TRACE(row.file);
        CFont font;
        ASSERT_EQ("", messageOf(font.load(CString(fontName(row.file).c_str()))));
        EXPECT_EQ(row.ascent, font.ascent);
        EXPECT_EQ(row.descent, font.descent);
        EXPECT_EQ(row.spare, font.spareMetric);
        EXPECT_EQ(row.rise, font.riseHeight);
        // The code point is the index into the images, so the array reaches one past the highest
        // one, 8710, and is mostly empty slots.
        EXPECT_EQ(8711, font.images.count());
        EXPECT_EQ(0, font.ranges.count());
        std::vector<int32_t> held;
        for (int32_t c = 0; c < font.images.count(); ++c)
        {
            const CImage* image = font.images[c];
            if (image == nullptr) continue;
            held.push_back(c);
            ASSERT_EQ(1, image->layers.count()) << c;
            const CImageLayer& g = *image->layers[0];
            EXPECT_EQ(1, g.pixelFormat) << c;
            EXPECT_EQ(2.0, g.scale) << c;
            EXPECT_EQ(0, g.isEncoded) << c;
            EXPECT_EQ(g.width * g.height, g.rowsSize()) << c;
            EXPECT_GT(g.advance, 0.0) << c;
            // The space needs a layer as well, since the advance is stored there. Its image is a
            // fixed 3 by 3 pixels in every font.
            if (c == ' ')
            {
                EXPECT_EQ(3, g.width);
                EXPECT_EQ(3, g.height);
            }
        }
        // Both lists are ascending, so a single comparison finds missing glyphs as well as surplus
        // ones.
        EXPECT_EQ(points, held);

        // Each font ends with its metrics right after the compressed record.
        const SResourceData* data = qrvResourceFind(CString(fontName(row.file).c_str()));
        ASSERT_NE(nullptr, data);
        double tail[4];
        // The last 32 bytes are four doubles, with the ascent first and the rise last. Copying
        // them out avoids reading a double through a byte pointer that may not be aligned for it.
        std::memcpy(tail, data->bytes + data->size - 32, 32);
        EXPECT_EQ(row.ascent, tail[0]);
        EXPECT_EQ(row.rise, tail[3]);
    }
}

TEST(EmbeddedAssets, CapitalsAndDigitsSitOnTheBaselineInsideTheLine)
{
    loadResources();
    for (const SFontRow& row : kFonts)
    {
        SCOPED_TRACE(row.file);
        CFont font;
        ASSERT_EQ(nullptr, font.load(CString(fontName(row.file).c_str())));
        // Q is not in the list: a tail below the baseline would break the first bound.
        for (const char* c = "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789"; *c != 0; ++c)
        {
            const CImageLayer& g = *font.images[*c]->layers[0];
            // Anti-aliasing may reach one layer pixel past the outline.
            EXPECT_LE(g.offsetY + g.height, 1) << *c;
            // Offsets grow downwards from the baseline, so the top of a capital is negative. For
            // base.fnt the ascent of 14.5 units allows at most 29 layer pixels above the baseline.
            EXPECT_GE(g.offsetY, -row.ascent * 2.0) << *c;
            EXPECT_GE(g.offsetX, -1) << *c;
            EXPECT_LT(g.offsetX + g.width, g.advance + 2) << *c;
        }
    }
}

namespace
{
/// Mean over all glyphs of |cache - FreeType| / FreeType ink, each glyph compared on a shared grid
/// placed at its pen position and baseline; FreeType renders at 1.0 with the pen moved by shift.
double glyphError(CFont& font, double ascentPlusDescent, double shift)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(0, FT_Init_FreeType(&library));
    EXPECT_EQ(0, FT_New_Face(library, QRV_FONT_REGULAR, 0, &face));
    // Picks the em size at which the face's ascender-to-descender span equals the line height of
    // the font under test. The descender is negative in FreeType, so subtracting it adds its
    // depth. A line of 17.75 on a face with 2000 units per em and a span of 2400 would give about
    // 14.8.
    const double ppem = ascentPlusDescent * face->units_per_EM / double(face->ascender - face->descender);
    // FreeType takes sizes in 1/64 point. At 72 dpi a point is one pixel, so the pixel size can be
    // passed as it is; the width of 0 means the same as the height.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72);
    // The pen is in 1/64 pixel too, so a shift of 0.5 becomes 32. The transform moves the outline
    // before it is rendered, which makes fractions of a pixel count.
    FT_Vector pen = {FT_Pos(std::lround(shift * 64)), 0};
    FT_Set_Transform(face, nullptr, &pen);
    // The pen sits at column 24 and row 24 of a 64 by 64 grid, leaving room for ink to its left
    // and above the baseline. The writes below do not check the edges, so a glyph has to fit; a
    // much larger font needs a larger grid.
    constexpr int32_t kGrid = 64, kOrigin = 24;
    double total = 0;
    int32_t glyphs = 0;
    // Covers the 94 printable ASCII characters after the space, which has no ink to compare. All
    // of them are in the expected code points.
    for (int32_t c = 33; c < 127; ++c)
    {
        std::vector<double> mine(kGrid * kGrid, 0.0), theirs(kGrid * kGrid, 0.0);
        const CImageLayer* scaled = font.images[c]->layers[0]->getScaled(1.0);
        // The scaled layer's rows are decoded to one record per pixel first, because scaling may
        // leave them encoded.
        const std::vector<SDecodedPixel> px = decodeRows(*scaled);
        for (int32_t y = 0; y < scaled->height; ++y)
            for (int32_t x = 0; x < scaled->width; ++x)
            {
                const SDecodedPixel& p = px[size_t(y) * scaled->width + x];
                // Kind 0 is a clear pixel and kind 2 a solid one; otherwise the first byte holds
                // the coverage.
                const double a = p.kind == 0 ? 0 : p.kind == 2 ? 255 : p.bytes[0];
                mine[size_t(kOrigin + scaled->offsetY + y) * kGrid + kOrigin + scaled->offsetX + x] = a;
            }
        // Hinting would fit the outlines to the pixel grid and change the shapes that are being
        // compared, so it is turned off.
        EXPECT_EQ(0, FT_Load_Char(face, FT_ULong(c), FT_LOAD_NO_HINTING | FT_LOAD_RENDER));
        const FT_Bitmap& b = face->glyph->bitmap;
        double ink = 0;
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x)
            {
                const double a = b.buffer[y * unsigned(b.pitch) + x];
                // bitmap_top counts upwards from the baseline, so it is subtracted: a value of 10
                // puts the first row at 14, the same row as a cached glyph with offsetY -10.
                theirs[size_t(kOrigin - face->glyph->bitmap_top + int32_t(y)) * kGrid + kOrigin +
                       face->glyph->bitmap_left + int32_t(x)] = a;
                ink += a;
            }
        double diff = 0;
        for (size_t i = 0; i < mine.size(); ++i)
            diff += std::fabs(mine[i] - theirs[i]);
        // Relative to the glyph's own ink, so large and small glyphs weigh the same in the mean: a
        // difference of 250 on an ink of 1000 counts as 0.25. The lower limit of 1 keeps an empty
        // rendering from dividing by zero.
        total += diff / std::max(ink, 1.0);
        ++glyphs;
    }
    // The face has to go first, since closing the library also destroys the faces that still
    // belong to it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return total / glyphs;
}
} // namespace

TEST(EmbeddedAssets, GlyphsScaledToOneMatchFreeTypeAndAHalfPixelShiftDoesNot)
{
    loadResources();
    CFont font;
    ASSERT_EQ(nullptr, font.load(CString(fontName("base.fnt").c_str())));
    const double line = font.ascent + font.descent;
    const double aligned = glyphError(font, line, 0.0);
    // The control measurement: the same glyphs against a rendering that is deliberately half a
    // pixel off.
    const double shifted = glyphError(font, line, 0.5);
    // One bound serves both ways. The aligned error must stay below it and the shifted one above
    // it, which shows that the measure is fine enough to notice half a pixel; raising the bound to
    // let the first check pass could defeat the second.
    constexpr double kBound = 0.25;
    EXPECT_LT(aligned, kBound);
    EXPECT_GT(shifted, kBound);
    std::printf("mean glyph error %.3f aligned, %.3f shifted by half a pixel\n", aligned, shifted);
}
