/*
 * Checks the codec from both sides: fixed streams pin exact bytes, generated data makes a round
 * trip, and bad calls or broken streams must give the listed codes. The high four bits of a
 * stream's first byte pick the format; the compressor writes format 2, and hand-made streams cover
 * decoding of format 1. Generators with fixed seeds supply the random data, so a failing run can
 * be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/CTezkCodec.h"

using namespace qrv;

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The output starts at the bound, since the compressor refuses less room, and is then cut to the
// returned length. A refused call returns 0 and so yields an empty vector.
Bytes compress(const Bytes& in)
{
    Bytes out(size_t(qrvTezkCompressBound(int32_t(in.size()))));
    const int32_t packed = qrvTezkCompress(in.data(), out.data(), int32_t(in.size()), int32_t(out.size()));
    out.resize(size_t(packed));
    return out;
}

// size is both the room and the exact length wanted: a stream that yields less or more is an
// error. The 0xEE fill makes unwritten bytes show up in comparisons.
int32_t decode(const Bytes& stream, Bytes& out, int32_t size)
{
    out.assign(size_t(size), 0xEE);
    return qrvTezkDecompress(stream.data(), out.data(), int32_t(stream.size()), size);
}

// Data with matches at every kind of distance: short, two-byte and three-byte offsets.
Bytes structuredData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes data;
    data.reserve(n);
    while (data.size() < n)
    {
        const uint32_t kind = rng() % 4;
        if (kind == 0 || data.size() < 64)
        {
            for (uint32_t i = 0, len = 1 + rng() % 40; i < len; ++i)
                data.push_back(uint8_t(rng()));
        }
        else
        {
            // A copy starts up to 3000 bytes back, or up to 600000 for kind 3, but not before the
            // start of the data. The distance may be shorter than the length: 2 back for 5 bytes
            // after "ab" appends "ababa".
            const size_t back = 1 + rng() % std::min<size_t>(data.size(), kind == 3 ? 600000 : 3000);
            const size_t len = 3 + rng() % (kind == 2 ? 700 : 30);
            for (size_t i = 0; i < len; ++i)
                data.push_back(data[data.size() - back]);
        }
    }
    data.resize(n);
    return data;
}
} // namespace

TEST(TezkCodec, WorkedStreamsByteForByte)
{
    const Bytes digits = bytesOf("0123456789");
    // The low four bits of the second byte hold the literal's length, 3 for "abc"; 0 means 16 plus
    // the number that follows, so sixteen letters give 0x00, 0x00. The second case then takes ten
    // bytes from 16 back. In the third, 0x8A is length 10 with 2 in the top two bits, the low bits
    // of distance 10, and the reference fills 30 of the 50 bytes.
    struct Case
    {
        Bytes input;
        Bytes stream;
    } cases[] = {
        {bytesOf("abc"), {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}},
        {bytesOf("abcdefghijklmnopabcdefghijXYZ123"),
         cat({{0x25, 0x00, 0x00}, bytesOf("abcdefghijklmnop"), {0x16, 0x01, 0x06}, bytesOf("XYZ123")})},
        {bytesOf("01234567890123456789012345678901234567890123456789"),
         cat({{0x25, 0x8A}, digits, {0x96, 0x00, 0x10, 0x05, 0x00, 0x0A}, digits})},
    };
    for (const auto& c : cases)
    {
        const Bytes packed = compress(c.input);
        EXPECT_EQ(packed, c.stream) << c.input.size();
        Bytes out;
        EXPECT_EQ(decode(c.stream, out, int32_t(c.input.size())), int32_t(c.input.size()));
        EXPECT_EQ(out, c.input);
    }
}

TEST(TezkCodec, ShortInputsAreOneLiteralPaddedToEightBytes)
{
    for (int32_t n = 1; n < 16; ++n)
    {
        Bytes in(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            in[size_t(i)] = uint8_t(0xA0 + i);
        const Bytes packed = compress(in);
        // A format byte and a length byte precede the data, but a format 2 stream has at least 8
        // bytes: n = 3 needs 5 and gets three zeros, n = 6 is the first without padding.
        ASSERT_EQ(packed.size(), size_t(n < 6 ? 8 : n + 2)) << n;
        EXPECT_EQ(packed[1], n);
        for (size_t i = size_t(n) + 2; i < packed.size(); ++i)
            EXPECT_EQ(packed[i], 0) << n;
        Bytes out;
        EXPECT_EQ(decode(packed, out, n), n);
        EXPECT_EQ(out, in);
    }
}

TEST(TezkCodec, RoundTripsEveryKindOfData)
{
    std::mt19937 rng(7);
    std::vector<Bytes> inputs;
    inputs.push_back(Bytes(16, 'x'));
    inputs.push_back(Bytes(100000, 0));
    inputs.push_back(structuredData(17, 1));
    inputs.push_back(structuredData(5000, 2));
    inputs.push_back(structuredData(1500000, 3));
    Bytes random(70000);
    for (auto& b : random)
        b = uint8_t(rng());
    inputs.push_back(random);
    // A random block repeated far away: three-byte offsets with carried low bits.
    Bytes far(300000);
    for (auto& b : far)
        b = uint8_t(rng());
    inputs.push_back(cat({far, bytesOf("gap"), far}));

    for (const auto& in : inputs)
    {
        const int32_t n = int32_t(in.size());
        const Bytes packed = compress(in);
        ASSERT_GE(packed.size(), 8u) << n;
        EXPECT_LE(int64_t(packed.size()), qrvTezkCompressBound(n)) << n;
        EXPECT_EQ(packed[0], 0x25);
        Bytes out;
        ASSERT_EQ(decode(packed, out, n), n) << n;
        EXPECT_TRUE(out == in) << n;
        // The same input always gives the same stream.
        EXPECT_EQ(compress(in), packed) << n;
    }
    // The indexes follow the push_back order: 4 is the 1500000-byte structured block, 6 the
    // repeated random one. Its second copy lies 300003 bytes after the first, so matches must be
    // found that far back.
    EXPECT_LT(compress(inputs[4]).size(), inputs[4].size() / 2);
    EXPECT_LT(compress(inputs[6]).size(), inputs[6].size() * 6 / 10);
}

TEST(TezkCodec, CompressRefusals)
{
    const Bytes in = bytesOf("abcdefghijklmnopqrstuvwxyz");
    const int32_t n = int32_t(in.size());
    const int64_t bound = qrvTezkCompressBound(n);
    // For n = 26 this is 26 + 2 * (36 / 16) - 1 + 16 = 45 in integer division.
    EXPECT_EQ(bound, n + 2 * ((n - 5 * (n / 21) + 15) / 16) - n / 21 + 16);
    EXPECT_EQ(qrvTezkCompressBound(0), 16);
    EXPECT_GT(qrvTezkCompressBound(INT32_MAX), int64_t(INT32_MAX));

    Bytes buf(size_t(bound) + n);
    EXPECT_EQ(qrvTezkCompress(in.data(), buf.data(), 0, int32_t(bound)), 0);
    EXPECT_EQ(qrvTezkCompress(nullptr, buf.data(), n, int32_t(bound)), 0);
    EXPECT_EQ(qrvTezkCompress(in.data(), nullptr, n, int32_t(bound)), 0);
    // Room one byte under the bound, 44 here, is refused, so callers must size by the bound and
    // not by a guess.
    EXPECT_EQ(qrvTezkCompress(in.data(), buf.data(), n, int32_t(bound - 1)), 0);
    std::memcpy(buf.data(), in.data(), in.size());
    EXPECT_EQ(qrvTezkCompress(buf.data(), buf.data(), n, int32_t(bound)), 0);
    // Different start addresses are not enough: output from byte 8 on would run over the 26 input
    // bytes. The extra n bytes of buf keep the whole bound inside the vector.
    EXPECT_EQ(qrvTezkCompress(buf.data(), buf.data() + 8, n, int32_t(bound)), 0);
    EXPECT_GT(qrvTezkCompress(in.data(), buf.data(), n, int32_t(bound)), 0);
}

TEST(TezkCodec, DecoderCodes)
{
    const Bytes abc = {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0};
    const Bytes lit6 = cat({{0x25, 0x06}, bytesOf("abcdef")});
    const Bytes lit6carry2 = cat({{0x25, 0x86}, bytesOf("abcdef")}); // next offset's low bits: 2
    const Bytes pad(8, 0);
    struct Case
    {
        const char* what;
        Bytes stream;
        int32_t size;
        int32_t expected;
    } cases[] = {
        {"format 2 below 8 bytes", {0x25, 0x03, 'a', 'b', 'c', 0, 0}, 3, kTezkStreamTooShort},
        {"format 1 below 7 bytes", {0x15, 0x03, 'a', 'b', 'c', 0}, 3, kTezkStreamTooShort},
        {"unknown format", {0x35, 0x03, 'a', 'b', 'c', 0, 0, 0}, 3, kTezkUnknownFormat},
        {"output larger than the stream", abc, 4, kTezkOutputShort},
        {"output smaller than a literal", abc, 2, kTezkOutputOverrun},
        {"literal past the end", {0x25, 0x09, 'a', 'b', 'c', 0, 0, 0}, 9, kTezkStreamTooShort},
        // 0x7FFFFFFF + 16 literal bytes must not wrap into a small count.
        {"huge literal length",
         {0x25, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0, 0, 0},
         100,
         kTezkStreamTooShort},
        {"offset before the output", cat({lit6, {0x16, 0x10}, pad}), 20, kTezkBadReference},
        {"reference longer than its offset", cat({lit6, {0x54, 0x00}, pad}), 20, kTezkBadReference},
        {"offset below 4", cat({{0x21, 0x46}, bytesOf("abcdef"), {0x11, 0x00}, pad}), 20, kTezkBadReference},
        {"reference overruns the output", cat({lit6carry2, {0x51, 0x00}, pad}), 10, kTezkOutputOverrun},
    };
    for (const auto& c : cases)
    {
        Bytes out;
        EXPECT_EQ(decode(c.stream, out, c.size), c.expected) << c.what;
    }

    Bytes out(5);
    EXPECT_EQ(qrvTezkDecompress(abc.data(), out.data(), 0, 5), kTezkBadArguments);
    // An empty stream is accepted only with an empty output.
    EXPECT_EQ(qrvTezkDecompress(abc.data(), out.data(), 0, 0), 0);
    EXPECT_EQ(qrvTezkDecompress(abc.data(), out.data(), -1, 3), kTezkBadArguments);
    EXPECT_EQ(qrvTezkDecompress(nullptr, out.data(), 8, 3), kTezkBadArguments);
    EXPECT_EQ(qrvTezkDecompress(abc.data(), nullptr, 8, 3), kTezkBadArguments);
    EXPECT_EQ(qrvTezkDecompress(abc.data(), out.data(), 8, 0), kTezkBadArguments);
    Bytes same = abc;
    EXPECT_EQ(qrvTezkDecompress(same.data(), same.data(), 8, 3), kTezkBadArguments);
}

TEST(TezkCodec, FailedDecodeReportsWhatWasWritten)
{
    // The six literals leave room for four bytes. The reference goes 6 back, 4 from its own token
    // plus the carried 2, and copies "abcd" before the room ends, so written is 10 although the
    // result is an error.
    const Bytes stream = cat({{0x25, 0x86}, bytesOf("abcdef"), {0x51, 0x00}, Bytes(8, 0)});
    Bytes out(10, 0);
    int32_t written = -1;
    EXPECT_EQ(qrvTezkDecompressFormat2(stream.data(), out.data(), int32_t(stream.size()), 10, &written),
              kTezkOutputOverrun);
    EXPECT_EQ(written, 10);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefabcd");

    const Bytes cut = compress(structuredData(3000, 4));
    // Seven bytes are below the format's minimum; written must still drop from 10 to 0, so it is
    // set on this early exit too.
    EXPECT_EQ(qrvTezkDecompressFormat2(cut.data(), out.data(), 7, 10, &written), kTezkStreamTooShort);
    EXPECT_EQ(written, 0);
}

TEST(TezkCodec, DecodesFormatOneStreams)
{
    // Literal, type-1 reference after it, final literal.
    const Bytes simple = cat({{0x14, 0x08}, bytesOf("abcdefgh"), {0x85, 0x00, 0x06}, bytesOf("XYZ123")});
    // A literal carrying one bit into a type-3 reference that overlaps its own output and carries two
    // bits into the next, an overlapping reference with a length byte, then the final literal.
    const Bytes carried = cat({{0x14, 0x48},
                               bytesOf("abcdefgh"),
                               {0xB7, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0x06},
                               bytesOf("XYZ123")});
    // The carried stream gives 8 literals, 10 bytes from 5 back, 19 bytes from 18 back (the whole
    // output so far, then its first byte again) and 6 literals, 43 bytes in all. Distances 5 and
    // 18 leave 1 and 2 when divided by 4, and those are the carried bits.
    struct Case
    {
        Bytes stream;
        std::string expected;
    } cases[] = {
        {simple, "abcdefghabcdefghXYZ123"},
        {carried, "abcdefghdefghdefghabcdefghdefghdefghaXYZ123"},
    };
    for (const auto& c : cases)
    {
        Bytes out;
        ASSERT_EQ(decode(c.stream, out, int32_t(c.expected.size())), int32_t(c.expected.size()));
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
    }

    Bytes out;
    Bytes badOffset = simple;
    badOffset[11] = 0x08; // offset 136 with 8 bytes written
    EXPECT_EQ(decode(badOffset, out, 22), kTezkBadReference);
    EXPECT_EQ(decode(simple, out, 21), kTezkOutputOverrun);
    EXPECT_EQ(decode(simple, out, 23), kTezkOutputShort);
    EXPECT_EQ(decode(Bytes(simple.begin(), simple.begin() + 9), out, 22), kTezkStreamTooShort);
}

TEST(TezkCodec, DamagedStreamsNeverEscapeTheirBuffers)
{
    // Exact-size buffers so that the sanitizers see any access past either end.
    std::mt19937 rng(11);
    const Bytes data = structuredData(4000, 5);
    const Bytes packed = compress(data);
    for (int round = 0; round < 2000; ++round)
    {
        Bytes damaged = packed;
        for (int i = 0, hits = 1 + int(rng() % 4); i < hits; ++i)
            damaged[1 + rng() % (damaged.size() - 1)] = uint8_t(rng());
        if (round % 3 == 0) damaged.resize(1 + rng() % damaged.size());
        // Changes only the format bits, so the format 1 decoder meets a body written for format 2.
        if (round % 7 == 0) damaged[0] = 0x10 | (damaged[0] & 15);
        const int32_t size = round % 5 == 0 ? int32_t(1 + rng() % 8000) : int32_t(data.size());
        auto* in = new uint8_t[damaged.size()];
        std::memcpy(in, damaged.data(), damaged.size());
        auto* out = new uint8_t[size_t(size)];
        const int32_t r = qrvTezkDecompress(in, out, int32_t(damaged.size()), size);
        // Damage may still decode to the full size, so success is allowed, but a partial count is
        // not. The range test relies on the numeric order of the error codes.
        EXPECT_TRUE(r == size || (r >= kTezkUnknownFormat && r <= kTezkBadArguments)) << round << " " << r;
        delete[] in;
        delete[] out;
    }
}
