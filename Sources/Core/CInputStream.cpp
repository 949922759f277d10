/*
 * Builds the composite reads of a byte stream on one primitive, the implementation's read, which
 * delivers exactly the requested bytes or an error. Strings and byte blocks start with a 4-byte
 * count that is checked against a limit before memory is taken for the payload. String bytes pass
 * through scratch memory and the UTF-8 decoder, while fixed-length text and byte blocks are read
 * straight into their destination. After an error the stream position is not restored.
 */
#include "Core/CInputStream.h"

#include <algorithm>
#include <cstring>

#include "Core/CMemPool.h"

namespace qrv
{
namespace
{
constexpr const char* kInputStreamSource = "Core/CInputStream";
// Caps the scratch memory of one skip: 100000 bytes go as three pieces of 32768 and a last one of
// 1696.
constexpr int32_t kSkipPiece = 32768;
// readBuffer grows its array in steps from this size, so that a damaged size costs at most about twice
// the bytes that the stream really holds.
constexpr int32_t kBufferFirstStep = 1 << 20;

// Callers pass their own __LINE__, so the error names the step that failed and not this helper.
CError* inputError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kInputStreamSource, line, qrvEmptyString, qrvEmptyString);
}

/// Scratch memory of a call: inside the object up to 64 bytes, else a pool block.
class CScratch
{
public:
    // data() is null when the pool has no memory, so callers test it before reading into it.
    explicit CScratch(int32_t n)
        : m_data(n <= 64 ? m_inline : static_cast<uint8_t*>(qrvMemAlloc(uint64_t(n))))
    {
    }
    ~CScratch()
    {
        // qrvMemFree reads the byte in front of the block, so neither null nor the inline array
        // may reach it.
        if (m_data != nullptr && m_data != m_inline) qrvMemFree(m_data);
    }
    // A copy would free the same pool block twice or point into the other object's inline array.
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    uint8_t* data() noexcept { return m_data; }

private:
    alignas(16) uint8_t m_inline[64];
    uint8_t* m_data;
};

CError* outOfMemory(int32_t line, int64_t bytes)
{
    return qrvMakeError(nullptr, kInputStreamSource, line, qrvEmptyString,
                        "@qrvstr_CInputStream_OutOfMemory Unable to allocate %1 bytes.",
                        qrvStringFromInt64(bytes));
}

/// Calls sink(c) for each code point of n UTF-8 bytes until the end, a cut sequence or a zero.
template <class Sink> void decodeUtf8(const uint8_t* bytes, int32_t n, Sink&& sink)
{
    int32_t i = 0;
    while (i < n)
    {
        const uint32_t lead = bytes[i++];
        const SUtf8Lead head = qrvUtf8Lead(uint8_t(lead));
        if (head.follow < 0) continue; // stray byte
        uint32_t c = head.bits;
        const int follow = head.follow;
        if (n - i < follow) return;
        // Each following byte adds its low six bits: head bits 3 and a byte A9 give (3 << 6) |
        // 0x29 = 0xE9.
        for (int k = 0; k < follow; ++k)
            c = (c << 6) | (bytes[i++] & 0x3F);
        if (c == 0) return;
        sink(c);
    }
}
} // namespace

bool qrvStringFromUtf8Bytes(CString& text, const uint8_t* bytes, int32_t n)
{
    text = CString();
    // Names and keys are plain ASCII: each byte is its own character, up to a zero.
    const int32_t plain = qrvPlainAsciiRun(bytes, n);
    // The length test comes first, so bytes[n] is not read when the whole input is plain.
    if (plain == n || bytes[plain] == 0)
    {
        if (plain == 0) return true;
        if (!qrvStringReserve(text, plain, false))
        {
            text = CString();
            return false;
        }
        std::memcpy(text.data8(), bytes, size_t(plain));
        return true;
    }
    int32_t count = 0;
    uint32_t widest = 0;
    // This pass only measures; the second decodes the same bytes by the same rules, so it writes
    // exactly count characters.
    decodeUtf8(bytes, n,
               [&](uint32_t c)
               {
                   ++count;
                   widest = std::max(widest, c);
               });
    if (count == 0) return true;
    // An 8-bit character holds code points up to 255; a single larger one, such as 8364, makes the
    // whole text 32-bit.
    if (widest > 255 && !qrvStringWiden(text, 0)) return false;
    if (!qrvStringReserve(text, count, false))
    {
        text = CString();
        return false;
    }
    int32_t i = 0;
    if (text.isWide())
    {
        uint32_t* out = text.data32();
        decodeUtf8(bytes, n, [&](uint32_t c) { out[i++] = c; });
    }
    else
    {
        char* out = text.data8();
        decodeUtf8(bytes, n, [&](uint32_t c) { out[i++] = char(c); });
    }
    return true;
}

