/*
 * Reads, writes, checks and builds image layers: a 35-byte header, then pixel rows, raw or
 * run-length coded. To build one, setup fills in the header values and encode then turns pixels
 * into coded rows, relying on the width, height and pixel format set before. load runs
 * qrvCheckLayerRows over coded rows before it changes the layer. Loaded rows live either in
 * rowData or in memory borrowed from the stream. CImageLayer puts a two-byte colour slot in front
 * of the same data.
 */
#include "Other/CImageLayer.h"

#include <cmath>
#include <cstring>

#include "Core/CString.h"

namespace qrv
{
namespace
{
constexpr const char* kImageLayerSource = "Other/CImageLayer";
// A two-byte run code has 16 bits, three of them for the kind and the size flag, which leaves 13
// for the length: 2^13 - 1 = 8191.
constexpr int32_t kMaxRunLength = 8191;
constexpr int32_t kHeaderSize = 35;

CError* layerError(CError* e, int32_t line)
{
    return qrvMakeError(e, kImageLayerSource, line, qrvEmptyString, qrvEmptyString);
}

int16_t getI16(const uint8_t* p) noexcept
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

uint32_t getU32(const uint8_t* p) noexcept
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putI16(uint8_t* p, int32_t v) noexcept
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

/// Bytes stored for each opaque pixel, and once for a one-value run.
int32_t opaqueSize(int32_t format) noexcept
{
    // Format 1 stores 0 bytes, since the run kind already implies opaque alpha; format 2 stores 1,
    // its value without alpha; format 4 stores the whole pixel.
    return format == 4 ? 4 : format - 1;
}

CError* rowsError(int32_t line, int32_t row)
{
    return qrvMakeError(nullptr, kImageLayerSource, line, qrvEmptyString,
                        "@qrvstr_CImageLayerData_load_BadRuns Run-length rows of an image layer are damaged "
                        "(row %1).",
                        qrvStringFromInt(row));
}

/// Appends bytes to a growing array; a failed growth is remembered and later appends do nothing.
class CByteSink
{
public:
    explicit CByteSink(CArray<uint8_t>& out) noexcept : m_out(out) {}
    uint8_t* grab(int32_t n) noexcept
    {
        if (m_failed) return nullptr;
        const int32_t at = m_out.count();
        // The sum is taken in 64 bits so that it cannot wrap. A returned pointer holds only until
        // the next grab, which may move the array.
        if (int64_t(at) + n > INT32_MAX || !m_out.setCount(at + n))
        {
            m_failed = true;
            return nullptr;
        }
        return m_out.data() + at;
    }
    void put(const uint8_t* bytes, int32_t n) noexcept
    {
        if (n <= 0) return;
        if (uint8_t* p = grab(n)) std::memcpy(p, bytes, size_t(n));
    }
    bool failed() const noexcept { return m_failed; }

private:
    CArray<uint8_t>& m_out;
    bool m_failed = false;
};
} // namespace

CImageLayerData::~CImageLayerData() = default;

void CImageLayerData::clear() noexcept
{
    scale = invScale = 1.0;
    width = height = offsetX = offsetY = boxExtraWidth = boxExtraHeight = alignFlags = 0;
    fillValue = 128;
    advance = 0.0;
    pixelFormat = 1;
    isEncoded = 0;
    m_borrowed = nullptr;
    m_borrowedSize = 0;
    rowData = CArray<uint8_t>();
}

CError* qrvCheckLayerRows(const uint8_t* rows, int32_t size, int32_t width, int32_t height, int32_t format)
{
    // Two bytes of height and one 4-byte offset per row come first; with height 3 the run data
    // cannot start before byte 14.
    const int64_t headerEnd = 2 + 4 * int64_t(height);
    if (size < headerEnd || (rows[0] | rows[1] << 8) != (height & 0xFFFF)) return rowsError(__LINE__, -1);
    const int32_t opaque = opaqueSize(format);
    for (int32_t r = 0; r < height; ++r)
    {
        const uint32_t offset = getU32(rows + 2 + 4 * r);
        if (offset == 0) continue;
        if (offset < headerEnd || offset >= uint32_t(size)) return rowsError(__LINE__, r);
        int64_t pos = offset;
        int64_t covered = 0;
        while (covered < width)
        {
            if (pos >= size) return rowsError(__LINE__, r);
            // Bits 0 and 1 hold the kind, bit 2 says that a second byte follows, and the rest is
            // the length. Bytes 26 03 (hex) form 0x0326 = 806: length 806 >> 3 = 100, kind 2. A
            // zero-length run still moves pos forward, so the loop ends at size at the latest.
            uint32_t code = rows[pos++];
            if (code & 4)
            {
                if (pos >= size) return rowsError(__LINE__, r);
                code |= uint32_t(rows[pos++]) << 8;
            }
            const int64_t length = code >> 3;
            const uint32_t kind = code & 3;
            if (covered + length > width) return rowsError(__LINE__, r);
            // Translucent pixels (kind 1) carry their full format, opaque ones (2) the opaque
            // form, a one-value run (3) a single opaque pixel, and transparent ones (0) nothing.
            // Ten pixels in format 2 thus take 20, 10, 1 or 0 bytes.
            const int64_t payload = kind == 1   ? length * format
                                    : kind == 2 ? length * opaque
                                    : kind == 3 ? opaque
                                                : 0;
            if (pos + payload > size) return rowsError(__LINE__, r);
            pos += payload;
            covered += length;
        }
    }
    return nullptr;
}

// Everything is read into locals and checked first; the fields are set only after the last check,
// so a failed load leaves the layer as it was, though the stream has moved on.
CError* CImageLayerData::load(CInputStream& stream)
{
    uint8_t h[kHeaderSize];
    if (CError* e = stream.read(h, kHeaderSize)) return layerError(e, __LINE__);
    double newScale = 0.0, newAdvance = 0.0;
    std::memcpy(&newScale, h, 8);
    std::memcpy(&newAdvance, h + 24, 8);
    const int32_t w = getI16(h + 8), ht = getI16(h + 10);
    const int32_t format = getI16(h + 32);
    const uint8_t encoded = h[34];
    if (w < 0 || ht < 0)
    {
        return qrvMakeError(nullptr, kImageLayerSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CImageLayerData_load_NegativeSize Image layer size %1 x %2 is negative.",
                            qrvStringFromInt(w), qrvStringFromInt(ht));
    }
    if (format != 1 && format != 2 && format != 4)
    {
        return qrvMakeError(
            nullptr, kImageLayerSource, __LINE__, qrvEmptyString,
            "@qrvstr_CImageLayerData_load_BadFormat Image layer pixel format %1 is not 1, 2 or 4.",
            qrvStringFromInt(format));
    }
    if (!std::isfinite(newScale) || newScale <= 0.0)
    {
        return qrvMakeError(
            nullptr, kImageLayerSource, __LINE__, qrvEmptyString,
            "@qrvstr_CImageLayerData_load_BadScale Image layer scale is not a positive number.");
    }
    if (encoded > 1)
    {
        return qrvMakeError(
            nullptr, kImageLayerSource, __LINE__, qrvEmptyString,
            "@qrvstr_CImageLayerData_load_BadEncoding Image layer encoding flag %1 is not 0 or 1.",
            qrvStringFromInt(encoded));
    }

    // The rows are borrowed in place when the stream holds its bytes in memory.
    const uint8_t* in = stream.getDataPointer();
    CArray<uint8_t> owned;
    const uint8_t* rows = nullptr;
    int32_t size = 0;
    if (in != nullptr)
    {
        uint32_t n = 0;
        if (CError* e = stream.read(&n, 4)) return layerError(e, __LINE__);
        if (n > uint32_t(INT32_MAX))
        {
            return qrvMakeError(
                nullptr, kImageLayerSource, __LINE__, qrvEmptyString,
                "@qrvstr_CImageLayerData_load_RowsTooLong Image layer rows of %1 bytes are too long.",
                qrvStringFromInt64(n));
        }
        if (CError* e = stream.skip(int32_t(n))) return layerError(e, __LINE__);
        // The pointer was taken before the length was read, so the rows begin four bytes after it.
        // They are not copied, so the stream's memory must outlive the layer's use of them.
        rows = in + 4;
        size = int32_t(n);
    }
    else
    {
        if (CError* e = stream.readBuffer(owned)) return layerError(e, __LINE__);
        rows = owned.data();
        size = owned.count();
    }

    if (encoded == 0)
    {
        // Computed in 64 bits: 32767 x 32767 in format 4 needs 4294705156 bytes, more than an
        // int32_t holds.
        const int64_t need = int64_t(w) * ht * format;
        if (need != size)
        {
            return qrvMakeError(
                nullptr, kImageLayerSource, __LINE__, qrvEmptyString,
                "@qrvstr_CImageLayerData_load_BadRawSize Image layer holds %1 bytes of pixels; %2 "
                "x %3 in format %4 needs %5.",
                qrvStringFromInt(size), qrvStringFromInt(w), qrvStringFromInt(ht), qrvStringFromInt(format),
                qrvStringFromInt64(need));
        }
    }
    else if (CError* e = qrvCheckLayerRows(rows, size, w, ht, format))
    {
        return layerError(e, __LINE__);
    }

    scale = newScale;
    invScale = 1.0 / newScale;
    width = w;
    height = ht;
    offsetX = getI16(h + 12);
    offsetY = getI16(h + 14);
    boxExtraWidth = getI16(h + 16);
    boxExtraHeight = getI16(h + 18);
    alignFlags = getI16(h + 20);
    fillValue = getI16(h + 22);
    advance = newAdvance;
    pixelFormat = format;
    isEncoded = encoded;
    if (in != nullptr)
    {
        // One source at a time: borrowed rows empty rowData, and owned rows clear the borrowed
        // pointer.
        rowData = CArray<uint8_t>();
        m_borrowed = rows;
        m_borrowedSize = size;
    }
    else
    {
        rowData = std::move(owned);
        m_borrowed = nullptr;
        m_borrowedSize = 0;
    }
    return nullptr;
}

CError* CImageLayerData::save(COutputStream& stream) const
{
    uint8_t h[kHeaderSize + 4];
    std::memcpy(h, &scale, 8);
    putI16(h + 8, width);
    putI16(h + 10, height);
    putI16(h + 12, offsetX);
    putI16(h + 14, offsetY);
    putI16(h + 16, boxExtraWidth);
    putI16(h + 18, boxExtraHeight);
    putI16(h + 20, alignFlags);
    putI16(h + 22, fillValue);
    std::memcpy(h + 24, &advance, 8);
    putI16(h + 32, pixelFormat);
    h[34] = isEncoded;
    const uint32_t n = uint32_t(rowsSize());
    std::memcpy(h + 35, &n, 4);
    if (CError* e = stream.write(h, kHeaderSize + 4)) return layerError(e, __LINE__);
    if (n > 0)
        if (CError* e = stream.write(rows(), int32_t(n))) return layerError(e, __LINE__);
    return nullptr;
}

int32_t CImageLayerData::computeFillValue(const uint8_t* pixels, int32_t w, int32_t h, int32_t bytesPerPixel)
{
    if (bytesPerPixel == 4)
    {
        // The average below takes the first byte of the pixels from (1, 1) to at most (6, 6),
        // leaving out the top row and left column; a 4 x 4 image gives 9 samples. Sides under 2
        // have no such pixel, and leaving here avoids dividing by a zero count.
        if (w < 2 || h < 2) return 255;
        const int32_t lastX = std::min(w - 1, 6), lastY = std::min(h - 1, 6);
        int64_t sum = 0, count = 0;
        for (int32_t y = 1; y <= lastY; ++y)
            for (int32_t x = 1; x <= lastX; ++x, ++count)
                sum += pixels[(int64_t(y) * w + x) * 4];
        return int32_t(std::floor(double(sum) / double(count) + 0.5));
    }
    if (int64_t(w) * h == 0) return 255;
    return pixels[0];
}

void CImageLayerData::setup(CImageLayer& layer, int32_t colorSlot, int32_t w, int32_t h, int32_t offsetX,
                            int32_t offsetY, int32_t boxExtraWidth, int32_t boxExtraHeight,
                            int32_t alignFlags, int32_t pixelFormat, int32_t fillValue, const uint8_t* pixels,
                            int32_t bitsPerPixel, double scale, double advance)
{
    layer.colorSlot = colorSlot;
    layer.width = w;
    layer.height = h;
    layer.offsetX = offsetX;
    layer.offsetY = offsetY;
    layer.boxExtraWidth = boxExtraWidth;
    layer.boxExtraHeight = boxExtraHeight;
    layer.alignFlags = alignFlags;
    layer.pixelFormat = pixelFormat;
    layer.scale = scale;
    layer.invScale = 1.0 / scale;
    layer.advance = advance;
    layer.isEncoded = 0;
    // A negative fillValue asks for one computed from the pixels; without pixels it is stored as
    // given.
    layer.fillValue =
        fillValue >= 0 || pixels == nullptr ? fillValue : computeFillValue(pixels, w, h, bitsPerPixel / 8);
}

void CImageLayerData::encode(CImageLayerData& layer, const uint8_t* pixels, int32_t bitsPerPixel)
{
    const int32_t w = layer.width < 0 ? 0 : layer.width;
    const int32_t h = layer.height < 0 ? 0 : layer.height;
    const int32_t format = layer.pixelFormat;
    const int32_t opaque = opaqueSize(format);
    const int32_t bpp = bitsPerPixel / 8;
    // Alpha is byte 0, 1 or 3 for 1, 2 or 4 bytes per pixel; any other size has none, and -1 makes
    // each pixel count as opaque.
    const int32_t alphaAt = bpp == 1 ? 0 : bpp == 2 ? 1 : bpp == 4 ? 3 : -1;
    auto byteAt = [&](const uint8_t* px, int32_t k) -> uint8_t { return k < bpp ? px[k] : 0; };

    layer.isEncoded = 1;
    layer.m_borrowed = nullptr;
    layer.m_borrowedSize = 0;

    // rowData is replaced only at the end, so pixels may still point into the layer's old rows
    // while they are encoded.
    CArray<uint8_t> out;
    CByteSink sink(out);
    if (uint8_t* head = sink.grab(2 + 4 * h))
    {
        // Zeroed so that a row that writes no runs keeps offset 0, which qrvCheckLayerRows skips.
        std::memset(head, 0, size_t(2 + 4 * h));
        putI16(head, h);
    }
    CArray<uint8_t> run;
    for (int32_t y = 0; y < h; ++y)
    {
        const int32_t rowStart = out.count();
        const uint8_t* src = pixels + int64_t(y) * w * bpp;
        bool wroteRow = false;
        int32_t x = 0;
        while (x < w)
        {
            auto classOf = [&](const uint8_t* px)
            {
                if (alphaAt < 0) return 2;
                const uint8_t a = px[alphaAt];
                return a < 4 ? 0 : a < 254 ? 1 : 2;
            };
            const int32_t cls = classOf(src + int64_t(x) * bpp);
            run.clear();
            CByteSink runSink(run);
            bool allEqual = true;
            int32_t length = 0;
            uint8_t first[4] = {};
            // A run ends at the row's end, at a change of class or at the length limit: 10000
            // opaque pixels become runs of 8191 and 1809.
            while (x < w && length < kMaxRunLength && classOf(src + int64_t(x) * bpp) == cls)
            {
                const uint8_t* px = src + int64_t(x) * bpp;
                const uint8_t alpha = alphaAt < 0 ? 255 : px[alphaAt];
                uint8_t v[4] = {};
                if (format == 1)
                {
                    v[0] = alpha;
                }
                else if (format == 2)
                {
                    v[0] = byteAt(px, 0);
                    v[1] = alpha;
                }
                else
                {
                    v[0] = byteAt(px, 2);
                    v[1] = byteAt(px, 1);
                    v[2] = byteAt(px, 0);
                    v[3] = alpha;
                }
                if (cls == 1)
                {
                    runSink.put(v, format);
                }
                else if (cls == 2)
                {
                    // Alpha 254 also counts as opaque; lifting it to 255 lets pixels that differ
                    // only there compare equal.
                    if (format == 4) v[3] = 255;
                    if (length == 0)
                        std::memcpy(first, v, 4);
                    else if (std::memcmp(first, v, size_t(opaque)) != 0)
                        allEqual = false;
                    runSink.put(v, opaque);
                }
                ++length;
                ++x;
            }
            if (cls == 0 && length == w) break; // an empty row: offset 0, no bytes
            int32_t kind = cls;
            // In format 1 opaque is 0, so memcmp compares nothing and each opaque run becomes kind
            // 3 with no payload.
            if (cls == 2 && allEqual) kind = 3;
            const uint32_t code = uint32_t(length) << 3 | uint32_t(kind);
            // One byte leaves five bits for the length, hence 31; a run of 5 equal opaque pixels
            // is 5 << 3 | 3 = 43.
            if (length <= 31)
            {
                const uint8_t c = uint8_t(code);
                sink.put(&c, 1);
            }
            else
            {
                const uint8_t c[2] = {uint8_t(code | 4), uint8_t(code >> 8)};
                sink.put(c, 2);
            }
            if (kind == 3)
                sink.put(first, opaque);
            else
                sink.put(run.data(), run.count());
            // Carries a failure of the run buffer over to the sink: out is not empty here, so
            // INT32_MAX more bytes exceed the limit and grab fails.
            if (runSink.failed()) sink.grab(INT32_MAX);
            wroteRow = true;
        }
        if (wroteRow && !sink.failed())
        {
            // The address is taken anew from out, since appends may have moved the array; memcpy
            // is used because 2 + 4 * y is not a multiple of 4.
            uint8_t* slot = out.data() + 2 + 4 * y;
            const uint32_t off = uint32_t(rowStart);
            std::memcpy(slot, &off, 4);
        }
    }
    if (sink.failed())
    {
        // Out of memory: an empty layer is drawable, a half-written one is not.
        out = CArray<uint8_t>();
        // Height 0 needs just the two height bytes, 2 + 4 * 0 = 2, so these rows still pass
        // qrvCheckLayerRows.
        layer.width = layer.height = 0;
        CByteSink empty(out);
        if (uint8_t* head = empty.grab(2)) head[0] = head[1] = 0;
    }
    layer.rowData = std::move(out);
}

CError* CImageLayer::load(CInputStream& stream)
{
    // Held in a local until the rest has loaded, so a failed load keeps the old colorSlot.
    int16_t slot = 0;
    if (CError* e = stream.read(&slot, 2)) return layerError(e, __LINE__);
    if (CError* e = CImageLayerData::load(stream)) return layerError(e, __LINE__);
    colorSlot = slot;
    return nullptr;
}

CError* CImageLayer::save(COutputStream& stream) const
{
    uint8_t s[2];
    putI16(s, colorSlot);
    if (CError* e = stream.write(s, 2)) return layerError(e, __LINE__);
    if (CError* e = CImageLayerData::save(stream)) return layerError(e, __LINE__);
    return nullptr;
}

} // namespace qrv
