#pragma once
// A small PNG writer for the build tools and the tests: 8-bit grey, RGB or RGBA, one IDAT, no filter.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrv::png
{
/// Pixels to encode: pixel x of row y starts at pixels + y * stride + x * pixelBytes, and its first
/// channels bytes (1 grey, 3 R,G,B, 4 R,G,B,A) are written. pixelBytes may exceed channels, so a
/// canvas of R,G,B,pad pixels is written as RGB without a copy.
struct SPngImage
{
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 3;
    int32_t pixelBytes = 3;
    size_t stride = 0;
};

/// Encodes the whole file into out; false (out untouched) for an empty or malformed image or when
/// zlib fails.
bool encode(const SPngImage& image, std::vector<uint8_t>& out);

/// Encodes and writes to path through a temporary file renamed into place, so a reader never sees a
/// half-written picture.
bool writeFile(const char* path, const SPngImage& image);
} // namespace qrv::png
