/*
 * Runs data through COutputZipStream and CInputZipStream and cross-checks both against zlib's own
 * calls. Packed bytes collect in a buffer and reach the target when it fills or on close(), so a
 * target's error can show up in either call. On the reading side open() already fetches input,
 * read() delivers the full count asked for or an error, and checkEnd() then tells whether the
 * stream ended there with a correct check value. takeMessage() turns each result into text, with
 * the empty string standing for success.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zlib.h>

#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes deflateWithStream(const Bytes& data, int32_t piece)
{
    CRecordingOutput sink;
    COutputZipStream zip;
    EXPECT_EQ(takeMessage(zip.open(&sink, 5)), "");
    for (size_t at = 0; at < data.size(); at += size_t(piece))
    {
        const int32_t n = int32_t(std::min(data.size() - at, size_t(piece)));
        EXPECT_EQ(takeMessage(zip.write(data.data() + at, n)), "");
    }
    EXPECT_EQ(takeMessage(zip.close()), "");
    // Only the last write may be short. Comparing i + 1 avoids size() - 1, which would wrap for an
    // empty list.
    for (size_t i = 0; i + 1 < sink.writes.size(); ++i)
        EXPECT_EQ(sink.writes[i], kZipBufferBytes);
    return sink.bytes;
}

Bytes zlibStreamOf(const Bytes& data)
{
    Bytes out(compressBound(uLong(data.size())));
    uLongf n = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &n, data.data(), uLong(data.size()), 5), Z_OK);
    out.resize(n);
    return out;
}

// A source with its own partial read that counts its calls.
class CPartialCountingInput : public CMemoryReader
{
public:
    // The base class is built before m_bytes exists, so its pointer and size are set in the body,
    // once the vector holds the data.
    explicit CPartialCountingInput(Bytes data) : m_bytes(std::move(data))
    {
        m_data = m_bytes.data();
        m_size = int32_t(m_bytes.size());
    }
    CError* readPartial(void* buffer, int32_t& n) override
    {
        ++calls;
        return CMemoryReader::readPartial(buffer, n);
    }
    int calls = 0;

private:
    Bytes m_bytes;
};

Bytes sampleData(size_t n, bool compressible, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    // The text has 13 characters, indexes 0 to 12, so its closing zero is never picked. With only
    // 12 distinct values the result packs well, while fully random bytes hardly shrink.
    for (size_t i = 0; i < n; ++i)
        out[i] = compressible ? uint8_t("pelorix band "[rng() % 13]) : uint8_t(rng());
    return out;
}
} // namespace

TEST(ZipStream, RoundTripsThroughZlibStreams)
{
    struct Case
    {
        size_t size;
        bool compressible;
        int32_t writePiece;
        int32_t readPiece;
    } cases[] = {
        {1, false, 1, 1}, {1000, true, 7, 13}, {100000, false, 40000, 65536}, {300000, true, 3000, 100000}};
    for (const auto& c : cases)
    {
        const Bytes data = sampleData(c.size, c.compressible, uint32_t(c.size));
        const Bytes packed = deflateWithStream(data, c.writePiece);
        ASSERT_GE(packed.size(), 2u);
        // 78 5E is the zlib header for a 32 KB window and level 5; read as one number, 0x785E =
        // 30814 = 31 * 994, a multiple of 31 as the format demands.
        EXPECT_EQ(packed[0], 0x78);
        EXPECT_EQ(packed[1], 0x5E);

        // zlib itself reads what the output stream wrote.
        Bytes plain(data.size());
        uLongf n = uLongf(plain.size());
        EXPECT_EQ(uncompress(plain.data(), &n, packed.data(), uLong(packed.size())), Z_OK);
        EXPECT_TRUE(plain == data);

        CMemoryReader source(packed.data(), int32_t(packed.size()));
        CInputZipStream zip;
        ASSERT_EQ(takeMessage(zip.open(&source)), "");
        Bytes back(data.size());
        for (size_t at = 0; at < back.size(); at += size_t(c.readPiece))
        {
            // The last piece is cut to what is left, as asking for more would fail with a
            // premature end: 1000 bytes in pieces of 13 are 76 full reads and one of 12.
            const int32_t piece = int32_t(std::min(back.size() - at, size_t(c.readPiece)));
            ASSERT_EQ(takeMessage(zip.read(back.data() + at, piece)), "") << c.size;
        }
        EXPECT_EQ(takeMessage(zip.checkEnd()), "");
        EXPECT_EQ(takeMessage(zip.close()), "");
        EXPECT_TRUE(back == data) << c.size;
    }
}

TEST(ZipStream, EmptyInputGivesACompleteStream)
{
    // The header 78 5E, an empty final block 03 00, and the Adler-32 value of no data, which is 1.
    // close() has to produce all of it after open(), since no write() call takes place.
    EXPECT_EQ(deflateWithStream({}, 1), bytesOf({0x78, 0x5E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(ZipStream, ReadFailures)
{
    const Bytes data = sampleData(50, false, 3);
    const Bytes stream = zlibStreamOf(data);
    Bytes damaged = stream;
    damaged[2] = 0x07; // final block of the reserved type
    Bytes withTrailer = stream;
    // With 100 bytes behind the stream the source still has data to give, so the error must come
    // from the stream's own end after 50 bytes.
    withTrailer.insert(withTrailer.end(), 100, 0xAB);
    struct Case
    {
        const char* what;
        Bytes source;
        int32_t n;
        std::string message;
    } cases[] = {
        {"stream ends before n bytes", stream, 100, "Premature end of file."},
        {"stream ends before n bytes, source goes on", withTrailer, 100, "Premature end of file."},
        {"source ends inside the stream", Bytes(stream.begin(), stream.begin() + 20), 50,
         "Premature end of file."},
        {"empty source", {}, 1, "Premature end of file."},
        {"damaged stream", damaged, 50, "zlib inflate error -3 (invalid block type)."},
    };
    for (const auto& c : cases)
    {
        CMemoryReader source(c.source.data(), int32_t(c.source.size()));
        CInputZipStream zip;
        // open() succeeds even on an empty or damaged source; the error appears in read(), which
        // leaves the stream open.
        ASSERT_EQ(takeMessage(zip.open(&source)), "") << c.what;
        Bytes out(size_t(c.n));
        EXPECT_EQ(takeMessage(zip.read(out.data(), c.n)), c.message) << c.what;
        EXPECT_TRUE(zip.isOpen());
    }

    CInputZipStream closed;
    uint8_t b = 0;
    EXPECT_EQ(takeMessage(closed.read(&b, 1)), "Input stream not specified.");
    EXPECT_EQ(takeMessage(closed.close()), "");
}

TEST(ZipStream, ZeroCountsTouchNeitherSideAndCloseIsRepeatable)
{
    CPartialCountingInput source(zlibStreamOf(sampleData(10, false, 4)));
    CInputZipStream in;
    ASSERT_EQ(takeMessage(in.open(&source)), "");
    EXPECT_EQ(source.calls, 1);
    uint8_t b = 0;
    EXPECT_EQ(takeMessage(in.read(&b, 0)), "");
    // The single call came from open(); a read of 0 bytes must not fetch more.
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(takeMessage(in.close()), "");
    EXPECT_EQ(takeMessage(in.close()), "");
    EXPECT_FALSE(in.isOpen());

    CRecordingOutput sink;
    COutputZipStream out;
    ASSERT_EQ(takeMessage(out.open(&sink, 5)), "");
    EXPECT_EQ(takeMessage(out.write(&b, 0)), "");
    EXPECT_EQ(takeMessage(out.close()), "");
    const size_t written = sink.bytes.size();
    EXPECT_EQ(takeMessage(out.close()), "");
    EXPECT_EQ(sink.bytes.size(), written);
}

TEST(ZipStream, WriteFailures)
{
    COutputZipStream zip;
    CRecordingOutput sink;
    uint8_t b = 0;
    EXPECT_EQ(takeMessage(zip.write(&b, 1)), "Output stream not specified.");
    // Level 10 is outside zlib's range of -1 to 9; -2 is Z_STREAM_ERROR, and there is no message
    // text to go with it, hence the empty brackets.
    EXPECT_EQ(takeMessage(zip.open(&sink, 10)), "zlib deflateInit error -2 ().");
    EXPECT_FALSE(zip.isOpen());
    EXPECT_EQ(takeMessage(zip.close()), "");

    // A target that refuses its first write: reported by the write that fills the buffer or by close.
    const Bytes data = sampleData(200000, false, 5);
    for (size_t total : {size_t(10), data.size()})
    {
        CRecordingOutput refusing;
        refusing.failAfter = 0;
        ASSERT_EQ(takeMessage(zip.open(&refusing, 5)), "");
        CError* e = zip.write(data.data(), int32_t(total));
        // close() is tried only if write() succeeded, so one error reaches takeMessage() whichever
        // call reports it.
        if (e == nullptr) e = zip.close();
        EXPECT_EQ(takeMessage(e), "sink full") << total;
        // zip is opened again in the next round, while refusing ends with this one, so the failed
        // stream must be dropped here.
        zip.discard();
        EXPECT_TRUE(refusing.bytes.empty());
    }
}

TEST(ZipStream, CheckEndFindsExtraDataAndADamagedCheckValue)
{
    const Bytes data = sampleData(1000, true, 6);
    const Bytes good = zlibStreamOf(data);
    Bytes badCheck = good;
    // The last 4 bytes hold the Adler-32 value, so flipping a bit there leaves the 1000 data bytes
    // intact. The case that cuts off 2 bytes likewise keeps the data but leaves the value
    // incomplete.
    badCheck.back() ^= 1;
    struct Case
    {
        Bytes stream;
        int32_t n;
        std::string message;
    } cases[] = {
        {good, 1000, ""},
        {good, 999, "The zlib stream holds more data than was read."},
        {badCheck, 1000, "zlib inflate error -3 (incorrect data check)."},
        {Bytes(good.begin(), good.end() - 2), 1000, "Premature end of file."},
    };
    for (const auto& c : cases)
    {
        CMemoryReader source(c.stream.data(), int32_t(c.stream.size()));
        CInputZipStream zip;
        ASSERT_EQ(takeMessage(zip.open(&source)), "");
        Bytes out(size_t(c.n));
        // zlib checks the trailer as soon as it has it: in the read or in checkEnd.
        std::string message = takeMessage(zip.read(out.data(), c.n));
        if (message.empty()) message = takeMessage(zip.checkEnd());
        EXPECT_EQ(message, c.message) << c.n;
    }
}
