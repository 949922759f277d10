/*
 * Checks the reading and writing of strings and byte blocks, which carry a four-byte length in
 * front, together with skipping, UTF-8 output in pieces, buffered output and the narrowing of
 * 64-bit positions. Writers send into a recording sink that notes the size of each write and can
 * be told to fail, and readers work on bytes held in memory. Calls return null on success and an
 * error object otherwise. Where a test looks at the lines of an error itself, it also frees the
 * error.
 */
#include <gtest/gtest.h>

#include <random>

#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CPosStream.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
CString wideOf(std::initializer_list<uint32_t> chars)
{
    CString s;
    // Widening the still empty string makes the storage 32-bit before a character goes in, so even
    // 'a' is held in wide form.
    qrvStringWiden(s, 0);
    // Nothing after this sets the length, so this call has to provide it; the loop then fills the
    // characters in place.
    qrvStringReserve(s, int32_t(chars.size()), false);
    int32_t i = 0;
    for (uint32_t c : chars)
        s.data32()[i++] = c;
    return s;
}

// A narrow string of `before`, a zero character and `after`.
CString withZero(const char* before, const char* after)
{
    CString s(before);
    // The zero is appended as a character because a C string would end at it.
    qrvStringAppendChar(s, '\0');
    for (const char* p = after; *p != 0; ++p)
        qrvStringAppendChar(s, *p);
    return s;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    // The standard fixes the output of this generator, so a seed gives the same bytes in every run
    // and a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}
} // namespace

TEST(ByteStreams, StringEncodings)
{
    struct Case
    {
        const char* what;
        CString text;
        // The length comes first, low byte first, and counts encoded bytes, not characters: the
        // single character E9 becomes C3 A9, so its length is 2.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"ascii", CString("abc"), bytesOf({3, 0, 0, 0, 0x61, 0x62, 0x63})},
        {"latin-1", CString("\xE9"), bytesOf({2, 0, 0, 0, 0xC3, 0xA9})},
        {"empty", CString(), bytesOf({0, 0, 0, 0})},
        {"ascii then latin-1", CString("ab\xE9"), bytesOf({4, 0, 0, 0, 'a', 'b', 0xC3, 0xA9})},
        {"a zero ends the text", withZero("ab", "cd"), bytesOf({2, 0, 0, 0, 'a', 'b'})},
        {"astral", wideOf({0x1F600}), bytesOf({4, 0, 0, 0, 0xF0, 0x9F, 0x98, 0x80})},
        {"surrogate dropped", wideOf({0xD800}), bytesOf({0, 0, 0, 0})},
        {"beyond unicode dropped", wideOf({'a', 0x110000, 'b'}), bytesOf({2, 0, 0, 0, 'a', 'b'})},
    };
    for (const auto& c : cases)
    {
        CRecordingOutput out;
        EXPECT_EQ(out.writeString(c.text), nullptr) << c.what;
        EXPECT_EQ(out.bytes, c.bytes) << c.what;
    }
}

TEST(ByteStreams, StringWriteErrorsStopAtTheFailingWrite)
{
    // The length, then the text: a sink that fails at either gets nothing more and says so.
    for (const CString& text : {CString("abc"), CString("\xE9t\xE9")})
        for (int32_t failAfter : {0, 1})
        {
            CRecordingOutput out;
            out.failAfter = failAfter;
            CError* e = out.writeString(text);
            ASSERT_NE(e, nullptr) << failAfter;
            EXPECT_EQ(takeMessage(e), "sink full");
            // With failAfter 1 the four length bytes get through and the text does not; with 0 not
            // even the length arrives.
            EXPECT_EQ(out.bytes.size(), failAfter == 0 ? 0u : 4u);
        }
}

