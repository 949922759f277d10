/*
 * Moves bytes between zlib and another stream through one buffer per object, inflating on the
 * input side and deflating on the output side. The pointer to the other stream doubles as the open
 * flag: open sets it, close clears it before ending zlib, and reading or writing without it is an
 * error. The zlib state keeps its place between calls, so input not yet used waits in the buffer
 * for the next read. Deflated bytes reach the target when the buffer fills or at close, so the
 * output is complete only after a successful close.
 */
#include "Core/CZipStream.h"

#include <cstring>

#include "Core/CLog.h"

namespace qrv
{
namespace
{
constexpr const char* kZipInputSource = "Core/CInputZipStream";
constexpr const char* kZipOutputSource = "Core/COutputZipStream";

CError* zipError(CError* inner, const char* source, int32_t line)
{
    return qrvMakeError(inner, source, line, qrvEmptyString, qrvEmptyString);
}

CError* zlibError(const char* source, int32_t line, const char* message, int code, const z_stream& zip)
{
    return qrvMakeError(nullptr, source, line, qrvEmptyString, message, qrvStringFromInt(code),
                        CString(zip.msg != nullptr ? zip.msg : ""));
}

// The constructors cannot return an error, so a failed buffer allocation is reported by open.
CError* noBuffer(const char* source, int32_t line)
{
    return qrvMakeError(nullptr, source, line, qrvEmptyString,
                        "@qrvstr_CZipStream_OutOfMemory Unable to allocate %1 bytes.",
                        qrvStringFromInt(kZipBufferBytes));
}
} // namespace

CZipStream::CZipStream() noexcept
{
    resetState();
}

void CZipStream::resetState() noexcept
{
    // Wiping the struct also wipes zlib's pointer to its internal state, so a running stream must
    // be ended first; both open methods call close before this. The hooks must stand before
    // inflateInit or deflateInit2, which allocate through them.
    std::memset(&m_zip, 0, sizeof m_zip);
    m_zip.zalloc = qrvPoolAllocArray;
    m_zip.zfree = qrvPoolFreeArray;
    m_zip.opaque = nullptr;
}

// ---- input ----

CInputZipStream::CInputZipStream() noexcept
    : m_buffer(static_cast<uint8_t*>(qrvMemAllocLarge(uint64_t(kZipBufferBytes))))
{
}

CInputZipStream::~CInputZipStream()
{
    if (CError* e = close()) qrvLogAndFreeError(e);
    if (m_buffer != nullptr) qrvMemFree(m_buffer);
}

// Replaces the whole buffer, so it is called only when avail_in is 0. The count goes in as the
// room and comes back as the bytes read; read and checkEnd take 0 as the end of the source.
CError* CInputZipStream::fill()
{
    int32_t got = m_capacity;
    if (CError* e = m_source->readPartial(m_buffer, got)) return zipError(e, kZipInputSource, __LINE__);
    m_zip.next_in = m_buffer;
    // A negative count must not reach the unsigned field: -1 would become 4294967295 bytes of
    // input.
    m_zip.avail_in = uInt(got < 0 ? 0 : got);
    return nullptr;
}

CError* CInputZipStream::open(CInputStream* source)
{
    if (CError* e = close()) return zipError(e, kZipInputSource, __LINE__);
    if (m_buffer == nullptr) return noBuffer(kZipInputSource, __LINE__);
    if (source == nullptr)
    {
        return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputZipStream_read_NoStream Input stream not specified.");
    }
    resetState();
    m_ended = false;
    m_source = source;
    if (CError* e = fill())
    {
        // inflateInit has not run yet, so the object must not look open: close would call
        // inflateEnd on a state that does not exist.
        m_source = nullptr;
        return zipError(e, kZipInputSource, __LINE__);
    }
    const int r = inflateInit(&m_zip);
    if (r != Z_OK)
    {
        // Not open: there is no state for close to end.
        m_source = nullptr;
        return zlibError(kZipInputSource, __LINE__,
                         "@qrvstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).", r,
                         m_zip);
    }
    return nullptr;
}

CError* CInputZipStream::read(void* buffer, int32_t n)
{
    if (m_source == nullptr)
    {
        return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputZipStream_read_NoStream Input stream not specified.");
    }
    if (n <= 0) return nullptr;
    m_zip.next_out = static_cast<Bytef*>(buffer);
    m_zip.avail_out = uInt(n);
    while (m_zip.avail_out > 0)
    {
        // Tested only while bytes are still wanted. With 100 bytes left, a read of 100 succeeds
        // even if the same inflate call meets the end; a read of 101 stores 100 and then fails
        // here.
        if (m_ended)
        {
            return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CInputZipStream_read_EOF Premature end of file.");
        }
        if (m_zip.avail_in == 0)
        {
            if (CError* e = fill()) return zipError(e, kZipInputSource, __LINE__);
            if (m_zip.avail_in == 0)
            {
                return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                                    "@qrvstr_CInputZipStream_read_EOF Premature end of file.");
            }
        }
        // Input and room are both above zero here, so inflate can get on and Z_BUF_ERROR is not
        // expected. Z_NEED_DICT counts as an error too, as no preset dictionary is supplied.
        const int r = inflate(&m_zip, Z_SYNC_FLUSH);
        if (r == Z_STREAM_END)
        {
            m_ended = true;
            continue;
        }
        if (r != Z_OK)
        {
            return zlibError(kZipInputSource, __LINE__,
                             "@qrvstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", r, m_zip);
        }
    }
    return nullptr;
}

