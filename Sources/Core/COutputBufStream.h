#pragma once
// A buffered output stream: turns many small writes into writes of 32768 bytes to a target stream.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/COutputStream.h"

namespace qrv
{

/// Collects small writes (a data set written field by field) and passes them to its target in pieces of
/// the buffer's size; a write at least as large as the buffer goes straight through. Use: open, writes,
/// flush; then it may be opened again. The target is not owned and must live until the last flush; the
/// destructor flushes and logs a failure of that flush. One thread at a time.
class COutputBufStream : public COutputStream
{
public:
    static constexpr int32_t kBufferBytes = 32768;

    COutputBufStream() noexcept = default;
    ~COutputBufStream() override;
    COutputBufStream(const COutputBufStream&) = delete;
    COutputBufStream& operator=(const COutputBufStream&) = delete;

    /// Starts buffering for target; refused while unflushed bytes remain.
    CError* open(COutputStream& target);
    CError* write(const void* buffer, int32_t n) override;
    CError* writeUtf8(const char* text, bool terminator) override;
    CError* writeUtf8W(const uint32_t* text, bool terminator) override;
    /// Writes the buffered bytes to the target.
    CError* flush();

    int32_t fill() const noexcept { return m_fill; }
    int32_t capacity() const noexcept { return m_buffer.capacity(); }

private:
    template <class Char, class Encode>
    CError* writeText(const Char* text, bool terminator, int32_t room, Encode encode);

    COutputStream* m_target = nullptr;
    CSmallArray<uint8_t> m_buffer;
    int32_t m_fill = 0;
};

} // namespace qrv
