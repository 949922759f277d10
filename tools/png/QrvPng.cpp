/*
 * Turns a pixel rectangle into a complete PNG byte stream in memory and, if asked, saves it.
 * encode checks the image, copies each row behind a filter byte into one raw buffer, deflates that
 * with zlib and wraps the result in chunks, whose numbers go through put32. writeFile encodes
 * first, so no file is touched for an image that encode rejects.
 */
#include "QrvPng.h"

#include <zlib.h>

#include <cstdio>
#include <string>

namespace qrv::png
{
namespace
{
// Big-endian, as PNG wants its integers: a width of 800 (0x320) goes out as 00 00 03 20.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size)
{
    put32(out, uint32_t(size));
    // Marks where the type begins, so the checksum below can run over the bytes already appended.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    // The check value covers the type and the data, not the length.
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

int colorType(int32_t channels)
{
    switch (channels)
    {
    case 1:
        return 0;
    case 3:
        return 2;
    case 4:
        return 6;
    default:
        return -1;
    }
}
} // namespace

bool encode(const SPngImage& image, std::vector<uint8_t>& out)
{
    const int type = colorType(image.channels);
    // PNG sizes are 31-bit; the limits here also keep the one IDAT well below 2 GiB.
    if (type < 0 || image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
        image.pixelBytes < image.channels || image.width > 32767 || image.height > 32767 ||
        size_t(image.width) * size_t(image.height) * size_t(image.channels) > (size_t(1) << 30) ||
        image.stride < size_t(image.width) * size_t(image.pixelBytes))
        return false;
    // One filter byte plus the samples: a 10-pixel RGB row takes 31 bytes, whatever the stride.
    const size_t rowBytes = 1 + size_t(image.width) * size_t(image.channels);
    std::vector<uint8_t> raw;
    raw.reserve(rowBytes * size_t(image.height));
    for (int32_t y = 0; y < image.height; ++y)
    {
        raw.push_back(0); // filter: none
        const uint8_t* p = image.pixels + size_t(y) * image.stride;
        for (int32_t x = 0; x < image.width; ++x, p += image.pixelBytes)
            raw.insert(raw.end(), p, p + image.channels);
    }
    // compressBound gives the worst case; compress2 then lowers packedSize to the bytes used, and
    // only those go into IDAT.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(image.width));
    put32(header, uint32_t(image.height));
    header.insert(header.end(), {8, uint8_t(type), 0, 0, 0});
    chunk(png, "IHDR", header.data(), header.size());
    chunk(png, "IDAT", packed.data(), packedSize);
    chunk(png, "IEND", nullptr, 0);
    out.swap(png);
    return true;
}

bool writeFile(const char* path, const SPngImage& image)
{
    std::vector<uint8_t> png;
    if (!encode(image, png)) return false;
    const std::string temp = std::string(path) + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first in the test so that the file is closed on either outcome, and its result
    // counts because buffered bytes may fail only at that point.
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path) != 0)
    {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
} // namespace qrv::png