CError* CInputZipStream::checkEnd()
{
    if (m_source == nullptr)
    {
        return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CInputZipStream_read_NoStream Input stream not specified.");
    }
    // One byte of room: the stream must end (trailer read and checked) without producing it.
    uint8_t extra = 0;
    // A read may return before inflate has taken in the trailer, so its success does not prove the
    // check value. If a read has met the end already, the loop is skipped. Source bytes behind the
    // zlib stream are not looked at.
    while (!m_ended)
    {
        m_zip.next_out = &extra;
        m_zip.avail_out = 1;
        if (m_zip.avail_in == 0)
        {
            if (CError* e = fill()) return zipError(e, kZipInputSource, __LINE__);
            if (m_zip.avail_in == 0)
            {
                return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                                    "@qrvstr_CInputZipStream_read_EOF Premature end of file.");
            }
        }
        const int r = inflate(&m_zip, Z_SYNC_FLUSH);
        // Looked at before the return code: when one data byte was left unread, a single call can
        // deliver it and still return Z_STREAM_END, which must count as extra data.
        if (m_zip.avail_out == 0)
        {
            return qrvMakeError(nullptr, kZipInputSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CInputZipStream_checkEnd_ExtraData The zlib stream holds more data "
                                "than was read.");
        }
        if (r == Z_STREAM_END)
        {
            m_ended = true;
        }
        else if (r != Z_OK)
        {
            return zlibError(kZipInputSource, __LINE__,
                             "@qrvstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", r, m_zip);
        }
    }
    return nullptr;
}

CError* CInputZipStream::close()
{
    if (m_source == nullptr) return nullptr;
    // Cleared first, so that a failed inflateEnd is not repeated by the destructor. Closing in
    // mid-stream is no error; checkEnd is the test for completeness.
    m_source = nullptr;
    const int r = inflateEnd(&m_zip);
    if (r != Z_OK)
    {
        return zlibError(kZipInputSource, __LINE__,
                         "@qrvstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).", r, m_zip);
    }
    return nullptr;
}

// ---- output ----

COutputZipStream::COutputZipStream() noexcept
    : m_buffer(static_cast<uint8_t*>(qrvMemAllocLarge(uint64_t(kZipBufferBytes))))
{
}

COutputZipStream::~COutputZipStream()
{
    if (CError* e = close()) qrvLogAndFreeError(e);
    if (m_buffer != nullptr) qrvMemFree(m_buffer);
}

