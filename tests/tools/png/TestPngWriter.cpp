/*
 * Checks the PNG writer by taking its output apart again without the writer's help. readChunks
 * splits a file and verifies lengths and checksums, decode inflates the pixel data with zlib and
 * strips the filter bytes, and the tests compare the result with the pixels they put in. The
 * remaining tests cover refused images and writing to disk.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "tools/png/QrvPng.h"

using namespace qrv;

namespace
{
struct SChunk
{
    std::string type;
    std::vector<uint8_t> data;
};

// PNG stores its integers with the high byte first. The casts keep the shift by 24 unsigned.
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Splits a file into chunks, failing the test on a bad signature, length or check value.
std::vector<SChunk> readChunks(const std::vector<uint8_t>& png)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<SChunk> chunks;
    EXPECT_GE(png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(png.data(), signature, 8));
    size_t at = 8;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each.
    while (at + 12 <= png.size())
    {
        const uint32_t length = get32(&png[at]);
        EXPECT_LE(at + 12 + length, png.size());
        // The expectation above does not stop the function, so this break keeps the reads below
        // inside the buffer.
        if (at + 12 + length > png.size()) break;
        // The checksum covers type and data but not the length field, hence the start at 4 and the
        // size of 4 + length.
        const uint32_t crc = uint32_t(crc32(0, &png[at + 4], uInt(4 + length)));
        EXPECT_EQ(crc, get32(&png[at + 8 + length]));
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    return chunks;
}

// Decodes what the writer produces (one IDAT, filter 0) back into packed pixels.
std::vector<uint8_t> decode(const std::vector<uint8_t>& png, int32_t& w, int32_t& h, int& type)
{
    const std::vector<SChunk> chunks = readChunks(png);
    EXPECT_EQ(3u, chunks.size());
    // Leaves w, h and type as the caller set them, which is why the test starts them at values
    // that cannot match.
    if (chunks.size() != 3) return {};
    EXPECT_EQ("IHDR", chunks[0].type);
    EXPECT_EQ("IDAT", chunks[1].type);
    EXPECT_EQ("IEND", chunks[2].type);
    EXPECT_TRUE(chunks[2].data.empty());
    const std::vector<uint8_t>& header = chunks[0].data;
    EXPECT_EQ(13u, header.size());
    w = int32_t(get32(&header[0]));
    h = int32_t(get32(&header[4]));
    EXPECT_EQ(8, header[8]);
    type = header[9];
    // PNG colour type 0 is grey, 2 is RGB and 6 is RGBA.
    const int channels = type == 0 ? 1 : type == 2 ? 3 : 4;
    // One filter byte precedes each row: seven RGB pixels take 1 + 21 = 22 bytes, and five such
    // rows 110.
    const size_t rowBytes = 1 + size_t(w) * channels;
    // The spare byte lets a stream that is one byte too long inflate, so that the size comparison
    // below catches it.
    std::vector<uint8_t> raw(rowBytes * size_t(h) + 1);
    uLongf rawSize = uLongf(raw.size());
    EXPECT_EQ(Z_OK, uncompress(raw.data(), &rawSize, chunks[1].data.data(), uLong(chunks[1].data.size())));
    EXPECT_EQ(rowBytes * size_t(h), rawSize);
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < h; ++y)
    {
        EXPECT_EQ(0, raw[size_t(y) * rowBytes]);
        pixels.insert(pixels.end(), raw.begin() + size_t(y) * rowBytes + 1,
                      raw.begin() + size_t(y + 1) * rowBytes);
    }
    return pixels;
}
} // namespace

TEST(PngWriter, PixelsSurviveForEveryChannelCountAndPadding)
{
    struct SCase
    {
        int32_t channels, pixelBytes, type;
    };
    // Where pixelBytes exceeds channels, the extra bytes of each pixel are padding that must not
    // reach the file.
    const SCase cases[] = {{1, 1, 0}, {1, 2, 0}, {3, 3, 2}, {3, 4, 2}, {4, 4, 6}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " of " << c.pixelBytes);
        const int32_t w = 7, h = 5;
        const size_t stride = size_t(w) * c.pixelBytes + 3; // rows with a gap after them
        // The gap after each row keeps this fill value, so an encoder that steps by width instead
        // of stride picks up wrong pixels.
        std::vector<uint8_t> src(stride * h, 0xEE);
        std::vector<uint8_t> want;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t k = 0; k < c.pixelBytes; ++k)
                {
                    // The value depends on column, row and byte, so swapped axes or channels show.
                    // It wraps at 256: x 6, y 4, k 3 gives 569, stored as 57.
                    const uint8_t v = uint8_t(x * 37 + y * 11 + k * 101);
                    src[size_t(y) * stride + size_t(x) * c.pixelBytes + k] = v;
                    if (k < c.channels) want.push_back(v);
                }
        png::SPngImage image{src.data(), w, h, c.channels, c.pixelBytes, stride};
        std::vector<uint8_t> out;
        ASSERT_TRUE(png::encode(image, out));
        int32_t gotW = 0, gotH = 0;
        int type = -1;
        EXPECT_EQ(want, decode(out, gotW, gotH, type));
        EXPECT_EQ(w, gotW);
        EXPECT_EQ(h, gotH);
        EXPECT_EQ(c.type, type);
    }
}

TEST(PngWriter, RefusesMalformedImages)
{
    const uint8_t px[64] = {};
    // In order: no pixels, zero width, negative height, two channels, four channels in three
    // bytes, a stride of 5 where a row needs 6, a width of 40000, and about 3 GB of pixels. The
    // last two claim far more than px holds, so they must be refused before pixels are read.
    const png::SPngImage bad[] = {
        {nullptr, 2, 2, 3, 3, 6}, {px, 0, 2, 3, 3, 6}, {px, 2, -1, 3, 3, 6},        {px, 2, 2, 2, 2, 4},
        {px, 2, 2, 4, 3, 8},      {px, 2, 2, 3, 3, 5}, {px, 40000, 1, 1, 1, 40000}, {px, 32000, 32000, 3, 3, 96000},
    };
    for (const png::SPngImage& image : bad)
    {
        // Filled beforehand to show that a refusal leaves the output untouched.
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(png::encode(image, out));
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), out);
    }
}

TEST(PngWriter, WritesTheFileInPlaceAndFailsOnABadFolder)
{
    // The process id keeps test runs that overlap out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qrv-png-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "one.png").string();
    const uint8_t px[4] = {10, 20, 30, 40};
    const png::SPngImage image{px, 1, 1, 4, 4, 4};
    ASSERT_TRUE(png::writeFile(path.c_str(), image));
    // The name with .part must not remain beside the finished file.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    std::vector<uint8_t> want;
    ASSERT_TRUE(png::encode(image, want));
    std::vector<uint8_t> got(std::filesystem::file_size(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(got.size(), std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    EXPECT_EQ(want, got);
    // A missing folder is an error; the writer is not expected to create it.
    EXPECT_FALSE(png::writeFile((dir / "missing" / "two.png").string().c_str(), image));
    std::filesystem::remove_all(dir);
}