TEST(ByteStreams, ReadStringDecodesWidthAndLimits)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        std::u32string text; // expected code points
        bool wide;
        // Bytes taken from the stream, including the four of the length. Text that ends early
        // still uses up its declared size, so the next read starts in the right place: 'a', 0, 'b'
        // gives "a" and position 4 + 3 = 7. A length with its top bit set takes the four length
        // bytes alone.
        size_t consumed;
    } cases[] = {
        {"latin-1 stays 8-bit", bytesOf({2, 0, 0, 0, 0xC3, 0xA9}), U"\u00E9", false, 6},
        {"euro widens", bytesOf({3, 0, 0, 0, 0xE2, 0x82, 0xAC}), U"\u20AC", true, 7},
        {"top bit set reads as empty", bytesOf({1, 0, 0, 0x80, 'x'}), U"", false, 4},
        {"cut sequence ends the text", bytesOf({3, 0, 0, 0, 'a', 0xE2, 0x82}), U"a", false, 7},
        {"decoded zero ends the text", bytesOf({3, 0, 0, 0, 'a', 0, 'b'}), U"a", false, 7},
        {"stray bytes are skipped", bytesOf({3, 0, 0, 0, 0x80, 'a', 0xFF}), U"a", false, 7},
        {"plain text", bytesOf({3, 0, 0, 0, 'a', '-', 'z'}), U"a-z", false, 7},
        {"plain text then latin-1", bytesOf({4, 0, 0, 0, 'a', 'b', 0xC3, 0xA9}), U"ab\u00E9", false, 8},
        {"plain text then a stray byte", bytesOf({3, 0, 0, 0, 'a', 0xBF, 'b'}), U"ab", false, 7},
        {"leading zero is empty", bytesOf({2, 0, 0, 0, 0, 'a'}), U"", false, 6},
    };
    for (const auto& c : cases)
    {
        CCountingInput in(c.bytes);
        // Old content makes sure that a case expecting empty text really replaces the target.
        CString s("stale");
        ASSERT_EQ(in.readString(s), nullptr) << c.what;
        ASSERT_EQ(size_t(s.length()), c.text.size()) << c.what;
        for (size_t i = 0; i < c.text.size(); ++i)
            EXPECT_EQ(s.charAt(int32_t(i)), uint32_t(c.text[i])) << c.what;
        // The result becomes 32-bit when a character needs it: E9 fits into 8 bits, 20AC does not.
        EXPECT_EQ(s.isWide(), c.wide) << c.what;
        EXPECT_EQ(in.position(), c.consumed) << c.what;
    }
}

TEST(ByteStreams, ReadStringLengthLimitAndTruncation)
{
    std::vector<uint8_t> longest = bytesOf({0x00, 0xF0, 0, 0}); // 61440
    longest.resize(4 + 61440, 'a');
    CMemoryReader ok(longest.data(), int32_t(longest.size()));
    CString s;
    ASSERT_EQ(ok.readString(s), nullptr);
    EXPECT_EQ(s.length(), 61440);

    std::vector<uint8_t> tooLong = bytesOf({0x01, 0xF0, 0, 0});
    // All 61441 bytes are present, so the error can come from the limit alone and not from missing
    // data.
    tooLong.resize(4 + 61441, 'a');
    CMemoryReader bad(tooLong.data(), int32_t(tooLong.size()));
    s = CString("stale");
    EXPECT_EQ(takeMessage(bad.readString(s)), "String length 61441 too long in readString().");
    EXPECT_TRUE(s.isEmpty());

    const auto cut = bytesOf({5, 0, 0, 0, 'a', 'b'});
    CMemoryReader shortReader(cut.data(), int32_t(cut.size()));
    CError* e = shortReader.readString(s);
    ASSERT_NE(e, nullptr);
    // The reader stands at 4 behind the length and is asked for 5 bytes, while the whole block has
    // 4 + 2 = 6.
    EXPECT_EQ(qrvStringToUtf8(*e->lines[0]),
              "Premature end of memory resource while reading (pos 4, count 5, size 6).");
    EXPECT_EQ(qrvStringToUtf8(*e->lines[2]).rfind("Core/CInputStream( ", 0), 0u); // wrapped once
    qrvFreeError(e);
    EXPECT_TRUE(s.isEmpty());
}

TEST(ByteStreams, StringsRoundTripThroughBothWidths)
{
    CString narrow;
    // Starts at 1 because a zero character would end the text when written.
    for (int c = 1; c < 256; ++c)
        qrvStringAppendChar(narrow, char(c));
    CString wide = wideOf({'x', 0xE9, 0x20AC, 0x1F600, 0x10FFFF});
    CRecordingOutput out;
    ASSERT_EQ(out.writeString(narrow), nullptr);
    ASSERT_EQ(out.writeString(wide), nullptr);
    // Both strings lie one after the other in the same bytes, so the second comes out right only
    // if the first read takes exactly its own share.
    CMemoryReader in(out.bytes.data(), int32_t(out.bytes.size()));
    CString a, b;
    ASSERT_EQ(in.readString(a), nullptr);
    ASSERT_EQ(in.readString(b), nullptr);
    EXPECT_TRUE(a == narrow);
    // The characters from 128 up were written as two bytes each, yet they fit into 8 bits again
    // after decoding.
    EXPECT_FALSE(a.isWide());
    EXPECT_TRUE(b == wide);
}