CError* COutputZipStream::open(COutputStream* target, int32_t level)
{
    if (CError* e = close()) return zipError(e, kZipOutputSource, __LINE__);
    if (m_buffer == nullptr) return noBuffer(kZipOutputSource, __LINE__);
    if (target == nullptr)
    {
        return qrvMakeError(nullptr, kZipOutputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_COutputZipStream_write_NoStream Output stream not specified.");
    }
    resetState();
    // A positive window size asks for the zlib header and trailer that inflateInit expects on the
    // input side.
    const int r = deflateInit2(&m_zip, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK)
    {
        return zlibError(kZipOutputSource, __LINE__,
                         "@qrvstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).", r,
                         m_zip);
    }
    // Set only after the initialisation worked, so close and discard never end a state that was
    // not made.
    m_target = target;
    m_zip.next_in = nullptr;
    m_zip.avail_in = 0;
    m_zip.next_out = m_buffer;
    m_zip.avail_out = uInt(m_capacity);
    return nullptr;
}

CError* COutputZipStream::write(const void* buffer, int32_t n)
{
    if (m_target == nullptr)
    {
        return qrvMakeError(nullptr, kZipOutputSource, __LINE__, qrvEmptyString,
                            "@qrvstr_COutputZipStream_write_NoStream Output stream not specified.");
    }
    if (n <= 0) return nullptr;
    m_zip.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    m_zip.avail_in = uInt(n);
    while (m_zip.avail_in > 0)
    {
        const int r = deflate(&m_zip, Z_NO_FLUSH);
        if (r != Z_OK)
        {
            return zlibError(kZipOutputSource, __LINE__,
                             "@qrvstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).", r, m_zip);
        }
        // Emptied as soon as it is full, since deflate returns Z_BUF_ERROR when called without
        // room; the next write and close therefore start with room. 70000 deflated bytes make two
        // full writes, here or in close, and a last one of 4464.
        if (m_zip.avail_out == 0)
        {
            if (CError* e = m_target->write(m_buffer, m_capacity))
                return zipError(e, kZipOutputSource, __LINE__);
            m_zip.next_out = m_buffer;
            m_zip.avail_out = uInt(m_capacity);
        }
    }
    return nullptr;
}

CError* COutputZipStream::close()
{
    if (m_target == nullptr) return nullptr;
    // Kept locally because the member is cleared first: after a failure, neither a second close
    // nor the destructor tries to finish again.
    COutputStream* target = m_target;
    m_target = nullptr;

    CError* error = nullptr;
    for (;;)
    {
        // Z_FINISH must be repeated until Z_STREAM_END; Z_OK means that the buffer was too small
        // for the rest. A stream opened and never written to still becomes a valid empty zlib
        // stream.
        const int r = deflate(&m_zip, Z_FINISH);
        if (r == Z_STREAM_END)
        {
            const int32_t filled = m_capacity - int32_t(m_zip.avail_out);
            if (filled > 0)
            {
                if (CError* e = target->write(m_buffer, filled))
                    error = zipError(e, kZipOutputSource, __LINE__);
            }
            break;
        }
        if (r != Z_OK)
        {
            error = zlibError(kZipOutputSource, __LINE__,
                              "@qrvstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).", r, m_zip);
            break;
        }
        if (m_zip.avail_out == 0)
        {
            if (CError* e = target->write(m_buffer, m_capacity))
            {
                error = zipError(e, kZipOutputSource, __LINE__);
                break;
            }
            m_zip.next_out = m_buffer;
            m_zip.avail_out = uInt(m_capacity);
        }
    }
    // The compressor's state is released in every case; a failed finish keeps its own error.
    const int r = deflateEnd(&m_zip);
    if (error != nullptr) return error;
    if (r != Z_OK)
    {
        return zlibError(kZipOutputSource, __LINE__,
                         "@qrvstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).", r,
                         m_zip);
    }
    return nullptr;
}

void COutputZipStream::discard() noexcept
{
    if (m_target == nullptr) return;
    m_target = nullptr;
    // The result is dropped: Z_DATA_ERROR is normal when pending output is thrown away.
    deflateEnd(&m_zip);
}

} // namespace qrv
