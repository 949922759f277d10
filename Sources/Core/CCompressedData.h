#pragma once
// Compressed-data records: a block of bytes stored in a byte stream under a 32-bit ID, with its size
// and an Adler-32 check value of the size fields in front of the packed data.
//   zlib record: ID, size, check of the 4 size bytes, then one zlib stream (level 5).
//   TEZK record: ID, size, packed size, check of those 8 bytes, then the TEZK stream.
// The operations are members of the streams (CInputStream::readCompressedData,
// COutputStream::writeCompressedData and their TEZK forms); this header holds what they share.
// They keep no state, so records may be read and written on any number of threads, one per stream.
#include <cstdint>

namespace qrv
{

/// Largest data block of a record, for writers and readers alike. Image sets and fonts are a few MB,
/// presets and banks far less; a larger stored size is taken as damage before anything is allocated.
constexpr uint32_t kCompressedDataMaxBytes = 256u << 20;

/// A TEZK stream of P bytes cannot decode to more than about 135·P bytes; a stored size above
/// 256·P is taken as damage before the output is allocated.
constexpr uint32_t kTezkMaxExpansion = 256;

/// Deflate level of the zlib records.
constexpr int32_t kZipRecordLevel = 5;

/// The ID whose four bytes, as stored, spell the name ("aprs" gives 0x73727061).
constexpr uint32_t qrvRecordId(const char (&name)[5]) noexcept
{
    return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 | uint32_t(uint8_t(name[2])) << 16 |
           uint32_t(uint8_t(name[3])) << 24;
}

/// Adler-32 of n bytes, started from 1: the check value of a record's size fields.
uint32_t qrvCompressedHeaderCheck(const void* bytes, uint32_t n) noexcept;

} // namespace qrv
