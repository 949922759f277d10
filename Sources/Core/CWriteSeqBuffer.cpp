/*
 * Collects bytes and UTF-8 text in a row of blocks, so growing never moves what is already
 * written. Writes go to the last block, whose fill is m_capacity - m_free; startBlock stores that
 * fill in the block's used field when the next one opens. The readers therefore take used for
 * closed blocks and compute the fill of the last. copyTo also empties the buffer, while
 * copyToMemory, flushTo and dump leave it unchanged.
 */
#include "Core/CWriteSeqBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qrv
{
namespace
{
constexpr const char* kWriteSeqBufferSource = "Core/CWriteSeqBuffer";
constexpr int64_t kMaxTotal = INT32_MAX;

CError* noRoom(int32_t line, int64_t bytes)
{
    return qrvMakeError(
        nullptr, kWriteSeqBufferSource, line, qrvEmptyString,
        "@qrvstr_CWriteSeqBuffer_write_OutOfMemory Unable to add %1 bytes to the write buffer.",
        qrvStringFromInt64(bytes));
}
} // namespace

CWriteSeqBuffer::CWriteSeqBuffer() noexcept : m_writePtr(m_first)
{
    // Four entries live inside the array, so this never allocates.
    m_blocks.add(SBlock{m_first, 0, 0});
}

CWriteSeqBuffer::~CWriteSeqBuffer()
{
    releaseBlocks();
}

void CWriteSeqBuffer::releaseBlocks() noexcept
{
    // Block 0 is m_first, which was not allocated here, so it is kept.
    for (int32_t i = m_blocks.count() - 1; i >= 1; --i)
        qrvMemFree(m_blocks[i].data);
    if (m_blocks.count() > 1) m_blocks.setCount(1);
}

// Members change only after both the allocation and the new entry succeed, so a failure leaves the
// current block in use. With m_capacity 100 and m_free 3, 97 is recorded as used and the last 3
// bytes are skipped.
CError* CWriteSeqBuffer::startBlock(uint32_t capacity, int32_t line)
{
    const int64_t used = m_capacity - m_free;
    // The whole new capacity counts, not just the bytes to be written, which keeps getSize within
    // int32_t.
    if (m_closedBytes + used + capacity > kMaxTotal) return noRoom(line, capacity);
    auto* data = static_cast<uint8_t*>(qrvMemAlloc(capacity));
    if (data == nullptr) return noRoom(line, capacity);
    const int32_t current = m_blocks.count() - 1;
    if (!m_blocks.add(SBlock{data, 0, 0}))
    {
        qrvMemFree(data);
        return noRoom(line, capacity);
    }
    m_blocks[current].used = uint32_t(used);
    m_closedBytes += used;
    m_capacity = capacity;
    m_free = capacity;
    m_writePtr = data;
    return nullptr;
}

CError* CWriteSeqBuffer::write(const void* buffer, int32_t n)
{
    if (n <= 0) return nullptr;
    const auto* src = static_cast<const uint8_t*>(buffer);
    if (uint32_t(n) <= m_free)
    {
        std::memcpy(m_writePtr, src, size_t(n));
        m_writePtr += n;
        m_free -= uint32_t(n);
        return nullptr;
    }
    // With 10 bytes free and n 25, head is 10 and rest 15. The new block holds at least rest
    // bytes, so one is enough.
    const uint32_t head = m_free;
    const uint32_t rest = uint32_t(n) - head;
    const uint32_t base = m_blocks.count() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes;
    // When no block can be added the head is taken back, so a failed write adds nothing.
    std::memcpy(m_writePtr, src, head);
    m_writePtr += head;
    // Zero before startBlock, which derives the closed block's used count from it.
    m_free = 0;
    if (CError* e = startBlock(std::max(base, rest), __LINE__))
    {
        m_writePtr -= head;
        m_free = head;
        return e;
    }
    std::memcpy(m_writePtr, src + head, rest);
    m_writePtr += rest;
    m_free -= rest;
    return nullptr;
}

// Unlike write, a failure keeps the characters already encoded. room must cover the longest
// sequence encode can produce. Null text writes nothing but the terminator, if asked for.
template <class Char, class Encode>
CError* CWriteSeqBuffer::writeText(const Char* text, bool terminator, uint32_t room, Encode encode)
{
    // Every character, the terminator included, finds `room` bytes free, so no sequence is split.
    auto ensureRoom = [&]() -> CError*
    {
        if (m_free >= room) return nullptr;
        return startBlock(m_blocks.count() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes,
                          __LINE__);
    };
    if (text != nullptr)
    {
        for (const Char* p = text; *p != 0; ++p)
        {
            if (CError* e = ensureRoom()) return e;
            const int n = encode(*p, m_writePtr);
            m_writePtr += n;
            m_free -= uint32_t(n);
        }
    }
    if (terminator)
    {
        if (CError* e = ensureRoom()) return e;
        *m_writePtr++ = 0;
        --m_free;
    }
    return nullptr;
}

CError* CWriteSeqBuffer::writeUtf8(const char* text, bool terminator)
{
    // Read as unsigned so that bytes from 128 up stay positive; values up to 255 need at most two
    // bytes in UTF-8.
    return writeText(reinterpret_cast<const uint8_t*>(text), terminator, 2,
                     [](uint8_t c, uint8_t* out) { return qrvUtf8Put8(c, out); });
}

CError* CWriteSeqBuffer::writeUtf8W(const uint32_t* text, bool terminator)
{
    return writeText(text, terminator, 4, [](uint32_t c, uint8_t* out) { return qrvUtf8Put32(c, out); });
}

int32_t CWriteSeqBuffer::getSize() const noexcept
{
    return int32_t(m_closedBytes + (m_capacity - m_free));
}

// On false both data and the buffer are unchanged: the bytes are gathered in out first and the
// buffer is reset last.
bool CWriteSeqBuffer::copyTo(CArray<uint8_t>& data)
{
    const int32_t total = getSize();
    CArray<uint8_t> out;
    if (!out.storage().resize(total) || !out.setCount(total)) return false;
    copyToMemory(out.data());
    data = std::move(out);
    reset();
    return true;
}

void CWriteSeqBuffer::copyToMemory(void* destination) const noexcept
{
    auto* out = static_cast<uint8_t*>(destination);
    const int32_t last = m_blocks.count() - 1;
    for (int32_t i = 0; i < last; ++i)
    {
        std::memcpy(out, m_blocks[i].data, m_blocks[i].used);
        out += m_blocks[i].used;
    }
    std::memcpy(out, m_blocks[last].data, m_capacity - m_free);
}

// A failing block stops the loop with earlier blocks already passed to the stream. The buffer is
// not emptied, so another call writes everything again.
CError* CWriteSeqBuffer::flushTo(COutputStream& stream) const
{
    const int32_t last = m_blocks.count() - 1;
    for (int32_t i = 0; i <= last; ++i)
    {
        const uint32_t used = i < last ? m_blocks[i].used : m_capacity - m_free;
        if (CError* e = stream.write(m_blocks[i].data, int32_t(used)))
            return qrvMakeError(e, kWriteSeqBufferSource, __LINE__, qrvEmptyString, qrvEmptyString);
    }
    return nullptr;
}

void CWriteSeqBuffer::reset() noexcept
{
    releaseBlocks();
    // Clears the used count that startBlock left when the first block was closed.
    m_blocks[0] = SBlock{m_first, 0, 0};
    m_capacity = kFirstBlockBytes;
    m_free = kFirstBlockBytes;
    m_writePtr = m_first;
    m_closedBytes = 0;
}

void CWriteSeqBuffer::dump() const
{
    const int32_t last = m_blocks.count() - 1;
    for (int32_t i = 0; i <= last; ++i)
    {
        const uint32_t used = i < last ? m_blocks[i].used : m_capacity - m_free;
        std::fwrite(m_blocks[i].data, 1, used, stdout);
    }
    std::fflush(stdout);
}

} // namespace qrv
