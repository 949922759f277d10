/*
 * Fixes the layout and behaviour of two kinds of compressed record, zlib and TEZK. record() writes
 * a block into a recording sink, header() builds a header by hand, cat() joins it to a chosen
 * stream, and readRecord() reads the bytes back through one of two memory readers. Errors are
 * compared as text, with an empty string for success. Headers made by hand carry a correct check
 * value, so a bad size or stream gets past that check and meets the later ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdlib.h>
#include <vector>
#include <zlib.h>

#include "Core/CCompressedData.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/COutputStream.h"
#include "Core/CTezkCodec.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
using Bytes = std::vector<uint8_t>;

enum EKind
{
    kZlib,
    kTezk
};

CArray<uint8_t> arrayOf(const Bytes& bytes)
{
    CArray<uint8_t> a;
    EXPECT_TRUE(a.setCount(int32_t(bytes.size())));
    // An empty vector or array may have a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (!bytes.empty()) std::memcpy(a.data(), bytes.data(), bytes.size());
    return a;
}

Bytes bytesOfArray(const CArray<uint8_t>& a)
{
    return Bytes(a.begin(), a.end());
}

// Returns header and stream together, just as the sink received them.
Bytes record(EKind kind, const Bytes& data, uint32_t id)
{
    CRecordingOutput sink;
    const CArray<uint8_t> a = arrayOf(data);
    EXPECT_EQ(
        takeMessage(kind == kZlib ? sink.writeCompressedData(a, id) : sink.writeCompressedDataTEZK(a, id)),
        "");
    return sink.bytes;
}

// Returns the error text, empty on success. out is filled after a failure too, with whatever the
// array then holds.
std::string readRecord(EKind kind, const Bytes& bytes, uint32_t id, Bytes* out = nullptr,
                       bool inPlace = false)
{
    CMemoryReader plain(bytes.data(), int32_t(bytes.size()));
    CMemoryReaderStatic embedded(bytes.data(), int32_t(bytes.size()));
    // The cast gives both branches the base class as their type, so the reference binds to the
    // chosen reader itself.
    CInputStream& in = inPlace ? static_cast<CInputStream&>(embedded) : plain;
    CArray<uint8_t> data;
    const std::string message =
        takeMessage(kind == kZlib ? in.readCompressedData(data, id) : in.readCompressedDataTEZK(data, id));
    if (out != nullptr) *out = bytesOfArray(data);
    return message;
}

// Writes the lowest byte first on any host: 0x0040000C becomes 0C 00 40 00. The four bytes must
// already exist in b.
void putLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A record header with the given size fields and their correct check value.
Bytes header(EKind kind, uint32_t id, uint32_t size, uint32_t packed = 0)
{
    // zlib: id, size, check value. TEZK: id, size, packed size, check value. Each field is four
    // bytes, and packed is ignored for zlib.
    Bytes b(kind == kZlib ? 12 : 16);
    putLe32(b, 0, id);
    putLe32(b, 4, size);
    if (kind == kTezk) putLe32(b, 8, packed);
    const size_t n = kind == kZlib ? 4 : 8;
    // The sum starts at 1 and covers the size fields only, from offset 4. The id is left out, so
    // changing it does not upset the check value.
    putLe32(b, 4 + n, uint32_t(adler32(1, b.data() + 4, uInt(n))));
    return b;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stretches of 64 bytes take turns: bytes 0 to 63 repeat a 12-letter text, 64 to 127 are random,
// and so on. Each block over 64 bytes thus mixes parts that pack well with parts that hardly pack.
// The same seed gives the same data.
Bytes sampleData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = (i / 64) % 2 ? uint8_t(rng()) : uint8_t("valve stage "[i % 12]);
    return out;
}

const uint32_t kAprs = qrvRecordId("aprs");
} // namespace

TEST(CompressedData, RecordHeadersByteForByte)
{
    // The first letter is the lowest byte, 0x73727061, so the id appears in a record as the
    // letters a, p, r, s in that order.
    EXPECT_EQ(kAprs, 1936879713u);
    const Bytes abc = {'a', 'b', 'c'};
    // Adler-32 of 03 00 00 00 08 00 00 00 is 0x0040000C; of 03 00 00 00 it is 0x00100004.
    EXPECT_EQ(record(kTezk, abc, 0), bytesOf({0,    0,    0,    0,    3,    0, 0,   0,   8,   0, 0, 0,
                                              0x0C, 0x00, 0x40, 0x00, 0x25, 3, 'a', 'b', 'c', 0, 0, 0}));
    // Only the 12 header bytes and the two bytes that open the zlib stream are compared directly;
    // the rest is checked by inflating it.
    const Bytes z = record(kZlib, abc, kAprs);
    ASSERT_GT(z.size(), 14u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 14),
              bytesOf({'a', 'p', 'r', 's', 3, 0, 0, 0, 0x04, 0x00, 0x10, 0x00, 0x78, 0x5E}));
    Bytes plain(3);
    // Goes in as the room in plain and comes back as the number of bytes inflated.
    uLongf n = 3;
    EXPECT_EQ(uncompress(plain.data(), &n, z.data() + 12, uLong(z.size() - 12)), Z_OK);
    EXPECT_EQ(plain, abc);

    // Empty blocks: a complete empty zlib stream; a TEZK record with no stream bytes.
    EXPECT_EQ(record(kZlib, {}, kAprs),
              cat(header(kZlib, kAprs, 0), bytesOf({0x78, 0x5E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})));
    // Eight zero bytes leave the low half of the sum at 1 and add it up eight times in the high
    // half: 0x00080001.
    EXPECT_EQ(record(kTezk, {}, 0), bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x08, 0x00}));
    for (EKind kind : {kZlib, kTezk})
    {
        Bytes out = {1};
        EXPECT_EQ(readRecord(kind, record(kind, {}, 7), 7, &out), "");
        EXPECT_TRUE(out.empty());
    }
}

TEST(CompressedData, RoundTripsOfBothKinds)
{
    for (size_t size : {size_t(1), size_t(15), size_t(16), size_t(5000), size_t(1500000)})
    {
        const Bytes data = sampleData(size, uint32_t(size));
        for (EKind kind : {kZlib, kTezk})
        {
            const Bytes rec = record(kind, data, kAprs);
            for (bool inPlace : {false, true})
            {
                Bytes out;
                EXPECT_EQ(readRecord(kind, rec, kAprs, &out, inPlace), "") << size << " " << kind;
                EXPECT_TRUE(out == data) << size << " " << kind;
            }
        }
    }
}

TEST(CompressedData, TezkRecordsFollowEachOtherInOneStream)
{
    const Bytes a = sampleData(3000, 1), b = sampleData(20, 2);
    // The extra byte shows where reading stops: it is read correctly only if both records consumed
    // exactly their own bytes.
    const Bytes both = cat(cat(record(kTezk, a, 1), record(kTezk, b, 2)), {0xAB});
    for (bool inPlace : {false, true})
    {
        CMemoryReader plain(both.data(), int32_t(both.size()));
        CMemoryReaderStatic embedded(both.data(), int32_t(both.size()));
        CInputStream& in = inPlace ? static_cast<CInputStream&>(embedded) : plain;
        CArray<uint8_t> x, y;
        EXPECT_EQ(takeMessage(in.readCompressedDataTEZK(x, 1)), "");
        EXPECT_EQ(takeMessage(in.readCompressedDataTEZK(y, 2)), "");
        uint8_t last = 0;
        EXPECT_EQ(takeMessage(in.read(&last, 1)), "");
        EXPECT_EQ(last, 0xAB);
        EXPECT_TRUE(bytesOfArray(x) == a && bytesOfArray(y) == b);
    }
}

TEST(CompressedData, WrongIdsAndDamagedHeaders)
{
    const Bytes abc = {'a', 'b', 'c'};
    const uint32_t abnk = qrvRecordId("abnk");
    // "Expected" is the id the caller asks for, "read" the one in the record; both are printed in
    // decimal.
    EXPECT_EQ(readRecord(kZlib, record(kZlib, abc, abnk), kAprs),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    EXPECT_EQ(readRecord(kTezk, record(kTezk, abc, abnk), kAprs),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");

    Bytes z = record(kZlib, abc, kAprs);
    // Byte 4 is the low byte of the size. In the message "expected" is the stored value,
    // 0x00100004, and "read" the one worked out from the sizes found: 4 gives 0x00140005, or
    // 1310725.
    z[4] = 4; // size 4, check value of size 3
    EXPECT_EQ(readRecord(kZlib, z, kAprs),
              "Invalid CRC encountered when reading compressed data (expected 1048580, read 1310725).");
    Bytes t = record(kTezk, abc, kAprs);
    // Byte 8 is the low byte of the packed size. Sizes 3 and 9 sum to 0x0044000D, or 4456461.
    t[8] = 9; // packed size 9, check value of packed size 8
    EXPECT_EQ(readRecord(kTezk, t, kAprs),
              "Invalid CRC encountered when reading compressed data (expected 4194316, read 4456461).");

    for (EKind kind : {kZlib, kTezk})
    {
        const Bytes full = record(kind, abc, kAprs);
        // The cuts fall inside the id, inside the size field and just before the last stream byte.
        for (size_t cut : {size_t(2), size_t(6), full.size() - 1})
            EXPECT_NE(readRecord(kind, Bytes(full.begin(), full.begin() + long(cut)), kAprs), "")
                << kind << cut;
    }
}

TEST(CompressedData, TezkStreamFaultsGiveTheUncompressedDataMessage)
{
    const Bytes abcStream = {0x25, 3, 'a', 'b', 'c', 0, 0, 0};
    // The number after "read" is a negative result here, not a byte count, and it differs with the
    // fault: -2 for a stream one byte short, -6 for a changed first byte, -5 for a stream that
    // holds fewer bytes than stated.
    struct Case
    {
        uint32_t size;
        Bytes stream;
        const char* message;
    } cases[] = {
        {3, {0x25, 3, 'a', 'b', 'c', 0, 0}, "Invalid uncompressed data (expected 3 bytes, read -2)."},
        {3, {0x35, 3, 'a', 'b', 'c', 0, 0, 0}, "Invalid uncompressed data (expected 3 bytes, read -6)."},
        {5, {}, "Invalid uncompressed data (expected 5 bytes, read -1)."},
        {4, abcStream, "Invalid uncompressed data (expected 4 bytes, read -5)."},
        {0, abcStream, "Invalid uncompressed data (expected 0 bytes, read -1)."},
    };
    for (const auto& c : cases)
    {
        // The packed size is the stream's real length, so the header passes and the fault is met
        // in the stream.
        const Bytes rec = cat(header(kTezk, 0, c.size, uint32_t(c.stream.size())), c.stream);
        for (bool inPlace : {false, true})
            EXPECT_EQ(readRecord(kTezk, rec, 0, nullptr, inPlace), c.message) << c.size;
    }
}

TEST(CompressedData, DeclaredSizesAreCheckedBeforeAllocating)
{
    // An intact stream for three bytes; the rows that use it are refused for the sizes in their
    // header.
    const Bytes tail = {0x25, 3, 'a', 'b', 'c', 0, 0, 0};
    struct Case
    {
        EKind kind;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {kZlib, header(kZlib, 0, 0xFFFFFFF0u),
         "Invalid size of compressed data (4294967280 bytes, at most 268435456 allowed)."},
        {kTezk, cat(header(kTezk, 0, kCompressedDataMaxBytes + 1, 0x7FFFFFF0u), tail),
         "Invalid size of compressed data (268435457 bytes from 2147483632 packed bytes)."},
        // 8 stream bytes cannot hold 100000 decoded bytes.
        {kTezk, cat(header(kTezk, 0, 100000, 8), tail),
         "Invalid size of compressed data (100000 bytes from 8 packed bytes)."},
        {kTezk, cat(header(kTezk, 0, 100, 0xFFFFFFFFu), tail),
         "Invalid size of compressed data (100 bytes from 4294967295 packed bytes)."},
    };
    // The cap is 268435456 bytes, and the second row is one byte above it. Sizes are printed
    // unsigned, so 0xFFFFFFFF appears as 4294967295 and not as -1.
    for (const auto& c : cases)
        EXPECT_EQ(readRecord(c.kind, c.bytes, 0), c.message);

    // Sizes below the cap that the stream cannot back end at the stream's end, not in a huge allocation.
    const Bytes zShort = cat(header(kZlib, 0, 200u << 20), {0x78, 0x5E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(readRecord(kZlib, zShort, 0), "Premature end of file.");
    // 100 MiB from 1 MiB is a ratio of 100 and is let through, unlike 100000 bytes from 8. Reading
    // then fails at position 16, after the header, as only 8 of the 1048576 packed bytes follow:
    // size 24.
    const Bytes tShort = cat(header(kTezk, 0, 100u << 20, 1u << 20), tail);
    EXPECT_EQ(readRecord(kTezk, tShort, 0),
              "Premature end of memory resource while reading (pos 16, count 1048576, size 24).");
    // The in-place reader skips over the packed bytes instead of copying them, hence the other
    // wording.
    EXPECT_EQ(readRecord(kTezk, tShort, 0, nullptr, true),
              "Premature end of memory resource while skipping (pos 16, count 1048576, size 24).");
}

TEST(CompressedData, InflatedRecordMustHaveExactlyItsStatedSize)
{
    const Bytes data = sampleData(1000, 9);
    const Bytes rec = record(kZlib, data, 0);
    // Cuts off the 12-byte header, so the same stream can be put behind headers that state other
    // sizes.
    const Bytes stream(rec.begin() + 12, rec.end());
    // One byte too few is an error as well: the reader makes sure that the stream ends where the
    // stated size does.
    EXPECT_EQ(readRecord(kZlib, cat(header(kZlib, 0, 999), stream), 0),
              "The zlib stream holds more data than was read.");
    EXPECT_EQ(readRecord(kZlib, cat(header(kZlib, 0, 1001), stream), 0), "Premature end of file.");
    Bytes damagedCheck = rec;
    // The last byte belongs to the checksum that closes a zlib stream, so the data inflates
    // correctly and only the final comparison fails.
    damagedCheck.back() ^= 0x40;
    EXPECT_EQ(readRecord(kZlib, damagedCheck, 0), "zlib inflate error -3 (incorrect data check).");
}

TEST(CompressedData, FailedWritesAreReported)
{
    const CArray<uint8_t> data = arrayOf(sampleData(100000, 3));
    for (EKind kind : {kZlib, kTezk})
    {
        auto writeTo = [&](CRecordingOutput& sink)
        { return kind == kZlib ? sink.writeCompressedData(data, 1) : sink.writeCompressedDataTEZK(data, 1); };
        // A run without failures gives the number of writes, and the loop below then needs one run
        // for each of them. At least four are required, so that the loop cannot pass by having
        // next to nothing to do.
        CRecordingOutput good;
        ASSERT_EQ(takeMessage(writeTo(good)), "");
        ASSERT_GE(good.writes.size(), 4u);
        // Whichever write the target refuses, the record reports it.
        for (int32_t failAfter = 0; failAfter < int32_t(good.writes.size()); ++failAfter)
        {
            // A new sink for each run, so that nothing recorded earlier counts.
            CRecordingOutput sink;
            sink.failAfter = failAfter;
            EXPECT_EQ(takeMessage(writeTo(sink)), "sink full") << kind << " " << failAfter;
        }
    }
}

TEST(CompressedData, RecordsThroughFiles)
{
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // directory's name.
    char pattern[] = "/tmp/qrv-records-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const CString path((std::string(pattern) + "/state.bin").c_str());
    const CArray<uint8_t> image = arrayOf(sampleData(300000, 11));
    const CArray<uint8_t> preset = arrayOf(sampleData(70000, 12));
    {
        // The block ends the writer's life before the file is opened for reading. out is declared
        // after file and so is destroyed first, while its target still exists.
        CFileWriter file;
        ASSERT_EQ(file.open(path, false), nullptr);
        COutputBufStream out;
        ASSERT_EQ(out.open(file), nullptr);
        EXPECT_EQ(takeMessage(out.writeCompressedDataTEZK(image, 0)), "");
        // The zlib record is read with read-ahead, so it comes last.
        EXPECT_EQ(takeMessage(out.writeCompressedData(preset, kAprs)), "");
        // Pushes the buffered bytes into the file while an error can still be reported.
        EXPECT_EQ(takeMessage(out.flush()), "");
    }
    CFileReader file;
    ASSERT_EQ(file.open(path, false), nullptr);
    CArray<uint8_t> a, b;
    // Records have to be read in the order they were written, each with the id it was given.
    EXPECT_EQ(takeMessage(file.readCompressedDataTEZK(a, 0)), "");
    EXPECT_EQ(takeMessage(file.readCompressedData(b, kAprs)), "");
    EXPECT_TRUE(bytesOfArray(a) == bytesOfArray(image));
    EXPECT_TRUE(bytesOfArray(b) == bytesOfArray(preset));
    EXPECT_EQ(file.close(), nullptr);
    std::filesystem::remove_all(pattern);
}