const uint8_t* CInputStream::getDataPointer()
{
    return nullptr;
}

CError* CInputStream::skip(int32_t n)
{
    if (n < 1) return nullptr;
    const int32_t piece = std::min(n, kSkipPiece);
    CScratch scratch(piece);
    if (scratch.data() == nullptr) return outOfMemory(__LINE__, piece);
    for (int32_t rest = n; rest > 0;)
    {
        const int32_t count = std::min(rest, piece);
        if (CError* e = read(scratch.data(), count)) return inputError(e, __LINE__);
        rest -= count;
    }
    return nullptr;
}

CError* CInputStream::readPartial(void* buffer, int32_t& n)
{
    // n stays as passed, because read delivers all n bytes or fails; a stream that can return
    // fewer has to override this.
    return read(buffer, n);
}

CError* CInputStream::readString(CString& text)
{
    text = CString();
    int32_t length = 0;
    if (CError* e = read(&length, 4)) return inputError(e, __LINE__);
    if (length > kStreamMaxStringBytes)
    {
        return qrvMakeError(nullptr, kInputStreamSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputStream_readString_StringDataTooLong String length %1 too long in "
                            "readString().",
                            qrvStringFromInt(length));
    }
    // A zero or negative count is an empty string, not an error.
    if (length <= 0) return nullptr;
    CScratch scratch(length);
    if (scratch.data() == nullptr) return outOfMemory(__LINE__, length);
    if (CError* e = read(scratch.data(), length)) return inputError(e, __LINE__);
    if (!qrvStringFromUtf8Bytes(text, scratch.data(), length)) return outOfMemory(__LINE__, length);
    return nullptr;
}

CError* CInputStream::readStringFixed(int32_t n, CString& text)
{
    text = CString();
    if (n <= 0) return nullptr;
    if (!qrvStringReserve(text, n, false)) return outOfMemory(__LINE__, n);
    if (CError* e = read(text.data8(), n))
    {
        text = CString();
        return inputError(e, __LINE__);
    }
    const auto* end = static_cast<const char*>(std::memchr(text.data8(), 0, size_t(n)));
    // Shortens the text only; the stream has moved past all n bytes, so the next field starts at
    // its place.
    if (end != nullptr) qrvStringReserve(text, int32_t(end - text.data8()), true);
    return nullptr;
}

CError* CInputStream::readBuffer(CArray<uint8_t>& data)
{
    uint32_t size = 0;
    if (CError* e = read(&size, 4)) return inputError(e, __LINE__);
    // Emptied only after the size has arrived: a failed size read leaves the caller's array as it
    // was.
    data = CArray<uint8_t>();
    if (size > kStreamMaxBufferBytes)
    {
        return qrvMakeError(nullptr, kInputStreamSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputStream_readBuffer_BufferTooLong Buffer size %1 too long in "
                            "readBuffer().",
                            qrvStringFromInt64(size));
    }
    const int32_t total = int32_t(size);
    int32_t done = 0;
    // A block of 5 MiB grows to 1, 2, 4 and then 5 MiB, each step filled before the next is
    // allocated. After a failed read the array already has the step's full length, so its count
    // does not tell how much arrived.
    while (done < total)
    {
        const int32_t next = done == 0 ? std::min(total, kBufferFirstStep)
                                       : int32_t(std::min<int64_t>(total, int64_t(done) * 2));
        if (!data.storage().resize(next) || !data.setCount(next)) return outOfMemory(__LINE__, next);
        // The data read's own error goes back unchanged, as the stream's end-of-data report.
        if (CError* e = read(data.data() + done, next - done)) return e;
        done = next;
    }
    return nullptr;
}

} // namespace qrv