TEST(ByteStreams, ReadStringFixedEndsAtZero)
{
    const auto bytes = bytesOf({'a', 'b', 0, 'c', 'd', 'e', 'f'});
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    CString s;
    // Takes all four bytes although the text ends at the zero in the third, so 'c' is dropped and
    // the next read starts at 'd'.
    ASSERT_EQ(in.readStringFixed(4, s), nullptr);
    EXPECT_TRUE(s == "ab");
    ASSERT_EQ(in.readStringFixed(3, s), nullptr);
    EXPECT_TRUE(s == "def");
    EXPECT_EQ(takeMessage(in.readStringFixed(1, s)),
              "Premature end of memory resource while reading (pos 7, count 1, size 7).");
    // The string still held "def" before the failed read, so a failure has to empty it.
    EXPECT_TRUE(s.isEmpty());
}

TEST(ByteStreams, ByteBlocks)
{
    CRecordingOutput out;
    // An empty block still writes its length, so a reader can tell where it ends.
    ASSERT_EQ(out.writeBuffer(CArray<uint8_t>()), nullptr);
    EXPECT_EQ(out.bytes, bytesOf({0, 0, 0, 0}));

    // Larger than the first growth step of the reader, so that it grows while reading.
    const auto payload = randomBytes(3'000'001, 7);
    CArray<uint8_t> block;
    ASSERT_TRUE(block.setCount(int32_t(payload.size())));
    std::memcpy(block.data(), payload.data(), payload.size());
    ASSERT_EQ(out.writeBuffer(block), nullptr);

    CMemoryReader in(out.bytes.data(), int32_t(out.bytes.size()));
    CArray<uint8_t> read;
    ASSERT_EQ(in.readBuffer(read), nullptr);
    // The empty block was written first and must leave the stream exactly at the length of the
    // large one.
    EXPECT_EQ(read.count(), 0);
    ASSERT_EQ(in.readBuffer(read), nullptr);
    ASSERT_EQ(read.count(), int32_t(payload.size()));
    EXPECT_EQ(std::memcmp(read.data(), payload.data(), payload.size()), 0);
}

TEST(ByteStreams, DamagedByteBlockSizes)
{
    // A size far beyond the data fails with the stream's own end-of-data error, unwrapped.
    auto lying = bytesOf({0x00, 0x00, 0x00, 0x08, 1, 2, 3}); // 128 MiB declared
    CMemoryReader in(lying.data(), int32_t(lying.size()));
    CArray<uint8_t> read;
    CError* e = in.readBuffer(read);
    ASSERT_NE(e, nullptr);
    // The two lines are the message and its place; a wrapping caller would add a third.
    EXPECT_EQ(e->lines.count(), 2);
    EXPECT_EQ(
        qrvStringToUtf8(*e->lines[0]).rfind("Premature end of memory resource while reading (pos 4,", 0), 0u);
    qrvFreeError(e);
    EXPECT_LE(read.capacity(), 1 << 20); // never sized by the declared count alone

    // One past the cap, and the largest 32-bit size, which must be handled as unsigned and
    // reported as 4294967295 and not as -1.
    for (uint32_t size : {kStreamMaxBufferBytes + 1, 0xFFFFFFFFu})
    {
        auto header = bytesOf({0, 0, 0, 0});
        std::memcpy(header.data(), &size, 4);
        // There are no bytes behind the length, so the size must be refused before data is asked
        // for, or the end-of-data error would show up instead.
        CMemoryReader capped(header.data(), 4);
        EXPECT_EQ(takeMessage(capped.readBuffer(read)),
                  "Buffer size " + std::to_string(size) + " too long in readBuffer().");
    }
}

