/*
 * Writes and reads blocks of bytes as checked records in a stream, packed either with zlib or with
 * TEZK. Both forms start with an ID and a little-endian header whose size fields carry an Adler-32
 * check. Readers test the ID, then the check, then the size limits, and only then allocate and
 * unpack. The zlib form packs straight into the stream, while the TEZK form packs into memory
 * first because its header holds the packed size. Failures come back as CError chains, with a
 * level added for the step that failed.
 */
#include "Core/CCompressedData.h"

#include <algorithm>
#include <zlib.h>

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CTezkCodec.h"
#include "Core/CZipStream.h"

namespace qrv
{
namespace
{
constexpr const char* kInputSource = "Core/CInputStream";
constexpr const char* kOutputSource = "Core/COutputStream";
// Output and packed bytes are allocated in steps from this size as the stream delivers them, so that
// a damaged size costs at most about twice what the stream really holds.
constexpr int32_t kFirstStep = 1 << 20;

// Adds a level holding only the source and line, with the inner error as its cause. Callers pass
// their own __LINE__, so the chain shows which step of a record failed.
CError* wrap(CError* inner, const char* source, int32_t line)
{
    return qrvMakeError(inner, source, line, qrvEmptyString, qrvEmptyString);
}

CError* outOfMemory(bool reading, int32_t line, int64_t bytes)
{
    return qrvMakeError(nullptr, reading ? kInputSource : kOutputSource, line, qrvEmptyString,
                        reading ? "@qrvstr_CInputStream_OutOfMemory Unable to allocate %1 bytes."
                                : "@qrvstr_COutputStream_OutOfMemory Unable to allocate %1 bytes.",
                        qrvStringFromInt64(bytes));
}

// IDs and check values appear in messages as signed 32-bit numbers, so 0xFFFFFFFF reads as -1.
CString signedText(uint32_t v)
{
    return qrvStringFromInt(int32_t(v));
}

// Written byte by byte, so the stored order is the same on every host; getLe32 is its inverse.
void putLe32(uint8_t* out, uint32_t v) noexcept
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v >> 16);
    out[3] = uint8_t(v >> 24);
}

uint32_t getLe32(const uint8_t* in) noexcept
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

/// Grows `data` to `total` bytes in steps, calling fill(offset, count) for each new piece.
template <class Fill> CError* readInSteps(CArray<uint8_t>& data, int32_t total, Fill&& fill)
{
    int32_t done = 0;
    while (done < total)
    {
        // A total of 3 MiB grows to 1, 2 and then 3 MiB. The doubling is done in 64 bits so that
        // it cannot overflow before the minimum is taken. A total of 0 never enters the loop, and
        // fill is not called.
        const int32_t next =
            done == 0 ? std::min(total, kFirstStep) : int32_t(std::min<int64_t>(total, int64_t(done) * 2));
        if (!data.storage().resize(next) || !data.setCount(next)) return outOfMemory(true, __LINE__, next);
        // When fill fails, data keeps the count of the current step, including bytes that were not
        // filled, so callers must not use it after an error.
        if (CError* e = fill(done, next - done)) return e;
        done = next;
    }
    return nullptr;
}

CError* tooLargeToWrite(int32_t line, const char* message, int32_t n)
{
    return qrvMakeError(nullptr, kOutputSource, line, qrvEmptyString, message, qrvStringFromInt(n),
                        qrvStringFromInt64(kCompressedDataMaxBytes));
}
} // namespace

uint32_t qrvCompressedHeaderCheck(const void* bytes, uint32_t n) noexcept
{
    return uint32_t(adler32(1, static_cast<const Bytef*>(bytes), uInt(n)));
}

// ---- zlib records ----

CError* COutputStream::writeCompressedData(const CArray<uint8_t>& data, uint32_t id)
{
    const int32_t n = data.count();
    // The cast also turns a negative count into a value above the limit. The test comes before the
    // first write, so a refused block adds nothing to the stream.
    if (uint32_t(n) > kCompressedDataMaxBytes)
    {
        return tooLargeToWrite(__LINE__,
                               "@qrvstr_COutputStream_writeCompressedData_TooLarge Data of %1 bytes is above "
                               "the allowed %2 bytes.",
                               n);
    }
    uint8_t head[12];
    putLe32(head, id);
    putLe32(head + 4, uint32_t(n));
    // The check covers the size field alone, not the ID. A size of 5 is stored as 05 00 00 00 and
    // gives 0x00180006.
    putLe32(head + 8, qrvCompressedHeaderCheck(head + 4, 4));
    for (int i = 0; i < 3; ++i)
    {
        if (CError* e = write(head + 4 * i, 4)) return wrap(e, kOutputSource, __LINE__);
    }

    COutputZipStream zip;
    // The zlib stream is written into this same stream, directly behind the 12 header bytes.
    if (CError* e = zip.open(this, kZipRecordLevel)) return wrap(e, kOutputSource, __LINE__);
    if (CError* e = zip.write(data.data(), n))
    {
        zip.discard();
        return wrap(e, kOutputSource, __LINE__);
    }
    // Deflate may hold back output until it is finished, so closing can still fail and its error
    // counts as a failed record.
    if (CError* e = zip.close()) return wrap(e, kOutputSource, __LINE__);
    return nullptr;
}

