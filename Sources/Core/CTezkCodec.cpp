/*
 * Packs a buffer into a stream of literal runs and back-references, and unpacks two formats of
 * such streams. The encoder finds earlier positions through a hash table, holds one match back to
 * compare it with the next, and closes with a literal run. The low bits of a distance can travel
 * in spare bits of the block before it, so both sides must carry the same bits from block to
 * block. The first stream byte names the format in its high nibble and the length base in its low
 * one. The decoders check counts and distances against the remaining input and output before
 * copying.
 */
#include "Core/CTezkCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qrv
{
namespace
{

// Uses memcpy because p may have any alignment.
inline uint32_t load32(const uint8_t* p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Ranges overlap when the gap between the starts is smaller than the lower range: 10 bytes at 100
// overlap a range at 109 but not one at 110. Equal starts count as overlapping whatever the sizes.
inline bool rangesOverlap(const void* a, int64_t aSize, const void* b, int64_t bSize) noexcept
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    if (x == y) return true;
    return x < y ? y - x < uint64_t(aSize) : x - y < uint64_t(bSize);
}

// Copies a reference of `length` bytes from `distance` back; the reference never overlaps itself.
// With room behind it the copy goes in whole 16- or 8-byte pieces, and what lands past the reference
// is overwritten by the blocks that follow.
inline void copyReference(uint8_t* out, int64_t distance, int64_t length, int64_t room) noexcept
{
    const uint8_t* from = out - distance;
    // Rounding up to whole pieces writes up to 15 bytes past the reference, so that much output
    // must remain. A piece may not be larger than the distance, or it would read bytes it is just
    // writing.
    if (room >= length + 16)
    {
        if (distance >= 16)
        {
            for (int64_t i = 0; i < length; i += 16)
                std::memcpy(out + i, from + i, 16);
            return;
        }
        if (distance >= 8)
        {
            for (int64_t i = 0; i < length; i += 8)
                std::memcpy(out + i, from + i, 8);
            return;
        }
    }
    // memcpy needs separate ranges, so callers must pass a length no greater than the distance.
    std::memcpy(out, from, size_t(length));
}

inline void copyLiterals(uint8_t* out, const uint8_t* in, int64_t count, int64_t outRoom,
                         int64_t inRoom) noexcept
{
    // The fixed 16-byte copy may read and write past count, so both buffers need 16 bytes left.
    // The caller advances by count only, and later blocks overwrite the surplus.
    if (count <= 16 && outRoom >= 16 && inRoom >= 16)
        std::memcpy(out, in, 16);
    else
        std::memcpy(out, in, size_t(count));
}

// ---- encoder ----

constexpr uint32_t kHashByteKey = 0x85A308D3u;
constexpr uint32_t kHashWordKey = 0x243F6A88u;
// Keeps the second length byte in range: 529 - 275 = 254.
constexpr int64_t kMaxMatch = 529;
// 23 bits: two in the reference header and 21 in a three-byte offset, whose top three bits stay
// free for the next distance.
constexpr uint32_t kMaxDistance = 0x7FFFFF;
constexpr uint32_t kMinTableBytes = 8192;
constexpr uint32_t kMaxTableBytes = 0x800000;
// Worst case of one match: header, 5 length bytes, the literals, header, 3 offset and 2 length bytes.
constexpr int64_t kMatchOverhead = 12;

// A match found but not yet written. Its start can lie before the position where the search found
// it, because matches are also extended backwards.
struct SPendingMatch
{
    int64_t start = 0;
    int64_t length = 0;
    uint32_t distance = 0;
    bool valid = false;
};

// Borrows the buffers and the table; the caller frees the table after run. tableBytes must be a
// power of two, since tableBytes - 1 serves as a mask.
class CTezkEncoder
{
public:
    CTezkEncoder(const uint8_t* src, uint8_t* dst, int64_t n, int64_t capacity, uint32_t* table,
                 uint32_t tableBytes) noexcept
        : m_src(src), m_dst(dst), m_n(n), m_capacity(capacity), m_table(table), m_tableMask(tableBytes - 1)
    {
        const uint32_t first = load32(src);
        // A bucket is 16 words: seven pairs of four-byte value and position, then in word 15 the
        // index of the newest pair. Filling the pairs with the value at position 0 makes unused
        // ones true entries, so the search needs no mark for empty slots.
        for (uint32_t b = 0; b < tableBytes / 4; b += 16)
        {
            uint32_t* bucket = table + b;
            for (int i = 0; i < 14; i += 2)
            {
                bucket[i] = first;
                bucket[i + 1] = 0;
            }
            bucket[14] = 0;
            bucket[15] = 0;
        }
    }

    // Returns the packed size, or 0 as soon as a block might not fit the capacity.
    int64_t run() noexcept
    {
        m_dst[0] = kTezkStreamHeader;
        m_out = 1;
        m_carryAt = 1;
        m_carryBits = 0;
        m_anchor = 0;

        SPendingMatch pending;
        int64_t p = 0;
        while (p < m_n - 15)
        {
            const uint32_t value = load32(m_src + p);
            // Matches end at least 6 bytes before the end of the source. The closing literal run
            // then takes at least 7 bytes with its header, more than the 6 at which the decoder
            // stops.
            const int64_t maxLen = std::min<int64_t>(m_n - 6 - p, kMaxMatch);
            uint32_t* bucket = bucketOf(p);
            if (p + 1 < m_n - 15) __builtin_prefetch(bucketOf(p + 1));

            int64_t length = 1;
            uint32_t distance = 0;
            uint32_t slot = bucket[15];
            // Goes from the newest pair to older ones. Only a strictly longer match replaces the
            // best, so the most recently entered one wins a tie.
            for (int visit = 0; visit < 7; ++visit)
            {
                if (bucket[slot] == value && int64_t(bucket[slot + 1]) < p)
                {
                    const int64_t q = bucket[slot + 1];
                    const int64_t dist = p - q;
                    // A reference must not overlap itself, so its length is capped by the
                    // distance.
                    const int64_t limit = std::min(maxLen, dist);
                    int64_t len = limit;
                    if (limit >= 4) len = matchLength(q, p, limit);
                    if (len > length)
                    {
                        length = len;
                        distance = uint32_t(dist);
                    }
                }
                slot = slot == 12 ? 0 : slot + 2;
            }
            // A match as long as its distance is a sign of repeating data, and the position is
            // left out so that farther ones stay in the bucket. In a long run of one byte value,
            // positions 0 and 1 are entered but 2 to 7 are not, and position 8 finds a match of 8
            // at distance 8.
            if (int64_t(distance) != length) enter(bucket, p);

            // Far matches need one more byte of length to be taken, as their offsets can take
            // three bytes.
            const bool acceptable =
                distance >= 8 && distance <= kMaxDistance && length >= (distance >= 262144 ? 6 : 5);
            if (!acceptable)
            {
                ++p;
                continue;
            }

            int64_t literals = p - m_anchor;
            int64_t start = p;
            if (literals > 0)
            {
                // Extending backwards stops where the length would pass the distance or the
                // maximum, at the first byte not yet written, and where the earlier copy reaches
                // the start of the source.
                const int64_t limit =
                    std::min({std::min<int64_t>(distance, maxLen) - length, literals, p - int64_t(distance)});
                int64_t e = 0;
                while (e < limit && m_src[p - e - 1] == m_src[p - int64_t(distance) - e - 1])
                    ++e;
                start = p - e;
                length += e;
                literals -= e;
            }
            ++p;

            if (!pending.valid)
            {
                pending = {start, length, distance, true};
                continue;
            }
            const int64_t pendingLiterals = pending.start - m_anchor;
            // Compares cost per matched byte by cross-multiplying. A new match of cost 6 and
            // length 10 beats a pending one of cost 4 and length 6, as 6 * 6 = 36 is not above 4 *
            // 10 = 40. The loser's bytes become literals or are searched again.
            if (cost(literals, distance) * pending.length <= cost(pendingLiterals, pending.distance) * length)
            {
                if (!emit(start, length, distance)) return 0;
                // The search jumps over the rest of the match, so one position inside it is
                // entered for later lookups.
                enter(bucketOf(start + 4), start + 4);
                p = m_anchor = start + length;
                pending.valid = false;
            }
            else
            {
                if (!emit(pending.start, pending.length, pending.distance)) return 0;
                m_anchor = pending.start + pending.length;
                // The new match can wait as pending only if it starts at or after the end of the
                // one just written; otherwise it is dropped and the search goes on behind the
                // written bytes.
                if (m_anchor <= start)
                {
                    pending = {start, length, distance, true};
                }
                else
                {
                    pending.valid = false;
                    p = std::max(p, m_anchor);
                }
            }
        }
        // The loop can end while a match still waits for a rival.
        if (pending.valid)
        {
            if (!emit(pending.start, pending.length, pending.distance)) return 0;
            m_anchor = pending.start + pending.length;
        }
        return emitTail() ? m_out : 0;
    }

private:
    // Hashes five bytes, so p + 4 must lie in the source. Clearing the low six bits selects a
    // whole 64-byte bucket, and the final shift turns the byte offset into a word index.
    uint32_t* bucketOf(int64_t p) const noexcept
    {
        const uint32_t h = (uint32_t(m_src[p + 4]) ^ kHashByteKey) * (load32(m_src + p) ^ kHashWordKey);
        return m_table + (((h >> 8) & m_tableMask & ~63u) >> 2);
    }

    // Equal bytes from offset 4 (the first four are equal by the hashed value) up to the limit.
    int64_t matchLength(int64_t q, int64_t p, int64_t limit) const noexcept
    {
        int64_t len = 4;
        while (len + 8 <= limit)
        {
            uint64_t a, b;
            std::memcpy(&a, m_src + p + len, 8);
            std::memcpy(&b, m_src + q + len, 8);
            // On a little-endian machine the lowest set bit of the difference lies in the first
            // unequal byte: a lowest set bit of 16 means two more equal bytes.
            if (a != b) return len + (__builtin_ctzll(a ^ b) >> 3);
            len += 8;
        }
        while (len < limit && m_src[p + len] == m_src[q + len])
            ++len;
        return len;
    }

    // The seven pairs rotate downwards; the oldest is replaced.
    void enter(uint32_t* bucket, int64_t p) const noexcept
    {
        // Moving down by two, from 0 back to 12, makes the upward walk in run meet the pairs from
        // newest to oldest.
        const uint32_t newest = bucket[15];
        const uint32_t i = newest != 0 ? newest - 2 : 12;
        bucket[i] = load32(m_src + p);
        bucket[i + 1] = uint32_t(p);
        bucket[15] = i;
    }

    // Estimates the bytes emit would write, without the extra length bytes of a long match. Three
    // literals at distance 100 with nothing carried cost 6: two headers, three literals and one
    // offset byte.
    int64_t cost(int64_t literals, uint32_t distance) const noexcept
    {
        int64_t c = literals + 2;
        uint32_t o = distance >> m_carryBits;
        if (literals > 0)
        {
            ++c;
            o >>= 2;
        }
        if (literals >= 16) ++c;
        if (o >= 1024) ++c;
        if (o >= 262144) ++c;
        return c;
    }

    // Writes seven bits per byte, lowest first, with the top bit set while more follow: 200
    // becomes 0xC8, 0x01.
    void writeVarint(uint64_t v) noexcept
    {
        while (v >= 0x80)
        {
            m_dst[m_out++] = uint8_t(v | 0x80);
            v >>= 7;
        }
        m_dst[m_out++] = uint8_t(v);
    }

    // Writes the literals since m_anchor, if there are some, then the reference. Three literals,
    // length 7 and distance 100 with nothing carried give 0x03, the literals, 0x53 and 6; the
    // decoder rebuilds ((6 << 2) | 1) << 2 = 100.
    bool emit(int64_t start, int64_t length, uint32_t distance) noexcept
    {
        const int64_t literals = start - m_anchor;
        if (m_out + literals + kMatchOverhead > m_capacity) return false;

        // The low bits of the distance ride in the free top bits of the previous offset byte.
        if (m_carryBits != 0) m_dst[m_carryAt] |= uint8_t(((uint64_t(distance) << 8) >> m_carryBits) & 0xFF);
        // Drops the bits just stored in the previous offset byte. With three carried bits,
        // distance 13 puts 5 there and leaves 1, and the decoder computes (1 << 3) | 5 = 13.
        uint32_t o = distance >> m_carryBits;
        if (literals > 0)
        {
            const uint8_t top = uint8_t((o & 3) << 6);
            if (literals < 16)
            {
                m_dst[m_out++] = uint8_t(top | literals);
            }
            else
            {
                m_dst[m_out++] = top;
                writeVarint(uint64_t(literals - 16));
            }
            std::memcpy(m_dst + m_out, m_src + m_anchor, size_t(literals));
            m_out += literals;
            o >>= 2;
        }
        // The header holds two bits of o, so one offset byte reaches 10 bits and two reach 18.
        const uint32_t k = o < 1024 ? 1 : (o < 262144 ? 2 : 3);
        const uint32_t code = length <= 19 ? uint32_t(length - 4) : 0;
        m_dst[m_out++] = uint8_t(((o & 3) << 6) | (k << 4) | code);
        const uint32_t field = o >> 2;
        for (uint32_t i = 0; i < k; ++i)
            m_dst[m_out++] = uint8_t(field >> (8 * i));
        // Must be noted before the length bytes follow, while the last byte written is still the
        // offset's top byte.
        m_carryAt = m_out - 1;
        m_carryBits = k == 3 ? 3 : 0;
        if (length > 19)
        {
            if (length <= 274)
            {
                m_dst[m_out++] = uint8_t(length - 20);
            }
            else
            {
                m_dst[m_out++] = 255;
                m_dst[m_out++] = uint8_t(length - 275);
            }
        }
        return true;
    }

    // Writes what is left behind the last match as literals, with the carry bits of the header
    // left at zero because no reference follows. The 6 spare bytes cover the header and up to five
    // length bytes.
    bool emitTail() noexcept
    {
        const int64_t count = m_n - m_anchor;
        if (m_out + count + 6 > m_capacity) return false;
        if (count < 16)
        {
            m_dst[m_out++] = uint8_t(count);
        }
        else
        {
            m_dst[m_out++] = 0;
            writeVarint(uint64_t(count - 16));
        }
        std::memcpy(m_dst + m_out, m_src + m_anchor, size_t(count));
        m_out += count;
        return true;
    }

    const uint8_t* m_src;
    uint8_t* m_dst;
    int64_t m_n;
    int64_t m_capacity;
    uint32_t* m_table;
    uint32_t m_tableMask;
    int64_t m_out = 0;
    int64_t m_carryAt = 1;
    uint32_t m_carryBits = 0;
    int64_t m_anchor = 0;
};

} // namespace

// For n = 100 this gives 100 + 2 * 5 - 4 + 16 = 122. The result is 64-bit because it can exceed
// the int32_t range for very large n.
int64_t qrvTezkCompressBound(int32_t n) noexcept
{
    if (n < 1) return 16;
    const int64_t m = n;
    return m + 2 * ((m - 5 * (m / 21) + 15) / 16) - m / 21 + 16;
}

int32_t qrvTezkCompress(const void* source, void* destination, int32_t n, int32_t capacity) noexcept
{
    if (n < 1 || source == nullptr || destination == nullptr) return 0;
    if (int64_t(capacity) < qrvTezkCompressBound(n)) return 0;
    if (rangesOverlap(source, n, destination, capacity)) return 0;

    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    dst[0] = kTezkStreamHeader;
    // Short input becomes a single literal run, as the encoder's search needs at least 16 bytes.
    if (n < 16)
    {
        dst[1] = uint8_t(n);
        std::memcpy(dst + 2, src, size_t(n));
        if (n >= 6) return n + 2;
        // The decoder refuses streams under 8 bytes. Three source bytes give 2 + 3 bytes and three
        // zeros, and the decoder ends at those zeros because no more than 6 bytes remain.
        std::memset(dst + 2 + n, 0, size_t(6 - n));
        return 8;
    }

    // Doubles the table until it has a word for each source byte or reaches the maximum: n = 3000
    // gets 16384 bytes, which is 4096 words.
    uint32_t tableBytes = kMinTableBytes;
    while (tableBytes != kMaxTableBytes && tableBytes / 4 < uint32_t(n))
        tableBytes *= 2;
    auto* table = static_cast<uint32_t*>(std::malloc(tableBytes));
    if (table == nullptr) return 0;
    CTezkEncoder encoder(src, dst, n, capacity, table, tableBytes);
    const int64_t packed = encoder.run();
    std::free(table);
    return int32_t(packed);
}

// Returns size only if the stream yields exactly that many bytes, otherwise an error code. When
// written is given, it receives the output count on failure as well.
int32_t qrvTezkDecompressFormat2(const void* source, void* destination, int32_t packed, int32_t size,
                                 int32_t* written) noexcept
{
    int64_t out = 0;
    auto finish = [&](int32_t result)
    {
        if (written != nullptr) *written = int32_t(out);
        return result;
    };
    if (source == nullptr || destination == nullptr || packed < 0 || size < 0)
        return finish(kTezkBadArguments);
    const auto* in = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t end = packed;
    const int64_t n = size;
    if (end < 8) return finish(kTezkStreamTooShort);

    const uint32_t minLength = in[0] & 15;
    int64_t pos = 1;
    uint64_t carry = 0;
    uint32_t shift = 0;
    uint32_t h = in[pos++];
    bool literal = ((h >> 4) & 3) == 0;
    for (;;)
    {
        if (literal)
        {
            // The two top bits join bits already carried from a three-byte offset, so the next
            // distance may start with 0, 2, 3 or 5 known low bits.
            carry |= uint64_t(h >> 6) << shift;
            shift += 2;
            int64_t count = h & 15;
            if (count == 0)
            {
                uint32_t v = 0;
                for (int i = 0; i < 5; ++i)
                {
                    if (pos >= end) return finish(kTezkStreamTooShort);
                    const uint32_t b = in[pos++];
                    v |= (b & 0x7F) << (7 * i);
                    if ((b & 0x80) == 0) break;
                }
                // The mask keeps the count positive and the 64-bit sum free of overflow; the range
                // checks below then reject what does not fit.
                count = int64_t(v & 0x7FFFFFFF) + 16;
            }
            if (count > end - pos) return finish(kTezkStreamTooShort);
            if (count > n - out) return finish(kTezkOutputOverrun);
            copyLiterals(dst + out, in + pos, count, n - out, end - pos);
            pos += count;
            out += count;
            if (pos == end) return finish(out == n ? size : kTezkOutputShort);
            // Measured before the next header is read: the final literal may leave exactly 6 bytes.
            if (end - pos <= 6) break;
            h = in[pos++];
        }

        // A reference; after a literal block type 0 means no offset bytes.
        const uint32_t k = (h >> 4) & 3;
        if (int64_t(k) > end - pos) return finish(kTezkStreamTooShort);
        uint32_t field = 0;
        for (uint32_t i = 0; i < k; ++i)
            field |= uint32_t(in[pos++]) << (8 * i);
        // The mask removes the field's top three bits, which belong to the next distance and are
        // saved as carry further down.
        const uint64_t distance = (((uint64_t(h >> 6) | (uint64_t(field) << 2)) & 0x7FFFFF) << shift) | carry;
        if (distance > uint64_t(out)) return finish(kTezkBadReference);
        int64_t length;
        const uint32_t code = h & 15;
        if (code != 0)
        {
            length = int64_t(code) + minLength - 1;
        }
        else
        {
            if (pos >= end) return finish(kTezkStreamTooShort);
            const uint32_t b = in[pos++];
            length = int64_t(minLength) + 15 + b;
            if (b == 255)
            {
                if (pos >= end) return finish(kTezkStreamTooShort);
                length += in[pos++];
            }
        }
        carry = field >> 21;
        shift = k == 3 ? 3 : 0;
        // This format has no self-overlapping references, and copyReference relies on that.
        if (uint64_t(length) > distance || distance < 4) return finish(kTezkBadReference);
        const int64_t d = int64_t(distance);
        // Fills the output with the part that fits before reporting the overrun, so written then
        // equals size.
        if (length > n - out)
        {
            std::memcpy(dst + out, dst + out - d, size_t(n - out));
            out = n;
            return finish(kTezkOutputOverrun);
        }
        copyReference(dst + out, d, length, n - out);
        out += length;

        // A closing literal run after a reference takes at least 7 bytes, so a shorter rest is not
        // read as a block.
        if (end - pos <= 6) break;
        h = in[pos++];
        literal = ((h >> 4) & 3) == 0;
    }
    return finish(out == n ? size : kTezkOutputShort);
}

// Differs from format 2 in its length bytes, in where carried bits are kept, and in allowing
// references that overlap themselves.
int32_t qrvTezkDecompressFormat1(const void* source, void* destination, int32_t packed, int32_t size) noexcept
{
    if (source == nullptr || destination == nullptr || packed < 0 || size < 0) return kTezkBadArguments;
    const auto* in = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t end = packed;
    const int64_t n = size;
    if (end < 7) return kTezkStreamTooShort;

    const uint32_t minLength = in[0] & 15;
    int64_t pos = 1;
    int64_t out = 0;
    uint64_t carry = 0;
    uint32_t shift = 0;
    bool afterLiteral = false;
    uint32_t h = in[pos++];
    for (;;)
    {
        uint32_t type = (h >> 4) & 3;
        // A literal run is not followed by another one, so type 0 is free to mean one offset byte
        // here; the other types keep their meaning.
        if (afterLiteral) type = (h & 0x20) == 0 ? 1 : ((h & 0x10) != 0 ? 3 : 2);

        if (type == 0)
        {
            int64_t count = h & 15;
            if (count == 0)
            {
                if (pos >= end) return kTezkStreamTooShort;
                const uint32_t b = in[pos++];
                if (b < 255)
                {
                    count = int64_t(b) + 16;
                }
                else
                {
                    if (pos >= end) return kTezkStreamTooShort;
                    count = 255 + int64_t(in[pos++]) + 16;
                }
            }
            if (count > end - pos) return kTezkStreamTooShort;
            if (count > n - out) return kTezkOutputOverrun;
            copyLiterals(dst + out, in + pos, count, n - out, end - pos);
            pos += count;
            out += count;
            carry = h >> 6;
            shift = 2;
            afterLiteral = true;
        }
        else
        {
            if (int64_t(type) > end - pos) return kTezkStreamTooShort;
            uint32_t field = 0;
            for (uint32_t i = 0; i < type; ++i)
                field |= uint32_t(in[pos++]) << (8 * i);
            uint64_t distance;
            // With three offset bytes the header's top bits are not part of this distance but the
            // low bits of the next. With one or two bytes they belong to this distance: field 3
            // and top bits 1 with nothing carried give 13.
            if (type == 3)
            {
                distance = (uint64_t(field) << shift) | carry;
                carry = h >> 6;
                shift = 2;
            }
            else
            {
                distance = (((uint64_t(field) << 2) | (h >> 6)) << shift) | carry;
                carry = 0;
                shift = 0;
            }
            // A zero offset would copy output bytes that were never written.
            if (distance > uint64_t(out) || distance == 0) return kTezkBadReference;
            int64_t length;
            const uint32_t code = h & 15;
            if (code != 0)
            {
                length = int64_t(code) + minLength - 1;
            }
            else
            {
                if (pos >= end) return kTezkStreamTooShort;
                length = int64_t(minLength) + 15 + in[pos++];
            }
            if (length > n - out) return kTezkOutputOverrun;
            const int64_t d = int64_t(distance);
            // Only a reference longer than its distance needs the byte loop, which reads bytes it
            // has just written: distance 2 and length 5 after "ab" add "ababa".
            if (length <= d)
            {
                copyReference(dst + out, d, length, n - out);
            }
            else
            {
                // Overlapping references repeat the last d bytes.
                for (int64_t i = 0; i < length; ++i)
                    dst[out + i] = dst[out + i - d];
            }
            out += length;
            afterLiteral = false;
        }

        if (end - pos <= 5) break;
        h = in[pos++];
    }
    return out == n ? size : kTezkOutputShort;
}

int32_t qrvTezkDecompress(const void* source, void* destination, int32_t packed, int32_t size) noexcept
{
    if (packed < 0) return kTezkBadArguments;
    // An empty stream stands for empty output and is accepted before the pointers are checked, so
    // they may be null here.
    if (packed == 0) return size == 0 ? 0 : kTezkBadArguments;
    if (source == nullptr || destination == nullptr || size < 1) return kTezkBadArguments;
    // The decoders copy with memcpy and write ahead of the output position, so the output must not
    // touch the packed input.
    if (rangesOverlap(source, packed, destination, size)) return kTezkBadArguments;
    switch (static_cast<const uint8_t*>(source)[0] >> 4)
    {
    case 1:
        return qrvTezkDecompressFormat1(source, destination, packed, size);
    case 2:
        return qrvTezkDecompressFormat2(source, destination, packed, size, nullptr);
    default:
        return kTezkUnknownFormat;
    }
}

} // namespace qrv
