/*
 * Builds image sets, their scaled variants and fonts as raw bytes, loads them and checks the
 * contents, the saved bytes and the reaction to damage. The helpers nest as the format does: layer
 * bytes go into a block, the block into a versioned record, and a font puts its own version before
 * that and four metrics after it. Most tests start from the same small block, whose byte positions
 * they rely on. Errors come back as records that the caller must free, which the helpers do.
 * Failure tests also check what remains in the set, since images or variants read before the fault
 * are kept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/CCompressedData.h"
#include "Core/CMemoryReader.h"
#include "GraphicsTestSupport.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
using Bytes = std::vector<uint8_t>;

// Low byte first, which is the order of the numbers in the stream.
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void put16(Bytes& b, int16_t v)
{
    b.push_back(uint8_t(v));
    // The cast to unsigned comes before the shift, so a negative value moves down as a plain bit
    // pattern: -3 gives FD FF.
    b.push_back(uint8_t(uint16_t(v) >> 8));
}

// A name is its length in 32 bits followed by its characters without a closing zero, so the empty
// name takes 4 bytes and "Mark" takes 8.
void putName(Bytes& b, const char* name)
{
    put32(b, uint32_t(std::strlen(name)));
    b.insert(b.end(), name, name + std::strlen(name));
}

/// One layer in its stream form (colour slot first), raw rows of a simple pattern.
Bytes layerBytes(int16_t slot, int32_t w, int32_t h, int32_t format)
{
    // The format doubles as bytes per pixel: 1 for alpha, 2 for value and alpha, 4 for colour.
    Bytes px(size_t(w) * size_t(h) * size_t(format));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 37 + 11);
    CImageLayer layer;
    CImageLayerData::setup(layer, slot, w, h, 1, -2, 3, 4, 0, format, -1, px.data(), format * 8, 2.0, 7.5);
    // Setup fills in the fields, and the pixels are then placed in rowData by hand, so the layer
    // is saved with raw rows. The result is 41 bytes of fields followed by the pixels, for example
    // 41 + 15 = 56 for a 5 x 3 alpha layer.
    layer.rowData.setCount(int32_t(px.size()));
    if (!px.empty()) std::memcpy(layer.rowData.data(), px.data(), px.size());
    CVectorOutput out;
    EXPECT_EQ(nullptr, layer.save(out));
    return out.bytes;
}

/// A set's stream form around a block: version, then the block as a TEZK record.
Bytes setBytes(const Bytes& block, uint32_t version = 1, uint32_t id = 0)
{
    CVectorOutput out;
    out.write(&version, 4);
    CArray<uint8_t> data;
    data.setCount(int32_t(block.size()));
    if (!block.empty()) std::memcpy(data.data(), block.data(), block.size());
    EXPECT_EQ(nullptr, out.writeCompressedDataTEZK(data, id));
    return out.bytes;
}

/// The block of a small set: ranges "" (1-2) and "Mark" (3), image 1 with an alpha layer, image 3
/// with a value-and-alpha and a colour layer.
Bytes sampleBlock()
{
    // Positions other tests depend on: the two ranges end at byte 32, image 1 covers bytes 36 to
    // 97, and image 3 ends with the block at 206.
    Bytes b;
    put32(b, 2);
    putName(b, "");
    // Each range is stored as its first and last image number, both included.
    put32(b, 1), put32(b, 2);
    putName(b, "Mark");
    put32(b, 3), put32(b, 3);
    put32(b, 2);
    put32(b, 1);
    // An image entry is its 32-bit number, a 16-bit layer count and then the layers one after
    // another.
    put16(b, 1);
    const Bytes a = layerBytes(0, 5, 3, 1);
    b.insert(b.end(), a.begin(), a.end());
    put32(b, 3);
    put16(b, 2);
    const Bytes c = layerBytes(1, 2, 2, 2), d = layerBytes(2, 3, 1, 4);
    b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

// Takes a set by reference but also serves fonts, for which load must reach the font's own
// version. The reader ends on return, and callers often pass temporary bytes, so nothing in the
// loaded set may point into them.
CError* loadBytes(CImageSet& set, const Bytes& bytes)
{
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    return set.load(reader);
}

// Copies the result into a plain vector so that two saves can be compared with one EXPECT_EQ.
Bytes saveBytes(CImageSet& set)
{
    CArray<uint8_t> data;
    EXPECT_EQ(nullptr, set.saveToMemory(data));
    return Bytes(data.data(), data.data() + data.count());
}

/// Every line of a record, joined; the record is freed.
std::string allLines(CError* e)
{
    std::string out;
    if (e == nullptr) return out;
    for (const CString* line : e->lines)
        out += qrvStringToUtf8(*line) + "\n";
    qrvFreeError(e);
    return out;
}

/// True for an error record, which is freed.
bool fails(CError* e)
{
    if (e == nullptr) return false;
    qrvFreeError(e);
    return true;
}

// The images array is indexed by image number and has null entries for numbers without an image,
// so its count is not the number of images.
int32_t storedImages(const CImageSet& set)
{
    int32_t n = 0;
    for (CImage* image : set.images)
        n += image != nullptr;
    return n;
}

// Font version 1, the complete set stream, then four doubles in 32 bytes. Tests that change byte 0
// or cut the end rely on this order.
Bytes fontBytes(const Bytes& setPart, const double (&metrics)[4])
{
    Bytes b;
    put32(b, 1);
    b.insert(b.end(), setPart.begin(), setPart.end());
    const auto* m = reinterpret_cast<const uint8_t*>(metrics);
    b.insert(b.end(), m, m + 32);
    return b;
}
} // namespace

TEST(ImageSet, LoadsRangesImagesAndLayers)
{
    CImageSet set;
    ASSERT_EQ("", messageOf(loadBytes(set, setBytes(sampleBlock()))));
    EXPECT_EQ(1, set.getRangeStart(CString("")));
    EXPECT_EQ(3, set.getRangeStart(CString("Mark")));
    // 0 is the answer for an unknown name, so it cannot be told from a range that starts at 0.
    EXPECT_EQ(0, set.getRangeStart(CString("Missing")));
    // The highest number is 3, so the array has slots 0 to 3, and the unused slots 0 and 2 stay
    // null.
    ASSERT_EQ(4, set.images.count());
    EXPECT_EQ(nullptr, set.images[0]);
    EXPECT_EQ(nullptr, set.images[2]);
    ASSERT_NE(nullptr, set.getImage(3));
    ASSERT_EQ(2, set.getImage(3)->layers.count());
    const CImageLayer& colour = *set.getImage(3)->layers[1];
    EXPECT_EQ(2, colour.colorSlot);
    EXPECT_EQ(4, colour.pixelFormat);
    EXPECT_EQ(7.5, colour.advance);
    // Loaded layers borrow their rows from the set's block.
    EXPECT_TRUE(colour.isBorrowed());
    // The rows must lie inside the block the set holds, because the bytes given to loadBytes are
    // already gone at this point. Freeing or resizing the block would leave the layers with stale
    // pointers.
    EXPECT_GE(colour.rows(), set.block.data());
    EXPECT_LE(colour.rows() + colour.rowsSize(), set.block.data() + set.block.count());
    EXPECT_EQ(qrvRecordId("imgs"), set.getTypeTag());
}

TEST(ImageSet, SaveLoadSaveGivesTheSameBytes)
{
    CImageSet first;
    ASSERT_EQ(nullptr, loadBytes(first, setBytes(sampleBlock())));
    const Bytes saved = saveBytes(first);
    CImageSet second;
    ASSERT_EQ("", messageOf(loadBytes(second, saved)));
    EXPECT_EQ(saved, saveBytes(second));
    // The block in memory is the unpacked form, so it can be compared with the hand-built bytes
    // without regard to how the record packs them.
    EXPECT_EQ(Bytes(second.block.data(), second.block.data() + second.block.count()), sampleBlock());
}

TEST(ImageSet, SetImageReplacesAndRefusesNumbersOutsideTheCap)
{
    CImageSet set;
    EXPECT_TRUE(set.setImage(2, qrvNew<CImage>()));
    EXPECT_EQ(3, set.images.count());
    // A second image under the same number takes the place of the first, so one image is stored
    // and the array does not grow.
    EXPECT_TRUE(set.setImage(2, qrvNew<CImage>()));
    EXPECT_EQ(1, storedImages(set));
    // A far number stretches the array up to that slot, here to 8710 + 1 entries, with nulls
    // between.
    EXPECT_TRUE(set.setImage(8710, qrvNew<CImage>()));
    EXPECT_EQ(8711, set.images.count());
    EXPECT_FALSE(set.setImage(kImageSetMaxNumber, qrvNew<CImage>()));
    EXPECT_FALSE(set.setImage(-1, qrvNew<CImage>()));
    EXPECT_EQ(8711, set.images.count());
    SImageRange* range = set.findOrAddRange(CString("New"));
    ASSERT_NE(nullptr, range);
    // A new range is empty, which is written as a last number below the first: 0 to -1.
    EXPECT_EQ(0, range->first);
    EXPECT_EQ(-1, range->last);
    set.clear();
    EXPECT_EQ(0, set.images.count());
    EXPECT_EQ(0, set.ranges.count());
}

TEST(ImageSet, DamagedSetsFailAndKeepWhatWasReadBefore)
{
    struct SCase
    {
        const char* name;
        std::function<Bytes()> bytes;
        const char* text; // part of the message, "" when the load succeeds
        // A value of -1 means that the load must fail with some message, and that neither its
        // wording nor the images left are checked.
        int32_t images;   // images stored afterwards
    };
    // Builds a set whose block has no ranges, so the tail starts directly with the image count.
    auto block = [](const std::function<void(Bytes&)>& tail)
    {
        Bytes b;
        put32(b, 0); // no ranges
        tail(b);
        return setBytes(b);
    };
    // Writes the given image count and one sound image, number 4. With a count of 2 the caller
    // adds a faulty second entry, and image 4 must survive it.
    auto oneImageThen = [](Bytes& b, uint32_t count)
    {
        put32(b, count);
        put32(b, 4);
        put16(b, 1);
        const Bytes l = layerBytes(0, 2, 2, 1);
        b.insert(b.end(), l.begin(), l.end());
    };
    const SCase cases[] = {
        {"version 2 is an empty set", [] { return setBytes(sampleBlock(), 2); }, "", 0},
        {"record of another ID", [] { return setBytes(sampleBlock(), 1, 1); }, "", -1},
        {"range count beyond the data",
         []
         {
             Bytes b;
             put32(b, 0xFFFFFFFF);
             return setBytes(b);
         },
         "Image set range count", 0},
        {"range count beyond the cap",
         []
         {
             Bytes b;
             put32(b, kImageSetMaxRanges + 1);
             // A range takes at least 12 bytes: 4 for the name length and 8 for the two numbers.
             // With that many bytes present the count fits the data, and only the cap can refuse
             // it.
             b.resize(b.size() + 12 * (kImageSetMaxRanges + 1));
             return setBytes(b);
         },
         "Image set range count", 0},
        {"image count beyond the data", [&] { return block([](Bytes& b) { put32(b, 1000); }); },
         "Image set image count", 0},
        {"image number at the cap",
         [&]
         {
             return block(
                 [](Bytes& b)
                 {
                     put32(b, 1);
                     put32(b, kImageSetMaxNumber);
                     put16(b, 0);
                 });
         },
         "Image number", 0},
        {"image number from 2^31",
         [&]
         {
             return block(
                 [](Bytes& b)
                 {
                     put32(b, 1);
                     // As a signed 32-bit number this is negative, so a check against the upper
                     // cap alone would let it through as an index.
                     put32(b, 0x80000000u);
                     put16(b, 0);
                 });
         },
         "Image number", 0},
        {"layer count beyond the data",
         [&]
         {
             return block(
                 [&](Bytes& b)
                 {
                     oneImageThen(b, 2);
                     put32(b, 5);
                     // 200 layers are announced and no byte follows, so the count itself must be
                     // refused. Image 5 is not stored, which leaves image 4 alone.
                     put16(b, 200);
                 });
         },
         "Image layer count", 1},
        {"negative layer count is an image without layers",
         [&]
         {
             return block(
                 [](Bytes& b)
                 {
                     put32(b, 1);
                     put32(b, 5);
                     put16(b, -3);
                 });
         },
         "", 1},
        {"damaged layer after a sound image",
         [&]
         {
             return block(
                 [&](Bytes& b)
                 {
                     oneImageThen(b, 2);
                     put32(b, 5);
                     put16(b, 1);
                     Bytes l = layerBytes(0, 2, 2, 1);
                     // Byte 34 of a layer is the low byte of its pixel format. The fault is
                     // therefore found in the middle of a layer, and image 5 has to be dropped
                     // whole.
                     l[2 + 32] = 3; // pixel format
                     b.insert(b.end(), l.begin(), l.end());
                 });
         },
         "pixel format 3", 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImageSet set;
        const std::string message = allLines(loadBytes(set, c.bytes()));
        if (c.images < 0)
        {
            EXPECT_NE("", message);
            continue;
        }
        if (*c.text == 0)
            EXPECT_EQ("", message);
        else
            EXPECT_NE(std::string::npos, message.find(c.text)) << message;
        EXPECT_EQ(c.images, storedImages(set));
    }
}

TEST(ImageSet, EveryTruncationFailsWithoutLosingEarlierImages)
{
    const Bytes whole = setBytes(sampleBlock());
    for (size_t n = 0; n < whole.size(); ++n)
    {
        // A fresh set for each length, so nothing kept from the previous cut can hide a failure.
        CImageSet set;
        EXPECT_TRUE(fails(loadBytes(set, Bytes(whole.begin(), whole.begin() + n)))) << n;
    }
    // Cut inside the block itself: the record is sound, its contents end early.
    const Bytes block = sampleBlock();
    int32_t lastImages = 0;
    for (size_t n = 0; n < block.size(); ++n)
    {
        CImageSet set;
        EXPECT_TRUE(fails(loadBytes(set, setBytes(Bytes(block.begin(), block.begin() + n))))) << n;
        const int32_t images = storedImages(set);
        // Image 3 ends at the last byte of the block, so no cut can hold it complete, and image 1
        // is the only one that may be kept.
        EXPECT_LE(images, 1) << n;
        EXPECT_GE(images, lastImages) << n; // a longer prefix never keeps fewer images
        lastImages = images;
        // Both ranges end at byte 32, so from this length on they must be present even though the
        // load fails.
        if (n >= 32)
        {
            EXPECT_EQ(2, set.ranges.count()) << n;
        }
    }
    EXPECT_EQ(1, lastImages);
}

namespace
{
/// The sample set's variants at scale 1 as saveVariants writes them.
Bytes sampleVariants()
{
    CImageSet set;
    EXPECT_EQ(nullptr, loadBytes(set, setBytes(sampleBlock())));
    CVectorOutput out;
    // The sample layers have scale 2, so their variants at scale 1 are half-size images, made here
    // by scaling and then written out.
    EXPECT_EQ(nullptr, set.saveVariants(1.0, out));
    return out.bytes;
}

CError* loadVariantBytes(CImageSet& set, const Bytes& bytes)
{
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    return set.loadVariants(reader);
}

/// Layers of the set that have a variant at scale 1 made.
int32_t layersWithVariants(CImageSet& set)
{
    int32_t n = 0;
    for (CImage* image : set.images)
        if (image != nullptr)
            for (CImageLayer* layer : image->layers)
                n += layer->findScaled(1.0) != nullptr;
    // findScaled only looks for an existing variant and returns null otherwise. getScaled would
    // create the missing one and spoil the count.
    return n;
}
} // namespace

TEST(ImageSet, LoadedVariantsAreWhatScalingMakesAndSpareTheScaling)
{
    CImageSet derived, loaded;
    ASSERT_EQ(nullptr, loadBytes(derived, setBytes(sampleBlock())));
    ASSERT_EQ(nullptr, loadBytes(loaded, setBytes(sampleBlock())));
    // The loaded variants point into these bytes, so this vector must stay unchanged and alive
    // while their rows are compared.
    const Bytes variants = sampleVariants();
    ASSERT_EQ("", messageOf(loadVariantBytes(loaded, variants)));
    int32_t compared = 0;
    for (int32_t i : {1, 3})
        for (int32_t k = 0; k < derived.getImage(i)->layers.count(); ++k)
        {
            SCOPED_TRACE(testing::Message() << "image " << i << " layer " << k);
            CImageLayer& source = *loaded.getImage(i)->layers[k];
            const CImageLayer* made = source.findScaled(1.0);
            ASSERT_NE(nullptr, made);
            // getScaled answers with the loaded variant, which borrows the stream's bytes.
            EXPECT_EQ(made, source.getScaled(1.0));
            EXPECT_TRUE(made->isBorrowed());
            EXPECT_GE(made->rows(), variants.data());
            EXPECT_LE(made->rows() + made->rowsSize(), variants.data() + variants.size());
            // The other set never sees the variant stream, so its getScaled does the real scaling
            // and gives the values to compare with.
            const CImageLayer& want = *derived.getImage(i)->layers[k]->getScaled(1.0);
            EXPECT_EQ(want.scale, made->scale);
            EXPECT_EQ(want.invScale, made->invScale);
            EXPECT_EQ(want.colorSlot, made->colorSlot);
            EXPECT_EQ(want.pixelFormat, made->pixelFormat);
            EXPECT_EQ(want.alignFlags, made->alignFlags);
            EXPECT_EQ(want.fillValue, made->fillValue);
            EXPECT_EQ(1, made->isEncoded);
            EXPECT_EQ(std::vector<int32_t>({want.width, want.height, want.offsetX, want.offsetY,
                                            want.boxExtraWidth, want.boxExtraHeight}),
                      std::vector<int32_t>({made->width, made->height, made->offsetX, made->offsetY,
                                            made->boxExtraWidth, made->boxExtraHeight}));
            EXPECT_EQ(Bytes(want.rows(), want.rows() + want.rowsSize()),
                      Bytes(made->rows(), made->rows() + made->rowsSize()));
            // Other scales are still made when asked for.
            EXPECT_EQ(nullptr, source.findScaled(0.5));
            // Scale 0.5 has no loaded variant, so getScaled has to make a new layer instead of
            // answering with the one for scale 1.
            EXPECT_NE(made, source.getScaled(0.5));
            ++compared;
        }
    // One layer in image 1 and two in image 3. Without this count an empty loop would pass
    // unnoticed.
    EXPECT_EQ(3, compared);
}

TEST(ImageSet, DamagedVariantsFailAndKeepTheVariantsTakenBefore)
{
    const Bytes good = sampleVariants();
    // Header: version, scale, count; then per entry image number, layer index, colour slot, layer.
    auto patched = [&](size_t at, std::vector<uint8_t> with)
    {
        Bytes b = good;
        for (size_t i = 0; i < with.size(); ++i)
            b.at(at + i) = with[i];
        return b;
    };
    auto withScale = [&](double s)
    {
        Bytes b = good;
        std::memcpy(b.data() + 4, &s, 8);
        return b;
    };
    struct SCase
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"unknown version", patched(0, {2})},
        {"more entries than bytes", patched(12, {0, 0, 1, 0})},
        {"an image that is not there", patched(16, {2})},
        {"an image beyond the cap", patched(16, {0, 0, 1, 0})},
        {"a layer beyond the image", patched(20, {1})},
        {"another colour slot", patched(22, {5})},
        {"another scale than the file's", withScale(0.5)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImageSet set;
        ASSERT_EQ(nullptr, loadBytes(set, setBytes(sampleBlock())));
        EXPECT_TRUE(fails(loadVariantBytes(set, c.bytes)));
        // The fault lies in the header or the first entry, so not a single variant may have been
        // attached.
        EXPECT_EQ(0, layersWithVariants(set));
    }

    // A set already given its variants refuses them again, keeping the first.
    CImageSet twice;
    ASSERT_EQ(nullptr, loadBytes(twice, setBytes(sampleBlock())));
    ASSERT_EQ(nullptr, loadVariantBytes(twice, good));
    const CImageLayer* first = twice.getImage(1)->layers[0]->findScaled(1.0);
    EXPECT_TRUE(fails(loadVariantBytes(twice, good)));
    EXPECT_EQ(first, twice.getImage(1)->layers[0]->findScaled(1.0));
    EXPECT_EQ(3, layersWithVariants(twice));

    // Every cut fails, and a longer cut never keeps fewer variants.
    int32_t last = 0;
    for (size_t n = 0; n < good.size(); ++n)
    {
        CImageSet set;
        ASSERT_EQ(nullptr, loadBytes(set, setBytes(sampleBlock())));
        EXPECT_TRUE(fails(loadVariantBytes(set, Bytes(good.begin(), good.begin() + std::ptrdiff_t(n))))) << n;
        // The cut bytes were a temporary and are gone now. Counting looks only at whether variants
        // exist, and their borrowed rows must not be read here.
        const int32_t kept = layersWithVariants(set);
        EXPECT_GE(kept, last) << n;
        // The third entry ends with the stream, so a cut leaves at most the first two complete.
        EXPECT_LE(kept, 2) << n;
        last = kept;
    }
    EXPECT_EQ(2, last);
}

TEST(Font, SaveLoadSaveGivesTheSameBytesAndMetrics)
{
    // In stream order: ascent, descent, spareMetric and riseHeight. Four different values reveal a
    // swap of two fields.
    const double metrics[4] = {14.5, 3.25, 3.0, 10.5};
    CFont font;
    ASSERT_EQ("", messageOf(loadBytes(font, fontBytes(setBytes(sampleBlock()), metrics))));
    EXPECT_EQ(14.5, font.ascent);
    EXPECT_EQ(3.25, font.descent);
    EXPECT_EQ(3.0, font.spareMetric);
    EXPECT_EQ(10.5, font.riseHeight);
    const Bytes saved = saveBytes(font);
    EXPECT_EQ(fontBytes(setBytes(sampleBlock()), metrics).size(), saved.size());
    CFont again;
    ASSERT_EQ(nullptr, loadBytes(again, saved));
    EXPECT_EQ(saved, saveBytes(again));
    EXPECT_EQ(qrvRecordId("font"), again.getTypeTag());
}

TEST(Font, UnknownVersionsLeaveTheMetricsAndReadNothingBeyondThem)
{
    const double old[4] = {1, 2, 3, 4}, other[4] = {9, 9, 9, 9};
    // ASSERT macros return without a value, so this lambda must return void. A failure leaves the
    // lambda only and the test goes on.
    auto loaded = [&](CFont& font)
    { ASSERT_EQ(nullptr, loadBytes(font, fontBytes(setBytes(sampleBlock()), old))); };

    CFont outer;
    loaded(outer);
    Bytes v2 = fontBytes(setBytes(sampleBlock()), other);
    // Changes the low byte of the font's own version. The load reports no error but stops there,
    // so the old glyphs and the old metrics both stay.
    v2[0] = 2;
    EXPECT_EQ(nullptr, loadBytes(outer, v2));
    EXPECT_EQ(2, storedImages(outer));
    EXPECT_EQ(1.0, outer.ascent);

    // Inner version 2: the glyphs go, the metrics stay, and the stream stops after that version.
    CFont inner;
    loaded(inner);
    Bytes innerV2;
    put32(innerV2, 1);
    put32(innerV2, 2);
    const auto* m = reinterpret_cast<const uint8_t*>(other);
    innerV2.insert(innerV2.end(), m, m + 32);
    CMemoryReaderStatic reader(innerV2.data(), int32_t(innerV2.size()));
    EXPECT_EQ(nullptr, inner.load(reader));
    int64_t position = 0;
    EXPECT_EQ(nullptr, reader.getPosition(position));
    // Two 32-bit versions make 8 bytes. The 32 bytes of metrics behind them must not be consumed.
    EXPECT_EQ(8, position);
    EXPECT_EQ(0, storedImages(inner));
    EXPECT_EQ(1.0, inner.ascent);
    EXPECT_EQ(4.0, inner.riseHeight);

    // Metrics cut short: an error, and the metrics as they were.
    CFont cut;
    loaded(cut);
    Bytes shortMetrics = fontBytes(setBytes(sampleBlock()), other);
    // One byte less cuts only the fourth metric. Ascent is complete in the stream, yet it must
    // keep its old value, so the metrics are stored after all of them have been read.
    shortMetrics.resize(shortMetrics.size() - 1);
    EXPECT_TRUE(fails(loadBytes(cut, shortMetrics)));
    EXPECT_EQ(1.0, cut.ascent);
}

TEST(Font, GlyphLookupFallsBackToTheCurrencySign)
{
    CFont font;
    auto glyph = [&font](int32_t c)
    {
        CImage& image = *qrvNew<CImage>();
        image.layers.addNew();
        ASSERT_TRUE(font.setImage(c, &image));
    };
    // 'A' is 65, so the array has 66 slots now and the fallback slot 164 does not exist yet.
    glyph('A');
    EXPECT_NE(nullptr, font.findGlyph('A'));
    EXPECT_EQ(nullptr, font.findGlyph('B')); // fewer than 165 slots: no replacement
    EXPECT_EQ(nullptr, font.findGlyph(100000));
    glyph(164);
    // A glyph is the first layer of its image. Missing numbers, including those beyond the array,
    // now lead to the layer in slot 164.
    EXPECT_EQ(font.images[164]->layers[0], font.findGlyph('B'));
    EXPECT_EQ(font.images[164]->layers[0], font.findGlyph(100000));
    ASSERT_TRUE(font.setImage(200, qrvNew<CImage>())); // an image without layers has no glyph
    EXPECT_EQ(font.images[164]->layers[0], font.findGlyph(200));
}