CError* CInputStream::readCompressedData(CArray<uint8_t>& data, uint32_t expectedId)
{
    // The caller's old contents are dropped first, so they cannot be mistaken for the result when
    // an error returns early.
    data = CArray<uint8_t>();
    uint8_t head[12];
    // The ID is read on its own, so a record of another kind is refused after 4 bytes, before its
    // header is interpreted.
    if (CError* e = read(head, 4)) return wrap(e, kInputSource, __LINE__);
    const uint32_t id = getLe32(head);
    if (id != expectedId)
    {
        return qrvMakeError(nullptr, kInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when "
                            "reading compressed data (expected %1, read %2).",
                            signedText(expectedId), signedText(id));
    }
    if (CError* e = read(head + 4, 8)) return wrap(e, kInputSource, __LINE__);
    const uint32_t stored = getLe32(head + 8);
    const uint32_t computed = qrvCompressedHeaderCheck(head + 4, 4);
    // Tested before the size is used, so a damaged size field is reported as such and does not
    // steer the allocation.
    if (stored != computed)
    {
        return qrvMakeError(nullptr, kInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when "
                            "reading compressed data (expected %1, read %2).",
                            signedText(stored), signedText(computed));
    }
    const uint32_t size = getLe32(head + 4);
    if (size > kCompressedDataMaxBytes)
    {
        return qrvMakeError(
            nullptr, kInputSource, __LINE__, qrvEmptyString,
            "@qrvstr_CInputStream_readCompressedData_TooLarge Invalid size of compressed data "
            "(%1 bytes, at most %2 allowed).",
            qrvStringFromInt64(size), qrvStringFromInt64(kCompressedDataMaxBytes));
    }

    CInputZipStream zip;
    if (CError* e = zip.open(this)) return wrap(e, kInputSource, __LINE__);
    // The lambda asks for data.data() on each call, because growing the array between steps may
    // move its bytes.
    CError* e = readInSteps(data, int32_t(size),
                            [&](int32_t offset, int32_t count) -> CError*
                            {
                                if (CError* r = zip.read(data.data() + offset, count))
                                    return wrap(r, kInputSource, __LINE__);
                                return nullptr;
                            });
    if (e != nullptr) return e;
    // The stream must end exactly here: a longer one is damage, and only its end checks the data.
    if (CError* r = zip.checkEnd()) return wrap(r, kInputSource, __LINE__);
    if (CError* r = zip.close()) return wrap(r, kInputSource, __LINE__);
    return nullptr;
}

// ---- TEZK records ----

CError* COutputStream::writeCompressedDataTEZK(const CArray<uint8_t>& data, uint32_t id)
{
    const int32_t n = data.count();
    if (uint32_t(n) > kCompressedDataMaxBytes)
    {
        return tooLargeToWrite(__LINE__,
                               "@qrvstr_COutputStream_writeCompressedDataTEZK_TooLarge Data of %1 bytes is "
                               "above the allowed %2 bytes.",
                               n);
    }
    // Packed before anything is written, so that a failure leaves the stream untouched.
    CSmallArray<uint8_t> packed;
    // Stays 0 for an empty block, whose record is then just the 16 header bytes.
    int32_t packedSize = 0;
    if (n > 0)
    {
        const int64_t bound = qrvTezkCompressBound(n);
        if (!packed.resize(int32_t(bound))) return outOfMemory(false, __LINE__, bound);
        // The packer gets the real capacity as its output limit; a result of 0 or less means
        // failure.
        packedSize = qrvTezkCompress(data.data(), packed.data(), n, packed.capacity());
        if (packedSize <= 0)
        {
            return qrvMakeError(nullptr, kOutputSource, __LINE__, qrvEmptyString,
                                "@qrvstr_COutputStream_writeCompressedDataTEZK_CompressFailed Unable to "
                                "compress %1 bytes.",
                                qrvStringFromInt(n));
        }
    }
    uint8_t head[16];
    putLe32(head, id);
    putLe32(head + 4, uint32_t(n));
    putLe32(head + 8, uint32_t(packedSize));
    // Here the check spans both the size and the packed size. For an empty block these are 8 zero
    // bytes, which give 0x00080001.
    putLe32(head + 12, qrvCompressedHeaderCheck(head + 4, 8));
    if (CError* e = write(head, 4)) return wrap(e, kOutputSource, __LINE__);
    if (CError* e = write(head + 4, 8)) return wrap(e, kOutputSource, __LINE__);
    if (CError* e = write(head + 12, 4)) return wrap(e, kOutputSource, __LINE__);
    if (packedSize > 0)
    {
        if (CError* e = write(packed.data(), packedSize)) return wrap(e, kOutputSource, __LINE__);
    }
    return nullptr;
}

