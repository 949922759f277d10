/*
 * Checks how CWriteSeqBuffer splits written bytes and text into blocks and how the content comes
 * out again. Writes append to the last block and open a new one when it is out of room. flushTo()
 * and copyToMemory() leave the content in place, while copyTo() hands it over and leaves an empty
 * buffer that takes new writes.
 */
#include <gtest/gtest.h>

#include <random>

#include "Core/CWriteSeqBuffer.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
std::vector<uint32_t> capacities(const CWriteSeqBuffer& b)
{
    // Closed blocks are full after plain writes, so their used bytes are their capacities.
    std::vector<uint32_t> out;
    for (int32_t i = 0; i + 1 < b.blockCount(); ++i)
        out.push_back(b.block(i).used);
    // The last block may be only partly used, so its capacity is asked for directly: after 1025
    // bytes it holds 1 byte but counts as 2048.
    out.push_back(b.currentCapacity());
    return out;
}
} // namespace

TEST(WriteSeqBuffer, EmptyBuffer)
{
    CWriteSeqBuffer b;
    EXPECT_EQ(b.getSize(), 0);
    CRecordingOutput out;
    ASSERT_EQ(b.flushTo(out), nullptr);
    // An empty buffer still makes one write, of zero bytes.
    EXPECT_EQ(out.writes, (std::vector<int32_t>{0}));
    CArray<uint8_t> data;
    data.setCount(5);
    ASSERT_TRUE(b.copyTo(data));
    EXPECT_EQ(data.count(), 0);
}

TEST(WriteSeqBuffer, BlockSizes)
{
    const std::vector<uint8_t> bytes(5000, 0x5A);
    {
        CWriteSeqBuffer b;
        ASSERT_EQ(b.write(bytes.data(), 1024), nullptr);
        EXPECT_EQ(b.blockCount(), 1);
        ASSERT_EQ(b.write(bytes.data(), 1), nullptr);
        EXPECT_EQ(capacities(b), (std::vector<uint32_t>{1024, 2048}));
    }
    {
        CWriteSeqBuffer b;
        ASSERT_EQ(b.write(bytes.data(), 5000), nullptr);
        // The 3976 bytes left after block 1 exceed the usual 2048, so block 2 is made exactly that
        // large.
        EXPECT_EQ(capacities(b), (std::vector<uint32_t>{1024, 3976}));
        EXPECT_EQ(b.getSize(), 5000);
        ASSERT_EQ(b.write(bytes.data(), 1), nullptr); // block 2 was left full
        EXPECT_EQ(b.blockCount(), 3);
    }
    {
        CWriteSeqBuffer b;
        const uint8_t one = 1;
        int32_t seventhStart = -1;
        for (int32_t i = 0; i < 1024 + 5 * 2048 + 10; ++i)
        {
            ASSERT_EQ(b.write(&one, 1), nullptr);
            if (b.blockCount() == 7 && seventhStart < 0) seventhStart = i;
        }
        EXPECT_EQ(capacities(b), (std::vector<uint32_t>{1024, 2048, 2048, 2048, 2048, 2048, 32768}));
        // The first six blocks take 1024 + 5 * 2048 = 11264 bytes, indexes 0 to 11263, so the
        // write at index 11264 opens the seventh.
        EXPECT_EQ(seventhStart, 1024 + 5 * 2048);
    }
}

TEST(WriteSeqBuffer, Utf8KeepsSequencesWhole)
{
    CWriteSeqBuffer b;
    const std::string text(1023, 'a');
    ASSERT_EQ(b.writeUtf8(text.c_str(), false), nullptr);
    ASSERT_EQ(b.writeUtf8("b", false), nullptr);
    ASSERT_EQ(b.blockCount(), 2);
    // One byte was still free and "b" needs only one, yet it went to a new block. Text can thus
    // leave a closed block short, unlike plain writes.
    EXPECT_EQ(b.block(0).used, 1023u);
    EXPECT_EQ(b.getSize(), 1024);

    // 32-bit text switches blocks with fewer than 4 bytes free; a terminator always finds room.
    CWriteSeqBuffer w;
    // 1021 letters leave 3 bytes free, too few for the 4-byte emoji, so it moves whole into block
    // 2 with the terminator behind it.
    std::u32string wide(1021, U'x');
    wide += U'\U0001F600';
    ASSERT_EQ(w.writeUtf8W(reinterpret_cast<const uint32_t*>(wide.c_str()), true), nullptr);
    EXPECT_EQ(w.block(0).used, 1021u);
    EXPECT_EQ(w.getSize(), 1021 + 4 + 1);
    CArray<uint8_t> data;
    ASSERT_TRUE(w.copyTo(data));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 1021, data.end()), bytesOf({0xF0, 0x9F, 0x98, 0x80, 0}));
}

TEST(WriteSeqBuffer, ContentSurvivesMixedWritesAndHandOver)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> expected;
    CWriteSeqBuffer b;
    for (int i = 0; i < 400; ++i)
    {
        // Every 50th piece may reach 69999 bytes, more than even a 32768-byte block holds; the
        // others stay below 300 and may be empty.
        const int32_t n = int32_t(rng() % (i % 50 == 0 ? 70000 : 300));
        std::vector<uint8_t> piece(static_cast<size_t>(n));
        for (auto& x : piece)
            x = uint8_t(rng());
        ASSERT_EQ(b.write(piece.data(), n), nullptr);
        expected.insert(expected.end(), piece.begin(), piece.end());
        // The single byte E9 is taken as the character U+00E9, whose UTF-8 form is C3 A9.
        ASSERT_EQ(b.writeUtf8("\xE9", false), nullptr);
        expected.push_back(0xC3);
        expected.push_back(0xA9);
    }
    ASSERT_EQ(b.getSize(), int32_t(expected.size()));

    CRecordingOutput first, second;
    ASSERT_EQ(b.flushTo(first), nullptr);
    ASSERT_EQ(b.flushTo(second), nullptr);
    EXPECT_EQ(first.bytes, expected);
    EXPECT_EQ(second.bytes, expected);
    EXPECT_EQ(int32_t(first.writes.size()), b.blockCount());

    std::vector<uint8_t> flat(expected.size());
    b.copyToMemory(flat.data());
    EXPECT_EQ(flat, expected);

    CArray<uint8_t> data;
    ASSERT_TRUE(b.copyTo(data));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), expected);
    EXPECT_EQ(b.getSize(), 0);
    EXPECT_EQ(b.blockCount(), 1);
    ASSERT_TRUE(b.copyTo(data));
    EXPECT_EQ(data.count(), 0);

    ASSERT_EQ(b.write("xyz", 3), nullptr); // usable again after the hand-over
    ASSERT_TRUE(b.copyTo(data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "xyz");
}

TEST(WriteSeqBuffer, FlushToStopsAtTheFirstError)
{
    CWriteSeqBuffer b;
    const std::vector<uint8_t> bytes(3000, 1);
    // 3000 bytes fill 1024 of block 1 and 1976 of block 2; with failAfter at 1 the first write
    // passes and the second is refused.
    ASSERT_EQ(b.write(bytes.data(), 3000), nullptr);
    CRecordingOutput out;
    out.failAfter = 1;
    CError* e = b.flushTo(out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qrvStringToUtf8(*e->lines[2]).rfind("Core/CWriteSeqBuffer( ", 0), 0u);
    qrvFreeError(e);
    EXPECT_EQ(out.writes, (std::vector<int32_t>{1024}));
    EXPECT_EQ(b.getSize(), 3000);
}