TEST(ByteStreams, DefaultSkipReadsInPieces)
{
    CCountingInput in(std::vector<uint8_t>(70001, 1));
    // Zero and negative counts succeed without touching the stream, as the empty list of reads
    // shows.
    EXPECT_EQ(in.skip(0), nullptr);
    EXPECT_EQ(in.skip(-5), nullptr);
    EXPECT_TRUE(in.reads.empty());
    ASSERT_EQ(in.skip(70000), nullptr);
    // Pieces are at most 32768 bytes: 2 * 32768 = 65536, and 4464 remain of the 70000.
    EXPECT_EQ(in.reads, (std::vector<int32_t>{32768, 32768, 4464}));
    EXPECT_EQ(in.position(), 70000u);
    // One of the 70001 bytes is left, so skipping two must fail.
    EXPECT_EQ(takeMessage(in.skip(2)), "end of test data");
}

TEST(ByteStreams, DefaultUtf8WriterPieces)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool terminator;
        // Sizes of the writes that reach the sink. Bytes are gathered up to 512 and a sequence is
        // not split: with 511 held, the two bytes of E9 would make 513, so the 511 go out first.
        std::vector<int32_t> writes;
    } cases[] = {
        {"empty text writes nothing", "", false, {}},
        {"terminator alone", "", true, {1}},
        {"ascii fills 512", std::string(600, 'a'), false, {512, 88}},
        {"two-byte sequence at 511 goes out first", std::string(511, 'a') + "\xE9", false, {511, 2}},
        {"two-byte sequence at 510 still fits", std::string(510, 'a') + "\xE9", false, {512}},
        {"terminator after a full buffer", std::string(512, 'a'), true, {512, 1}},
    };
    for (const auto& c : cases)
    {
        CRecordingOutput out;
        ASSERT_EQ(out.writeUtf8(c.text.c_str(), c.terminator), nullptr) << c.what;
        EXPECT_EQ(out.writes, c.writes) << c.what;
        // The expected bytes come from the string converter, so the two encoders have to agree.
        std::string expected = qrvStringToUtf8(CString(c.text.c_str()));
        if (c.terminator) expected.push_back('\0');
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), expected) << c.what;
    }

    // 32-bit text: a multi-byte sequence goes in only below 509 bytes held.
    for (auto [lead, writes] :
         {std::pair{508, std::vector<int32_t>{512}}, {509, std::vector<int32_t>{509, 4}}})
    {
        // With 508 held, the three bytes of 20AC and the 'b' make 512, hence one write. With 509
        // held the three would just fit, but the limit sends the 509 out first and 3 + 1 = 4
        // follow.
        std::u32string wide(size_t(lead), U'a');
        wide += U"\u20ACb";
        CRecordingOutput out;
        ASSERT_EQ(out.writeUtf8W(reinterpret_cast<const uint32_t*>(wide.c_str()), false), nullptr);
        EXPECT_EQ(out.writes, writes) << lead;
    }

    CRecordingOutput failing;
    failing.failAfter = 0;
    // 700 characters overfill the 512 bytes, so the sink already fails in the middle of the text
    // and that error has to come back.
    EXPECT_NE(takeMessage(failing.writeUtf8(std::string(700, 'a').c_str(), false)), "");
}

TEST(ByteStreams, BufferedStreamBatchesWrites)
{
    CRecordingOutput target;
    COutputBufStream buf;
    ASSERT_EQ(buf.open(target), nullptr);
    EXPECT_EQ(buf.capacity(), 32768);

    const auto data = randomBytes(200000, 3);
    ASSERT_EQ(buf.write(data.data(), 10), nullptr);
    EXPECT_TRUE(target.writes.empty());
    // Of the 10 + 40000 bytes, one full buffer of 32768 goes out and 7242 stay behind.
    ASSERT_EQ(buf.write(data.data() + 10, 40000), nullptr);
    EXPECT_EQ(target.writes, (std::vector<int32_t>{32768}));
    EXPECT_EQ(buf.fill(), 7242);

    // Opening again while 7242 bytes are held is refused, even for the same target; the flush
    // below then still delivers them.
    EXPECT_EQ(takeMessage(buf.open(target)), "A previously opened stream was not flushed.");
    ASSERT_EQ(buf.flush(), nullptr);
    EXPECT_EQ(target.writes, (std::vector<int32_t>{32768, 7242}));

    // A large write into an empty buffer: one full buffer, then the rest straight through.
    ASSERT_EQ(buf.open(target), nullptr);
    ASSERT_EQ(buf.write(data.data() + 40010, 70000), nullptr);
    EXPECT_EQ(target.writes, (std::vector<int32_t>{32768, 7242, 32768, 70000 - 32768}));
    EXPECT_EQ(buf.fill(), 0);
    ASSERT_EQ(buf.writeUtf8("\xE9t\xE9", true), nullptr);
    ASSERT_EQ(buf.flush(), nullptr);

    // The three writes of raw data add up to 10 + 40000 + 70000 = 110010 bytes; the encoded text
    // and its zero follow.
    std::vector<uint8_t> expected(data.begin(), data.begin() + 110010);
    for (int b : {0xC3, 0xA9, int('t'), 0xC3, 0xA9, 0})
        expected.push_back(uint8_t(b));
    EXPECT_EQ(target.bytes, expected);
}

