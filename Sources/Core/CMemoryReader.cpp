/*
 * Moves a 32-bit position over a block of memory that belongs to the caller and copies bytes out
 * from there. skip, read and setPosition check the new position in 64 bits before anything
 * changes, then store it back in 32; a refused call returns an error built with the numbers
 * involved. The string functions first compare the bytes in place with a text the caller expects,
 * and turn to readString when they differ.
 */
#include "Core/CMemoryReader.h"

#include <cstring>

namespace qrv
{
namespace
{
constexpr const char* kMemoryReaderSource = "Core/CMemoryReader";

CError* rangeError(int32_t line, const char* message, int64_t position, int64_t count, int64_t size)
{
    return qrvMakeError(nullptr, kMemoryReaderSource, line, qrvEmptyString, message,
                        qrvStringFromInt64(position), qrvStringFromInt64(count), qrvStringFromInt64(size));
}
} // namespace

CError* CMemoryReader::skip(int32_t n)
{
    // Added in 64 bits: position 10 plus a count of 2147483647 would overflow an int32 and pass
    // the test as a negative number. A negative n moves back, at most to 0.
    const int64_t target = int64_t(m_position) + n;
    if (target > m_size || target < 0)
    {
        return rangeError(
            __LINE__,
            "@qrvstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping (pos %1, "
            "count %2, size %3).",
            m_position, n, m_size);
    }
    m_position = int32_t(target);
    return nullptr;
}

CError* CMemoryReader::readStringKeeping(CString& text)
{
    if (skipStringEqualTo(text)) return nullptr;
    return readString(text);
}

CError* CMemoryReader::skipString(const CString* likely)
{
    if (likely != nullptr && skipStringEqualTo(*likely)) return nullptr;
    CString text;
    return readString(text);
}

bool CMemoryReader::skipStringEqualTo(const CString& text) noexcept
{
    // The string's form: a 32-bit length, then the bytes. Only a plain ASCII string is its own
    // decoded form, so only such a string is taken as equal to the text.
    const int32_t left = m_size - m_position;
    // Stays -1 when fewer than 4 bytes are left, so the next test refuses it.
    int32_t length = -1;
    if (left >= 4) std::memcpy(&length, m_data + m_position, 4);
    // A length above 0 proves that the 4 length bytes were there, so left - 4 cannot be negative:
    // with 10 bytes left the longest string is 6. An empty string is refused too and goes through
    // readString.
    if (length <= 0 || length != text.length() || text.isWide() || length > left - 4) return false;
    const uint8_t* bytes = m_data + m_position + 4;
    if (std::memcmp(bytes, text.data8(), size_t(length)) != 0 || qrvPlainAsciiRun(bytes, length) != length)
        return false;
    m_position += 4 + length;
    return true;
}

CError* CMemoryReader::read(void* buffer, int32_t n)
{
    if (n < 0 || int64_t(m_position) + n > m_size)
    {
        return rangeError(
            __LINE__,
            "@qrvstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, "
            "count %2, size %3).",
            m_position, n, m_size);
    }
    // Counts and ids come 4 bytes at a time, single values 8: those copies stay inline.
    const uint8_t* from = m_data + m_position;
    if (n == 4)
        std::memcpy(buffer, from, 4);
    else if (n == 8)
        std::memcpy(buffer, from, 8);
    else if (n > 0)
        std::memcpy(buffer, from, size_t(n));
    m_position += n;
    return nullptr;
}

CError* CMemoryReader::readPartial(void* buffer, int32_t& n)
{
    const int32_t left = m_size - m_position;
    // The count is also the result: 100 asked for with 30 left becomes 30, and a negative count
    // becomes 0.
    n = n < 0 ? 0 : (n > left ? left : n);
    if (n > 0) std::memcpy(buffer, m_data + m_position, size_t(n));
    m_position += n;
    return nullptr;
}

CError* CMemoryReader::getPosition(int64_t& position)
{
    position = m_position;
    return nullptr;
}

CError* CMemoryReader::setPosition(int64_t position)
{
    if (position > m_size || position < 0)
    {
        return qrvMakeError(
            nullptr, kMemoryReaderSource, __LINE__, qrvEmptyString,
            "@qrvstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos "
            "%1, size %2).",
            qrvStringFromInt64(position), qrvStringFromInt(m_size));
    }
    m_position = int32_t(position);
    return nullptr;
}

CError* CMemoryReader::getSize(int64_t& size)
{
    size = m_size;
    return nullptr;
}

const uint8_t* CMemoryReaderStatic::getDataPointer()
{
    return m_position < m_size ? m_data + m_position : nullptr;
}

} // namespace qrv