CError* CInputStream::readCompressedDataTEZK(CArray<uint8_t>& data, uint32_t expectedId)
{
    data = CArray<uint8_t>();
    uint8_t head[16];
    if (CError* e = read(head, 4)) return wrap(e, kInputSource, __LINE__);
    const uint32_t id = getLe32(head);
    if (id != expectedId)
    {
        return qrvMakeError(nullptr, kInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputStream_readCompressedDataTEZK_InvalidData Invalid ID encountered "
                            "when reading compressed data (expected %1, read %2).",
                            signedText(expectedId), signedText(id));
    }
    if (CError* e = read(head + 4, 12)) return wrap(e, kInputSource, __LINE__);
    const uint32_t stored = getLe32(head + 12);
    const uint32_t computed = qrvCompressedHeaderCheck(head + 4, 8);
    if (stored != computed)
    {
        return qrvMakeError(
            nullptr, kInputSource, __LINE__, qrvEmptyString,
            "@qrvstr_CInputStream_readCompressedDataTEZK_HeadCRC Invalid CRC encountered when "
            "reading compressed data (expected %1, read %2).",
            signedText(stored), signedText(computed));
    }
    const uint32_t size = getLe32(head + 4);
    const uint32_t packedSize = getLe32(head + 8);
    // Limits the output size, the packed size and the ratio between them. With 10 packed bytes, a
    // size of 2560 passes and 2561 is refused. The product is taken in 64 bits so that it cannot
    // wrap. The ratio is not tested for 0 packed bytes, which are left to the decoder.
    if (size > kCompressedDataMaxBytes ||
        int64_t(packedSize) > qrvTezkCompressBound(int32_t(kCompressedDataMaxBytes)) ||
        (packedSize > 0 && uint64_t(size) > uint64_t(packedSize) * kTezkMaxExpansion))
    {
        return qrvMakeError(nullptr, kInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputStream_readCompressedDataTEZK_TooLarge Invalid size of compressed "
                            "data (%1 bytes from %2 packed bytes).",
                            qrvStringFromInt64(size), qrvStringFromInt64(packedSize));
    }

    // The packed bytes are found (skipped in place, or read in steps) before the output is allocated.
    const uint8_t* source = packedSize > 0 ? getDataPointer() : nullptr;
    CArray<uint8_t> packed;
    if (source != nullptr)
    {
        if (CError* e = skip(int32_t(packedSize))) return wrap(e, kInputSource, __LINE__);
    }
    else if (packedSize > 0)
    {
        // Without a direct pointer the packed bytes are copied in steps, so a stream that ends
        // early fails before the full stored size is allocated.
        CError* e = readInSteps(packed, int32_t(packedSize),
                                [&](int32_t offset, int32_t count) -> CError*
                                {
                                    if (CError* r = read(packed.data() + offset, count))
                                        return wrap(r, kInputSource, __LINE__);
                                    return nullptr;
                                });
        if (e != nullptr) return e;
        // Set only once all steps are done, since each growth may move the array.
        source = packed.data();
    }
    // Without packed bytes only an empty block is valid; the decoder says so without an output.
    if (packedSize > 0 && (!data.storage().resize(int32_t(size)) || !data.setCount(int32_t(size))))
        return outOfMemory(true, __LINE__, size);

    const int32_t result = qrvTezkDecompress(source, data.data(), int32_t(packedSize), int32_t(size));
    // The decoder must deliver exactly the stored size. Any other result, short or negative, is an
    // error and is shown in the message.
    if (result != int32_t(size))
    {
        return qrvMakeError(
            nullptr, kInputSource, __LINE__, qrvEmptyString,
            "@qrvstr_CInputStream_readCompressedDataTEZK_InvalidData2 Invalid uncompressed data "
            "(expected %1 bytes, read %2).",
            signedText(size), qrvStringFromInt(result));
    }
    return nullptr;
}

} // namespace qrv