TEST(ByteStreams, BufferedStreamUtf8AcrossBufferEnds)
{
    // Long texts go through the buffer in several pieces and come out like the default writer's.
    std::u32string text;
    // Mixes sequences of four, three and one bytes, so that a buffer end can fall inside one.
    for (int i = 0; i < 20000; ++i)
        text += char32_t(i % 7 == 0 ? 0x1F600 : (i % 3 == 0 ? 0x20AC : 'a' + i % 26));
    const auto* chars = reinterpret_cast<const uint32_t*>(text.c_str());
    CRecordingOutput reference;
    ASSERT_EQ(reference.writeUtf8W(chars, true), nullptr);

    CRecordingOutput target;
    {
        COutputBufStream buf;
        ASSERT_EQ(buf.open(target), nullptr);
        ASSERT_EQ(buf.writeUtf8W(chars, true), nullptr);
        // The text takes 11432 + 17142 + 11428 bytes and a zero, 40003 in all. That is more than
        // the 32768 the buffer holds, so something must go out before the final flush.
        EXPECT_GT(target.writes.size(), 0u);
    } // the destructor flushes
    EXPECT_EQ(target.bytes, reference.bytes);
}

TEST(ByteStreams, BufferedStreamErrors)
{
    COutputBufStream unopened;
    EXPECT_EQ(takeMessage(unopened.write("x", 1)), "Output stream not specified.");
    EXPECT_EQ(takeMessage(unopened.writeUtf8("x", false)), "Output stream not specified.");
    // With nothing held there is nothing to deliver, so a flush succeeds even without a target,
    // unlike a write.
    EXPECT_EQ(unopened.flush(), nullptr);

    CRecordingOutput target;
    target.failAfter = 0;
    COutputBufStream buf;
    ASSERT_EQ(buf.open(target), nullptr);
    // Succeeds although the sink refuses its first write: three bytes stay in the buffer, and the
    // failure appears at the flush.
    ASSERT_EQ(buf.write("abc", 3), nullptr);
    CError* e = buf.flush();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lines.count(), 3); // the sink's message and line, then ours
    qrvFreeError(e);
}

namespace
{
// Reports one chosen 64-bit number as both position and size, so the narrowing in the base class
// can be tested without any data of that length.
class CFixedPos : public CPosStream
{
public:
    explicit CFixedPos(int64_t value) : m_value(value) {}
    CError* getPosition(int64_t& p) override
    {
        p = m_value;
        return nullptr;
    }
    CError* setPosition(int64_t p) override
    {
        m_value = p;
        return nullptr;
    }
    CError* getSize(int64_t& s) override
    {
        s = m_value;
        return nullptr;
    }

private:
    int64_t m_value;
};
} // namespace

TEST(ByteStreams, IntPositionsStopAt2GB)
{
    struct Case
    {
        int64_t value;
        bool ok;
    } cases[] = {{0, true}, {2147483647, true}, {2147483648, false}, {-1, false}, {int64_t(1) << 40, false}};
    for (const auto& c : cases)
    {
        CFixedPos s(c.value);
        // Starts from a value that no case expects, so a successful call has to have written its
        // result.
        int32_t pos = -7, size = -7;
        CError* ep = s.getPositionInt(pos);
        CError* es = s.getSizeInt(size);
        if (c.ok)
        {
            EXPECT_EQ(ep, nullptr);
            EXPECT_EQ(es, nullptr);
            EXPECT_EQ(pos, c.value);
            EXPECT_EQ(size, c.value);
        }
        else
        {
            // Negative values are refused with the same message as those above 2147483647.
            EXPECT_EQ(takeMessage(ep), "The size of the stream is above allowed 2 GB.") << c.value;
            EXPECT_EQ(takeMessage(es), "The size of the stream is above allowed 2 GB.") << c.value;
        }
    }
}
