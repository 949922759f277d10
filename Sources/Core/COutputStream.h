#pragma once
// The abstract byte output stream under files, buffers, zip streams and the host's state.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace qrv
{

/// A sink of bytes. Implementations give `write` and may replace the UTF-8 writers, whose defaults
/// collect the encoded text in a 512-byte scratch buffer. Not synchronised: one thread at a time per
/// stream.
class COutputStream
{
public:
    virtual ~COutputStream() = default;

    /// Writes n bytes.
    virtual CError* write(const void* buffer, int32_t n) = 0;
    /// Writes zero-terminated 8-bit (Latin-1) text as UTF-8; with the flag also a zero byte.
    virtual CError* writeUtf8(const char* text, bool terminator);
    /// Writes zero-terminated 32-bit text as UTF-8 (surrogates and values above 0x10FFFF are dropped).
    virtual CError* writeUtf8W(const uint32_t* text, bool terminator);

    /// One encoded string: u32 byte count, then UTF-8 without terminator.
    CError* writeString(const CString& text);
    /// One byte block: u32 size, then the bytes.
    CError* writeBuffer(const CArray<uint8_t>& data);

    // Compressed-data records (CCompressedData.cpp).
    /// One zlib record (deflate level 5).
    CError* writeCompressedData(const CArray<uint8_t>& data, uint32_t id);
    /// One TEZK record.
    CError* writeCompressedDataTEZK(const CArray<uint8_t>& data, uint32_t id);
};

/// Puts the UTF-8 form of an 8-bit character at out; returns the byte count (1 or 2).
inline int qrvUtf8Put8(uint8_t c, uint8_t* out) noexcept
{
    if (c < 0x80)
    {
        out[0] = c;
        return 1;
    }
    out[0] = uint8_t(0xC0 | (c >> 6));
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
}

/// Puts the UTF-8 form of a code point at out; returns the byte count (0 for a dropped value, else 1-4).
inline int qrvUtf8Put32(uint32_t c, uint8_t* out) noexcept
{
    if (c < 0x80)
    {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        if (c >= 0xD800 && c <= 0xDFFF) return 0;
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) return 0;
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

} // namespace qrv
