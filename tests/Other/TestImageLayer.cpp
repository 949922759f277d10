/*
 * Checks how an image layer turns pixels into run-length rows, how its stream form loads and
 * saves, and what clearing it resets. One helper encodes pixels through setup and encode. The
 * other writes a layer's stream by hand, so that the load tests do not depend on the save code.
 * The encoder tests compare exact bytes first and then decode random images back into pixels. The
 * stream tests load the same bytes through a memory reader, which lends its rows to the layer, and
 * through a plain input, which makes the layer keep a copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/CMemoryReader.h"
#include "GraphicsTestSupport.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
// The bytes are copied out because the layer that owns the encoded rows ends with this function.
// The fixed fill value 128 keeps the fill computation out of these tests, and the pitch argument
// is bits per pixel, hence bpp * 8.
std::vector<uint8_t> encodeRows(int w, int h, int format, const std::vector<uint8_t>& px, int bpp)
{
    CImageLayer layer;
    CImageLayerData::setup(layer, 0, w, h, 0, 0, 0, 0, 0, format, 128, px.data(), bpp * 8, 1.0, 0.0);
    CImageLayerData::encode(layer, px.data(), bpp * 8);
    return std::vector<uint8_t>(layer.rows(), layer.rows() + layer.rowsSize());
}

/// The stream form of a layer with the given fields and rows.
std::vector<uint8_t> layerStream(double scale, int w, int h, int format, int encoded,
                                 const std::vector<uint8_t>& rows, int64_t declared = -1)
{
    // Colour slot 7 in two bytes, low byte first. With the fields below it, the scale starts at
    // byte 2, the width at 10, the advance at 26, the format at 34, the encoded flag at 36, the
    // row size at 37 and the rows at 41.
    std::vector<uint8_t> s = {7, 0};
    auto put16 = [&](int v)
    {
        // Narrowing keeps the low eight bits, so negative values come out in two's complement: -3
        // becomes FD FF.
        s.push_back(uint8_t(v));
        s.push_back(uint8_t(v >> 8));
    };
    const uint8_t* sc = reinterpret_cast<const uint8_t*>(&scale);
    s.insert(s.end(), sc, sc + 8);
    put16(w);
    put16(h);
    put16(-3); // offsetX
    put16(5);  // offsetY
    put16(1);
    put16(2);
    put16(4);
    // The last of these four values is the fill value, which the load test reads back as 99.
    put16(99);
    const double advance = 12.5;
    const uint8_t* ad = reinterpret_cast<const uint8_t*>(&advance);
    s.insert(s.end(), ad, ad + 8);
    put16(format);
    s.push_back(uint8_t(encoded));
    // A declared size of 0 or more replaces the true one, so a stream can promise more row bytes
    // than it holds. The default -1 writes the real size.
    const uint32_t n = declared >= 0 ? uint32_t(declared) : uint32_t(rows.size());
    const uint8_t* np = reinterpret_cast<const uint8_t*>(&n);
    s.insert(s.end(), np, np + 4);
    s.insert(s.end(), rows.begin(), rows.end());
    return s;
}
} // namespace

TEST(ImageLayerEncode, HandWorkedRows)
{
    struct Case
    {
        const char* name;
        int w, format, bpp;
        std::vector<uint8_t> px;
        std::vector<uint8_t> rows; // after the header of one row
    };
    std::vector<Case> cases;
    // 31 opaque alpha pixels: one-byte code 31 << 3 | 3; 32 pixels: two-byte code with bit 2.
    cases.push_back({"31 opaque", 31, 1, 1, std::vector<uint8_t>(31, 255), {uint8_t(31 << 3 | 3)}});
    // 32 << 3 | 3 | 4 is 263, stored low byte first as 7, 1. A one-byte code has five bits for the
    // count, so 31 is its longest run.
    cases.push_back(
        {"32 opaque", 32, 1, 1, std::vector<uint8_t>(32, 255), {uint8_t((32 << 3 | 3 | 4) & 255), 1}});
    // Alpha thresholds: 3 transparent, 4 and 253 translucent, 254 opaque.
    cases.push_back({"thresholds", 4, 1, 1, {3, 4, 253, 254}, {1 << 3 | 0, 2 << 3 | 1, 4, 253, 1 << 3 | 3}});
    // Format 4 from B,G,R,A: one colour twice is kind 3 with R,G,B,255 once; a differing pixel makes kind 2.
    cases.push_back({"one value", 2, 4, 4, {1, 2, 3, 255, 1, 2, 3, 254}, {2 << 3 | 3, 3, 2, 1, 255}});
    cases.push_back(
        {"differing", 2, 4, 4, {1, 2, 3, 255, 1, 2, 4, 255}, {2 << 3 | 2, 3, 2, 1, 255, 4, 2, 1, 255}});
    cases.push_back({"translucent colour", 1, 4, 4, {10, 20, 30, 100}, {1 << 3 | 1, 30, 20, 10, 100}});
    // Palette: value then alpha for translucent pixels, the value alone for opaque ones.
    cases.push_back({"palette", 3, 2, 2, {9, 100, 7, 255, 8, 255}, {1 << 3 | 1, 9, 100, 2 << 3 | 2, 7, 8}});
    // 24-bit input has no alpha: everything opaque.
    cases.push_back({"24-bit", 2, 4, 3, {0, 0, 0, 0, 0, 0}, {2 << 3 | 3, 0, 0, 0, 255}});
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> rows = encodeRows(c.w, 1, c.format, c.px, c.bpp);
        // Header of one row: the height 1 in two bytes, then a four-byte offset to the row's first
        // run. The offset counts from the start of the data, so it is 2 + 4 * 1 = 6.
        std::vector<uint8_t> expected = {1, 0, 6, 0, 0, 0};
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(rows, expected) << c.name;
    }
}

TEST(ImageLayerEncode, EmptyRowsAndLongTransparentRows)
{
    // A row of 5 transparent pixels is empty; the second row has one opaque pixel.
    std::vector<uint8_t> px(10, 0);
    // Pixel 9 is the last of the second row, so that row is a transparent run of 4 and an opaque
    // run of 1. Its offset is 2 + 4 * 2 = 10, while the empty row has offset 0 and no runs.
    px[9] = 255;
    EXPECT_EQ(encodeRows(5, 2, 1, px, 1),
              (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 10, 0, 0, 0, 4 << 3, 1 << 3 | 3}));

    // 9000 transparent pixels: two transparent runs, 8191 and 809, with a real offset.
    const std::vector<uint8_t> wide = encodeRows(9000, 1, 1, std::vector<uint8_t>(9000, 0), 1);
    // A two-byte code has 13 bits for the count, so a run ends at 8191, whose code 65532 just fits
    // 16 bits. The remaining 9000 - 8191 = 809 pixels need a second code.
    const uint32_t c1 = 8191u << 3 | 4, c2 = 809u << 3 | 4;
    EXPECT_EQ(wide, (std::vector<uint8_t>{1, 0, 6, 0, 0, 0, uint8_t(c1), uint8_t(c1 >> 8), uint8_t(c2),
                                          uint8_t(c2 >> 8)}));

    // Width 0: only the header.
    EXPECT_EQ(encodeRows(0, 3, 4, {}, 4), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ImageLayerEncode, DecodeOfEncodeKeepsClassesAndPayload)
{
    // The fixed seed makes a failure repeatable. Widths from 1 to 70 reach both sides of the
    // 31-pixel limit of one-byte codes.
    std::mt19937 rng(1234);
    for (int format : {1, 2, 4})
        for (int bpp : {1, 2, 3, 4})
            for (int trial = 0; trial < 6; ++trial)
            {
                const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 9);
                const std::vector<uint8_t> px = randomPixels(rng, w, h, bpp);
                CImageLayer layer;
                CImageLayerData::setup(layer, 0, w, h, 0, 0, 0, 0, 0, format, 128, px.data(), bpp * 8, 1.0,
                                       0.0);
                CImageLayerData::encode(layer, px.data(), bpp * 8);
                // The encoder's output must pass the same kind of row check that guards loading.
                // It runs before decodeRows, so the decoder walks only rows whose offsets and runs
                // were accepted.
                ASSERT_EQ(messageOf(qrvCheckLayerRows(layer.rows(), layer.rowsSize(), w, h, format)), "");
                const std::vector<SDecodedPixel> decoded = decodeRows(layer);
                for (int i = 0; i < w * h; ++i)
                    ASSERT_EQ(decoded[size_t(i)], expectedPixel(&px[size_t(i) * bpp], bpp, format))
                        << "format " << format << " bpp " << bpp << " pixel " << i;
            }
}

TEST(ImageLayerEncode, FillValue)
{
    // 32-bit: mean of byte 0 over columns and rows 1..min(n - 1, 6).
    std::vector<uint8_t> px(3 * 3 * 4, 0);
    auto at = [&](int x, int y) -> uint8_t& { return px[size_t(y * 3 + x) * 4]; };
    at(1, 1) = 10;
    at(2, 1) = 11;
    at(1, 2) = 10;
    at(2, 2) = 11;
    at(0, 0) = 200;
    // With n = 3 the range is 1..2 on both axes, so the four samples are 10, 11, 10 and 11, and 42
    // / 4 = 10.5. The 200 at (0, 0) lies outside and must not count.
    EXPECT_EQ(CImageLayerData::computeFillValue(px.data(), 3, 3, 4), 11); // 10.5 rounds up
    // One column leaves the range 1..0 empty, and the answer is then 255 instead of a division by
    // zero.
    EXPECT_EQ(CImageLayerData::computeFillValue(px.data(), 1, 9, 4), 255);
    // Read as one byte per pixel, the image is the first nine bytes of the buffer, of which only
    // the first, 200, is not zero.
    EXPECT_EQ(CImageLayerData::computeFillValue(px.data(), 3, 3, 1), 200);
    EXPECT_EQ(CImageLayerData::computeFillValue(px.data(), 0, 3, 2), 255);
    CImageLayer layer;
    // A fill value of -1 asks setup to compute it from the pixels. Any other value used in these
    // tests is a given one.
    CImageLayerData::setup(layer, 3, 3, 3, 0, 0, 0, 0, 0, 4, -1, px.data(), 32, 2.0, 0.0);
    EXPECT_EQ(layer.fillValue, 11);
    EXPECT_EQ(layer.invScale, 0.5);
}

TEST(ImageLayerStream, LoadBorrowsFromMemoryAndSaveWritesBorrowedRows)
{
    const std::vector<uint8_t> raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Raw rows need exactly width * height * format bytes, here 3 * 2 * 2 = 12.
    const std::vector<uint8_t> stream = layerStream(2.0, 3, 2, 2, 0, raw);

    CImageLayer borrowed;
    CMemoryReaderStatic reader(stream.data(), int32_t(stream.size()));
    ASSERT_EQ(messageOf(borrowed.load(reader)), "");
    EXPECT_TRUE(borrowed.isBorrowed());
    EXPECT_EQ(borrowed.rowData.count(), 0);
    // The rows pointer is the stream's own tail, so the stream has to outlive the borrowing layer.
    // The empty rowData above shows that no copy was made as well.
    EXPECT_EQ(borrowed.rows(), stream.data() + stream.size() - raw.size());
    EXPECT_EQ(borrowed.colorSlot, 7);
    EXPECT_EQ(borrowed.offsetX, -3);
    EXPECT_EQ(borrowed.fillValue, 99);
    EXPECT_EQ(borrowed.advance, 12.5);
    EXPECT_EQ(borrowed.invScale, 0.5);

    // Saving has to go through rows() and not rowData, which is empty for a borrowing layer. Equal
    // bytes also show that each field of the stream survives the round trip.
    CVectorOutput out;
    ASSERT_EQ(messageOf(borrowed.save(out)), "");
    EXPECT_EQ(out.bytes, stream);

    CImageLayer copied;
    CVectorInput plain(stream);
    ASSERT_EQ(messageOf(copied.load(plain)), "");
    EXPECT_FALSE(copied.isBorrowed());
    EXPECT_EQ(std::vector<uint8_t>(copied.rows(), copied.rows() + copied.rowsSize()), raw);

    // Blank 3 x 3 glyphs of the fonts: 9 zero bytes of raw rows.
    CImageLayer blank;
    const std::vector<uint8_t> blankStream = layerStream(2.0, 3, 3, 1, 0, std::vector<uint8_t>(9, 0));
    CMemoryReaderStatic blankReader(blankStream.data(), int32_t(blankStream.size()));
    EXPECT_EQ(messageOf(blank.load(blankReader)), "");
}

TEST(ImageLayerStream, DamagedLayersAreRefusedAndLeaveTheLayerAlone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Good encoded rows of a 2 x 1 format-4 layer: header, one kind-3 run.
    const std::vector<uint8_t> good = {1, 0, 6, 0, 0, 0, 2 << 3 | 3, 1, 2, 3, 255};
    // Changes one byte of the good rows. Index 0 is the height, 2 the low byte of the row offset
    // and 6 the run code, so each case breaks a single rule.
    auto with = [&](size_t at, uint8_t v)
    {
        std::vector<uint8_t> r = good;
        r[at] = v;
        return r;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> stream;
        const char* key;
    };
    // Sizes are chosen so that only the named rule fails. Format 0 uses a 0 x 0 layer, whose empty
    // rows fit any format. Offset 11 equals the data size and so is the first one past the end. A
    // kind-2 run of two pixels needs 8 payload bytes where 4 are left, and code 4 announces a
    // second byte that is absent.
    const std::vector<Case> cases = {
        {"negative width", layerStream(1.0, -1, 2, 1, 0, {}), "is negative"},
        {"negative height", layerStream(1.0, 2, -2, 1, 0, {}), "is negative"},
        {"format 3", layerStream(1.0, 1, 1, 3, 0, {0, 0, 0}), "is not 1, 2 or 4"},
        {"format 0", layerStream(1.0, 0, 0, 0, 0, {}), "is not 1, 2 or 4"},
        {"scale 0", layerStream(0.0, 1, 1, 1, 0, {0}), "not a positive number"},
        {"scale -1", layerStream(-1.0, 1, 1, 1, 0, {0}), "not a positive number"},
        {"scale nan", layerStream(nan, 1, 1, 1, 0, {0}), "not a positive number"},
        {"scale inf", layerStream(INFINITY, 1, 1, 1, 0, {0}), "not a positive number"},
        {"encoded 2", layerStream(1.0, 1, 1, 1, 2, {0}), "is not 0 or 1"},
        {"raw too short", layerStream(1.0, 2, 2, 2, 0, std::vector<uint8_t>(7)), "bytes of pixels"},
        {"raw too long", layerStream(1.0, 2, 2, 1, 0, std::vector<uint8_t>(5)), "bytes of pixels"},
        {"rows shorter than declared", layerStream(1.0, 1, 1, 1, 0, {0}, 50), "EOF"},
        {"header height", layerStream(1.0, 2, 1, 4, 1, with(0, 2)), "are damaged"},
        {"no room for offsets", layerStream(1.0, 2, 1, 4, 1, {1, 0, 6}), "are damaged"},
        {"offset into header", layerStream(1.0, 2, 1, 4, 1, with(2, 1)), "are damaged"},
        {"offset past end", layerStream(1.0, 2, 1, 4, 1, with(2, 11)), "are damaged"},
        {"run past width", layerStream(1.0, 2, 1, 4, 1, with(6, 3 << 3 | 3)), "are damaged"},
        {"runs short of width", layerStream(1.0, 3, 1, 4, 1, good), "are damaged"},
        {"payload past end", layerStream(1.0, 2, 1, 4, 1, with(6, 2 << 3 | 2)), "are damaged"},
        {"two-byte code cut", layerStream(1.0, 2, 1, 4, 1, {1, 0, 6, 0, 0, 0, 4}), "are damaged"},
    };
    for (const Case& c : cases)
    {
        for (bool memory : {true, false})
        {
            CImageLayer layer;
            // Marker values that no case's stream contains as width, so a field stored before the
            // checks finished would show up below.
            layer.width = 77;
            layer.pixelFormat = 2;
            CError* e;
            if (memory)
            {
                CMemoryReaderStatic reader(c.stream.data(), int32_t(c.stream.size()));
                e = layer.load(reader);
            }
            else
            {
                CVectorInput reader(c.stream);
                e = layer.load(reader);
            }
            ASSERT_NE(e, nullptr) << c.name;
            const std::string text = qrvStringToUtf8(qrvErrorText(e));
            qrvFreeError(e);
            // EOF is a marker in this table and not expected text: a short read must fail, but its
            // wording is left open because the two readers may word it differently.
            if (std::string(c.key) != "EOF")
            {
                EXPECT_NE(text.find(c.key), std::string::npos) << c.name << ": " << text;
            }
            EXPECT_EQ(layer.width, 77) << c.name;
            EXPECT_EQ(layer.pixelFormat, 2) << c.name;
            EXPECT_EQ(layer.rowsSize(), 0) << c.name;
        }
    }
    CImageLayer ok;
    const std::vector<uint8_t> s = layerStream(1.0, 2, 1, 4, 1, good);
    CMemoryReaderStatic reader(s.data(), int32_t(s.size()));
    EXPECT_EQ(messageOf(ok.load(reader)), "");
    EXPECT_EQ(ok.isEncoded, 1);
}

TEST(ImageLayer, ClearKeepsVariants)
{
    CImageLayer layer;
    layer.width = 4;
    layer.scale = 2.0;
    layer.variants.addNew();
    // Clear puts the fields back to their defaults, among them scale 1.0 and fill value 128, but
    // the variants list is left for the caller to handle.
    layer.clear();
    EXPECT_EQ(layer.width, 0);
    EXPECT_EQ(layer.scale, 1.0);
    EXPECT_EQ(layer.fillValue, 128);
    EXPECT_EQ(layer.variants.count(), 1);
}
