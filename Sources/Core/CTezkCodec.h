#pragma once
// TEZK: the framework's byte-oriented LZ77 codec with a fast decoder. Plain functions on memory:
// they return counts and negative codes, never error records. The encoder writes format 2 only;
// both formats decode. No state between calls, so any number of threads may use them at once.
#include <cstdint>

namespace qrv
{

/// Stream header byte written by the encoder: format 2, minimum reference length 5.
constexpr uint8_t kTezkStreamHeader = 0x25;

/// Negative results of the decoders.
enum ETezkResult : int32_t
{
    kTezkBadArguments = -1,
    kTezkStreamTooShort = -2, // or a block runs past the end of the stream
    kTezkOutputOverrun = -3,
    kTezkBadReference = -4, // offset before the output, overlapping, or below 4 in format 2
    kTezkOutputShort = -5,  // the stream ended before the output was full
    kTezkUnknownFormat = -6,
};

/// Largest stream the encoder produces for n bytes (16 when n < 1). 64-bit so that it never wraps.
int64_t qrvTezkCompressBound(int32_t n) noexcept;

/// Packs n bytes of source into destination and returns the packed size; 0 when n < 1, a buffer
/// is null, the buffers overlap, the capacity is below the bound for n, or the hash table cannot be
/// allocated.
int32_t qrvTezkCompress(const void* source, void* destination, int32_t n, int32_t capacity) noexcept;

/// Decodes a stream of either format into exactly `size` bytes; returns size or a negative code.
int32_t qrvTezkDecompress(const void* source, void* destination, int32_t packed, int32_t size) noexcept;

int32_t qrvTezkDecompressFormat1(const void* source, void* destination, int32_t packed,
                                 int32_t size) noexcept;

/// `written` (may be null) receives the number of output bytes produced, also on failure.
int32_t qrvTezkDecompressFormat2(const void* source, void* destination, int32_t packed, int32_t size,
                                 int32_t* written) noexcept;

} // namespace qrv
