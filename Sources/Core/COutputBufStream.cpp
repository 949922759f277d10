/*
 * Gathers raw bytes and encoded text in one block and hands the block to the target when the next
 * piece no longer fits. Raw writes, text writes and flush share the same fill count, so bytes
 * reach the target in call order. A successful open must come before the first write, and the tail
 * arrives only with a flush, called or run by the destructor.
 */
#include "Core/COutputBufStream.h"

#include <cstring>

namespace qrv
{
namespace
{
constexpr const char* kOutputBufStreamSource = "Core/COutputBufStream";

CError* bufferError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kOutputBufStreamSource, line, qrvEmptyString, qrvEmptyString);
}

CError* noStream(int32_t line)
{
    return qrvMakeError(nullptr, kOutputBufStreamSource, line, qrvEmptyString,
                        "@qrvstr_COutputBufStream_write_NoStream Output stream not specified.");
}
} // namespace

COutputBufStream::~COutputBufStream()
{
    if (CError* e = flush()) qrvLogAndFreeError(e);
}

CError* COutputBufStream::open(COutputStream& target)
{
    // The held bytes belong to the earlier target; switching now would send them to the new one.
    if (m_fill >= 1)
    {
        return qrvMakeError(
            nullptr, kOutputBufStreamSource, __LINE__, qrvEmptyString,
            "@qrvstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not "
            "flushed.");
    }
    if (m_buffer.capacity() < kBufferBytes && !m_buffer.resize(kBufferBytes))
    {
        return qrvMakeError(nullptr, kOutputBufStreamSource, __LINE__, qrvEmptyString,
                            "@qrvstr_COutputBufStream_open_OutOfMemory Unable to allocate %1 bytes.",
                            qrvStringFromInt(kBufferBytes));
    }
    m_target = &target;
    return nullptr;
}

CError* COutputBufStream::write(const void* buffer, int32_t n)
{
    if (n <= 0) return nullptr;
    if (m_target == nullptr) return noStream(__LINE__);
    const auto* src = static_cast<const uint8_t*>(buffer);
    const int32_t capacity = m_buffer.capacity();
    const int32_t room = capacity - m_fill;
    // An exact fit only fills the block; it goes out with the next write or flush.
    if (n <= room)
    {
        std::memcpy(m_buffer.data() + m_fill, src, size_t(n));
        m_fill += n;
        return nullptr;
    }
    // With 30000 of 32768 bytes held, a write of 5000 copies 2768, sends the full block and keeps
    // the other 2232.
    std::memcpy(m_buffer.data() + m_fill, src, size_t(room));
    // Cleared before the call, so a failed write drops the held bytes and the destructor does not
    // send them again.
    m_fill = 0;
    if (CError* e = m_target->write(m_buffer.data(), capacity)) return bufferError(e, __LINE__);
    const int32_t rest = n - room;
    if (rest >= capacity)
    {
        if (CError* e = m_target->write(src + room, rest)) return bufferError(e, __LINE__);
        return nullptr;
    }
    std::memcpy(m_buffer.data(), src + room, size_t(rest));
    m_fill = rest;
    return nullptr;
}

template <class Char, class Encode>
CError* COutputBufStream::writeText(const Char* text, bool terminator, int32_t room, Encode encode)
{
    if (m_target == nullptr) return noStream(__LINE__);
    const int32_t capacity = m_buffer.capacity();
    // Every character, the terminator included, finds `room` bytes free, so no sequence is split.
    auto ensureRoom = [&]() -> CError*
    {
        // Wide text asks for 4 free bytes: at a fill of 32765 only 3 are left, so 32765 bytes go
        // out, a piece shorter than the block.
        if (capacity - m_fill >= room) return nullptr;
        const int32_t held = m_fill;
        m_fill = 0;
        if (CError* e = m_target->write(m_buffer.data(), held)) return bufferError(e, __LINE__);
        return nullptr;
    };
    if (text != nullptr)
    {
        for (const Char* p = text; *p != 0; ++p)
        {
            if (CError* e = ensureRoom()) return e;
            m_fill += encode(*p, m_buffer.data() + m_fill);
        }
    }
    if (terminator)
    {
        if (CError* e = ensureRoom()) return e;
        m_buffer.data()[m_fill++] = 0;
    }
    return nullptr;
}

CError* COutputBufStream::writeUtf8(const char* text, bool terminator)
{
    // An 8-bit character takes at most two bytes in UTF-8.
    return writeText(reinterpret_cast<const uint8_t*>(text), terminator, 2,
                     [](uint8_t c, uint8_t* out) { return qrvUtf8Put8(c, out); });
}

CError* COutputBufStream::writeUtf8W(const uint32_t* text, bool terminator)
{
    return writeText(text, terminator, 4, [](uint32_t c, uint8_t* out) { return qrvUtf8Put32(c, out); });
}

CError* COutputBufStream::flush()
{
    // Held bytes imply a target, since both write paths check for one before filling, so it is not
    // checked again here.
    if (m_fill < 1) return nullptr;
    const int32_t held = m_fill;
    m_fill = 0;
    if (CError* e = m_target->write(m_buffer.data(), held)) return bufferError(e, __LINE__);
    return nullptr;
}

} // namespace qrv
