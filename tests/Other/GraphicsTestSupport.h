/*
 * Gives graphics tests the pieces to check a run-length layer against its source pixels. Input can
 * come from randomPixels; expectedPixel then works out the class and stored bytes of one input
 * pixel, while decodeRows recovers the same from an encoded layer. Both yield SDecodedPixel, so
 * results compare with ==. The vector-backed streams keep serialized data in memory, and messageOf
 * turns an error into text.
 */
#pragma once
// Helpers of the graphics tests: byte sinks and sources, a plain run-length decoder, random layers.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Other/CImageLayer.h"

namespace qrv::test
{

class CVectorOutput : public COutputStream
{
public:
    CError* write(const void* buffer, int32_t n) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (n > 0) bytes.insert(bytes.end(), p, p + n);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
};

/// A source that offers no pointer to its bytes, so layers copy their rows.
class CVectorInput : public CInputStream
{
public:
    explicit CVectorInput(std::vector<uint8_t> data) : m_data(std::move(data)) {}
    CError* read(void* buffer, int32_t n) override
    {
        // The sign test comes before the cast, which would turn a negative n into a huge size. A
        // read past the end fails whole: nothing is copied and the position stays.
        if (n < 0 || m_pos + size_t(n) > m_data.size())
            return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "end of test data");
        if (n > 0) std::memcpy(buffer, m_data.data() + m_pos, size_t(n));
        m_pos += size_t(n);
        return nullptr;
    }

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

// Takes ownership of the error: the first line is copied out before the record is freed, so the
// caller must not use e afterwards. Null gives an empty string.
inline std::string messageOf(CError* e)
{
    if (e == nullptr) return "";
    std::string first = qrvStringToUtf8(*e->lines[0]);
    qrvFreeError(e);
    return first;
}

/// One decoded pixel: its class (0 transparent, 1 translucent, 2 opaque) and stored bytes.
struct SDecodedPixel
{
    int kind = 0;
    // Bytes a format doesn't store must stay zero, since equality compares all four whatever the
    // class.
    uint8_t bytes[4] = {};
    bool operator==(const SDecodedPixel& o) const
    {
        return kind == o.kind && std::memcmp(bytes, o.bytes, 4) == 0;
    }
};

/// Decodes run-length rows pixel by pixel, written from the format description alone.
inline std::vector<SDecodedPixel> decodeRows(const CImageLayerData& layer)
{
    const uint8_t* rows = layer.rows();
    const int f = layer.pixelFormat;
    // Opaque pixels drop the alpha byte except in format 4, so format 1 stores nothing for them
    // and format 2 one byte.
    const int opaque = f == 4 ? 4 : f - 1;
    std::vector<SDecodedPixel> out(size_t(layer.width) * size_t(layer.height));
    for (int y = 0; y < layer.height; ++y)
    {
        uint32_t off;
        // Row offsets start at byte 2, so they are not 4-aligned relative to rows; hence memcpy.
        std::memcpy(&off, rows + 2 + 4 * y, 4);
        // Offset 0 marks a row without data; its pixels keep the default class 0.
        if (off == 0) continue;
        const uint8_t* p = rows + off;
        int x = 0;
        while (x < layer.width)
        {
            uint32_t code = *p++;
            // Bit 2 adds a second byte for runs over 31. Bytes 0x0D, 0x01 make 0x10D: length 33,
            // kind 1.
            if (code & 4) code |= uint32_t(*p++) << 8;
            const int len = int(code >> 3), kind = int(code & 3);
            for (int i = 0; i < len; ++i)
            {
                SDecodedPixel& px = out[size_t(y) * layer.width + x + i];
                if (kind == 1)
                {
                    px.kind = 1;
                    std::memcpy(px.bytes, p, size_t(f));
                    p += f;
                }
                else if (kind == 2)
                {
                    px.kind = 2;
                    std::memcpy(px.bytes, p, size_t(opaque));
                    p += opaque;
                }
                else if (kind == 3)
                {
                    px.kind = 2;
                    std::memcpy(px.bytes, p, size_t(opaque));
                }
            }
            // A kind 3 run stores one value for all its pixels, so p moves past it only after the
            // loop.
            if (kind == 3) p += opaque;
            x += len;
        }
    }
    return out;
}

/// What encoding must give for one input pixel: its class and the stored bytes.
inline SDecodedPixel expectedPixel(const uint8_t* px, int bpp, int format)
{
    const int alphaAt = bpp == 1 ? 0 : bpp == 2 ? 1 : bpp == 4 ? 3 : -1;
    const uint8_t a = alphaAt < 0 ? 255 : px[alphaAt];
    SDecodedPixel d;
    // Alpha 3 is transparent, 4 to 253 translucent, 254 already opaque; three-byte pixels count as
    // 255.
    d.kind = a < 4 ? 0 : a < 254 ? 1 : 2;
    if (d.kind == 0) return d;
    if (format == 1)
    {
        if (d.kind == 1) d.bytes[0] = a;
    }
    else if (format == 2)
    {
        d.bytes[0] = px[0];
        if (d.kind == 1) d.bytes[1] = a;
    }
    else
    {
        d.bytes[0] = bpp > 2 ? px[2] : 0;
        d.bytes[1] = bpp > 1 ? px[1] : 0;
        d.bytes[2] = px[0];
        // Opaque pixels store 255 even when the input alpha was 254.
        d.bytes[3] = d.kind == 1 ? a : 255;
    }
    return d;
}

/// Random pixels with runs of equal class and, now and then, runs of one value.
inline std::vector<uint8_t> randomPixels(std::mt19937& rng, int w, int h, int bpp)
{
    std::vector<uint8_t> px(size_t(w) * h * bpp);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 5);
    // Values on both sides of each class threshold, plus the extremes.
    const uint8_t alphas[] = {0, 3, 4, 128, 253, 254, 255};
    size_t i = 0;
    while (i < px.size())
    {
        const int mode = pick(rng);
        const int len = 1 + byte(rng) % 40;
        uint8_t value[4];
        for (auto& v : value)
            v = uint8_t(byte(rng));
        if (bpp == 1 || bpp == 2 || bpp == 4) value[bpp - 1] = alphas[byte(rng) % 7];
        // Modes 0 and 1 of six repeat one value; the others redraw every byte. Runs of up to 40
        // pixels may cross row ends.
        for (int k = 0; k < len && i < px.size(); ++k, i += bpp)
            for (int c = 0; c < bpp; ++c)
                px[i + c] = mode < 2 ? value[c] : uint8_t(byte(rng));
    }
    return px;
}

} // namespace qrv::test
