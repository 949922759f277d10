#pragma once
// An output stream that collects its bytes in memory, in blocks that never move while it grows.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"

namespace qrv
{

/// Builds messages, preset bodies and the UTF-8 form of strings. The first 1024 bytes stay inside the
/// object, so small results cost no allocation; then blocks of 2048 bytes are added (while fewer than six
/// blocks exist), then of 32768 bytes, and a write larger than that gets one block of exactly its rest.
/// The result goes out as one array (copyTo) or block by block to another stream (flushTo).
/// Owned by the writing function or object; one thread; not copyable (block 1 is inside the object).
class CWriteSeqBuffer : public CQrvMemAllocator, public COutputStream
{
public:
    static constexpr uint32_t kFirstBlockBytes = 1024;
    static constexpr uint32_t kSmallBlockBytes = 2048;
    static constexpr uint32_t kLargeBlockBytes = 32768;
    static constexpr int32_t kSmallBlockLimit = 6;

    struct SBlock
    {
        uint8_t* data;
        uint32_t used; // set when the block is closed
        uint32_t unused;
    };

    CWriteSeqBuffer() noexcept;
    ~CWriteSeqBuffer() override;
    CWriteSeqBuffer(const CWriteSeqBuffer&) = delete;
    CWriteSeqBuffer& operator=(const CWriteSeqBuffer&) = delete;

    /// Appends n bytes. Fails only when memory runs out or the total would pass 2^31 - 1 bytes; then
    /// nothing of this write is added.
    CError* write(const void* buffer, int32_t n) override;
    CError* writeUtf8(const char* text, bool terminator) override;
    CError* writeUtf8W(const uint32_t* text, bool terminator) override;

    /// Total bytes written.
    int32_t getSize() const noexcept;
    /// The array receives all bytes in order and the buffer is emptied. False (both unchanged) when the
    /// array cannot get the memory.
    bool copyTo(CArray<uint8_t>& data);
    /// Writes every block to the stream in order (the current one also when empty); the buffer is kept.
    CError* flushTo(COutputStream& stream) const;
    /// Releases blocks 2 and later and empties the buffer.
    void reset() noexcept;
    /// Copies all bytes to destination, which must hold getSize() bytes; the buffer is kept.
    void copyToMemory(void* destination) const noexcept;
    /// Writes all bytes to the standard output.
    void dump() const;

    int32_t blockCount() const noexcept { return m_blocks.count(); }
    const SBlock& block(int32_t index) const noexcept { return m_blocks[index]; }
    uint32_t currentCapacity() const noexcept { return m_capacity; }

private:
    /// Closes the current block with its used bytes and starts one of the given size.
    CError* startBlock(uint32_t capacity, int32_t line);
    template <class Char, class Encode>
    CError* writeText(const Char* text, bool terminator, uint32_t room, Encode encode);
    void releaseBlocks() noexcept;

    uint32_t m_capacity = kFirstBlockBytes;
    uint32_t m_free = kFirstBlockBytes;
    uint8_t* m_writePtr;
    CArray<SBlock> m_blocks;
    int64_t m_closedBytes = 0;
    alignas(16) uint8_t m_first[kFirstBlockBytes];
};

} // namespace qrv
