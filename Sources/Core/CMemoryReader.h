#pragma once
// Input streams over a block of memory that the user keeps alive.
#include <cstdint>

#include "Core/CPosStream.h"

namespace qrv
{

/// Reads a block of memory it does not own (a preset or bank held in memory, a data set loaded from
/// memory). Every operation checks its range before it copies or moves; a failed one leaves the
/// position unchanged. Made inline by its user over memory that outlives it; one thread at a time.
class CMemoryReader : public CPosInputStream
{
public:
    CMemoryReader() noexcept = default;
    /// A negative size counts as 0.
    CMemoryReader(const void* data, int32_t size) noexcept
        : m_data(static_cast<const uint8_t*>(data)), m_size(size < 0 ? 0 : size)
    {
    }

    CError* skip(int32_t n) override;
    CError* read(void* buffer, int32_t n) override;
    /// Copies min(n, size - position) bytes; never fails.
    CError* readPartial(void* buffer, int32_t& n) override;
    CError* getPosition(int64_t& position) override;
    /// Any position from 0 to the size (the end) is allowed.
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;
    /// readString into a text that may already hold the string: a plain ASCII string equal to it
    /// is passed over, not decoded again.
    CError* readStringKeeping(CString& text);
    /// Passes over a string equal to the text when it is plain ASCII; false, with the position
    /// unchanged, for anything else.
    bool skipStringEqualTo(const CString& text) noexcept;
    /// Passes over a string, without decoding it when it equals `likely` (which may be null).
    CError* skipString(const CString* likely);
    /// The bytes from the position on and their number, for a reader that checks a record in place.
    const uint8_t* positionData() const noexcept { return m_data + m_position; }
    int32_t bytesLeft() const noexcept { return m_size - m_position; }

protected:
    const uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_position = 0;
};

/// A memory reader over an embedded resource, whose bytes it also exposes in place so that decoders
/// work on them without copying.
class CMemoryReaderStatic : public CMemoryReader
{
public:
    using CMemoryReader::CMemoryReader;

    /// The bytes at the position; null at the end.
    const uint8_t* getDataPointer() override;
};

} // namespace qrv
