#pragma once
// The abstract byte input stream under files, memory readers, zip streams and the host's state.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace qrv
{

class CPosInputStream;

/// Longest string (in UTF-8 bytes) that readString accepts.
constexpr int32_t kStreamMaxStringBytes = 61440;
/// Largest byte block that readBuffer accepts. Blocks of presets, banks and messages stay far below it;
/// a larger size is taken as damage.
constexpr uint32_t kStreamMaxBufferBytes = 256u << 20;

/// A source of bytes. Implementations give `read` (exactly n bytes) and may replace the defaults of
/// the other operations. Integers and doubles travel as their little-endian bytes through `read`;
/// strings and byte blocks have their own encodings below. Not synchronised: one thread at a time
/// per stream; the defaults use only scratch memory inside the call.
class CInputStream
{
public:
    virtual ~CInputStream() = default;

    /// This stream with its position and size when it has them, else null; cheaper than a cast for
    /// readers asking it of every record.
    virtual CPosInputStream* positioned() noexcept { return nullptr; }

    /// The stream's bytes at the current position when it holds them in memory, else null.
    virtual const uint8_t* getDataPointer();
    /// Advances by n bytes (nothing for n < 1); the default reads and drops them in pieces.
    virtual CError* skip(int32_t n);
    /// Reads exactly n bytes; fails when fewer are available.
    virtual CError* read(void* buffer, int32_t n) = 0;
    /// Reads up to n bytes; n becomes the number read. The default reads exactly n.
    virtual CError* readPartial(void* buffer, int32_t& n);

    /// One encoded string: u32 byte count, then UTF-8 without terminator.
    CError* readString(CString& text);
    /// n raw 8-bit bytes; the text ends at the first zero byte.
    CError* readStringFixed(int32_t n, CString& text);
    /// One byte block: u32 size, then the bytes.
    CError* readBuffer(CArray<uint8_t>& data);

    // Compressed-data records (CCompressedData.cpp): the array gets exactly the stored size.
    /// One zlib record; it reads ahead, so it is the last item read from this stream.
    CError* readCompressedData(CArray<uint8_t>& data, uint32_t expectedId);
    /// One TEZK record; decoded in place when the stream holds its bytes in memory.
    CError* readCompressedDataTEZK(CArray<uint8_t>& data, uint32_t expectedId);
};

/// Decodes n bytes of UTF-8 into text (8-bit until a code point above 255 appears). A sequence cut
/// short by the end of the bytes, or a decoded zero, ends the text. False when out of memory.
bool qrvStringFromUtf8Bytes(CString& text, const uint8_t* bytes, int32_t n);

} // namespace qrv
