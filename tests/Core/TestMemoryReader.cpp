/*
 * Checks that the memory reader stays inside its block whatever count or position it is given.
 * Reads, skips and position changes return null on success or an error whose text is compared, and
 * after a refused call the tests look at the position again to see that it did not move. Partial
 * reads shorten the count instead of failing. The last test covers passing over a stored string
 * only when it matches a given text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Core/CMemoryReader.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
int64_t positionOf(CMemoryReader& r)
{
    int64_t p = -1;
    EXPECT_EQ(r.getPosition(p), nullptr);
    return p;
}
} // namespace

TEST(MemoryReader, RangesNearTheEnd)
{
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CMemoryReaderStatic r(data, 10);
    ASSERT_EQ(r.setPosition(8), nullptr);
    EXPECT_EQ(r.getDataPointer(), data + 8);

    uint8_t out[8] = {};
    // A full read is all or nothing: with 2 bytes left, asking for 5 fails and the position stays
    // at 8.
    EXPECT_EQ(takeMessage(r.read(out, 5)),
              "Premature end of memory resource while reading (pos 8, count 5, size 10).");
    EXPECT_EQ(positionOf(r), 8);
    int32_t n = 5;
    // The count goes in as the wish and comes back as the bytes delivered: 10 - 8 = 2. At the end
    // of the block it comes back as 0, still without an error.
    ASSERT_EQ(r.readPartial(out, n), nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[1], 9);
    n = 5;
    ASSERT_EQ(r.readPartial(out, n), nullptr);
    EXPECT_EQ(n, 0);

    ASSERT_EQ(r.setPosition(8), nullptr);
    ASSERT_EQ(r.skip(2), nullptr);
    EXPECT_EQ(positionOf(r), 10);
    // The end itself is a valid position, but no byte lies there, so the data pointer is null.
    EXPECT_EQ(r.getDataPointer(), nullptr);
    EXPECT_EQ(r.setPosition(10), nullptr);
    EXPECT_EQ(takeMessage(r.setPosition(11)), "Positioning beyond memory resource end (newpos 11, size 10).");
    EXPECT_EQ(takeMessage(r.setPosition(-1)), "Positioning beyond memory resource end (newpos -1, size 10).");
    // The low 32 bits of this position are all zero, so cutting it to 32 bits would turn it into a
    // valid 0.
    EXPECT_EQ(takeMessage(r.setPosition(int64_t(1) << 33)),
              "Positioning beyond memory resource end (newpos 8589934592, size 10).");
    EXPECT_EQ(positionOf(r), 10);
}

TEST(MemoryReader, AReadCopiesExactlyItsBytes)
{
    // Each size from an odd position: the bytes land, nothing past them is written, the position
    // moves by the size; one byte too many fails and moves nothing.
    uint8_t data[12];
    for (int i = 0; i < 12; ++i)
        data[i] = uint8_t(10 + i);
    for (int32_t n : {1, 3, 4, 5, 8, 11})
    {
        CMemoryReader r(data, 12);
        ASSERT_EQ(r.setPosition(1), nullptr);
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(r.read(out, n), nullptr) << n;
        EXPECT_EQ(std::memcmp(out, data + 1, size_t(n)), 0) << n;
        EXPECT_EQ(out[n], 0xEE) << n;
        EXPECT_EQ(positionOf(r), 1 + n) << n;
        // This leaves n - 1 bytes: for n = 4 the position is 9 and 3 bytes remain.
        ASSERT_EQ(r.setPosition(12 - n + 1), nullptr);
        EXPECT_NE(takeMessage(r.read(out, n)), "") << n;
        EXPECT_EQ(positionOf(r), 12 - n + 1) << n;
    }
}

TEST(MemoryReader, HostileCountsNeverMoveOrCopy)
{
    const uint8_t data[10] = {};
    CMemoryReader r(data, 10);
    ASSERT_EQ(r.setPosition(4), nullptr);
    uint8_t out[16];
    struct Case
    {
        int32_t count;
        const char* skipMessage; // "" when the skip succeeds
    } cases[] = {
        {-1, ""},
        {-5, "Premature end of memory resource while skipping (pos 4, count -5, size 10)."},
        {7, "Premature end of memory resource while skipping (pos 4, count 7, size 10)."},
        {INT32_MAX, "Premature end of memory resource while skipping (pos 4, count 2147483647, size 10)."},
        {INT32_MIN, "Premature end of memory resource while skipping (pos 4, count -2147483648, size 10)."},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(r.setPosition(4), nullptr);
        EXPECT_EQ(takeMessage(r.skip(c.count)), c.skipMessage) << c.count;
        // A skip of -1 is accepted, so the position is set anew before the reads are judged.
        ASSERT_EQ(r.setPosition(4), nullptr);
        // From position 4 of 10 there are 6 bytes left, so a larger or negative count must fail a
        // full read, while the partial read below turns it into 6 or 0.
        if (c.count < 0 || c.count > 6)
        {
            EXPECT_NE(takeMessage(r.read(out, c.count)), "") << c.count;
        }
        EXPECT_EQ(positionOf(r), 4);
        int32_t n = c.count;
        ASSERT_EQ(r.readPartial(out, n), nullptr);
        EXPECT_EQ(n, c.count < 0 ? 0 : 6);
    }
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 10);
    // A negative size counts as an empty block.
    EXPECT_EQ(CMemoryReader(data, -3).getSize(size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(MemoryReader, AStringEqualToTheTextIsPassedOverOnlyWhenPlainAscii)
{
    struct Case
    {
        const char* stored;
        int32_t length; // as written before the bytes
        const char* text;
        bool passed;
    } cases[] = {
        {"plugin.gain", 11, "plugin.gain", true},
        {"plugin.gain", 11, "plugin.gaim", false},
        {"plugin.gain", 11, "plugin.gai", false},
        {"plugin.gain", 13, "plugin.gain", false}, // the length reaches past the end
        {"", 0, "", false},
        {"a\xc3\xa9", 3, "a\xc3\xa9", false}, // decoded, it is another text
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &c.length, 4);
        bytes.insert(bytes.end(), c.stored, c.stored + std::strlen(c.stored));
        // The extra byte marks where the string ends. It also makes 12 bytes follow the length
        // field, so the row claiming 13 reaches one byte too far.
        bytes.push_back('!');
        CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(r.skipStringEqualTo(CString(c.text)), c.passed) << c.stored;
        // A match moves past the length and the text, for "plugin.gain" 4 + 11 = 15, right before
        // the '!'. Otherwise the position stays at 0, so the caller can still read the string
        // normally.
        EXPECT_EQ(positionOf(r), c.passed ? int64_t(bytes.size()) - 1 : 0) << c.stored;
    }
    // Three bytes cannot hold the four-byte length field.
    const uint8_t shortBlock[3] = {1, 0, 0};
    CMemoryReader r(shortBlock, 3);
    EXPECT_FALSE(r.skipStringEqualTo(CString("x")));
    EXPECT_EQ(positionOf(r), 0);
}
