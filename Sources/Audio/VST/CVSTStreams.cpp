/*
 * Adapts the host's byte stream to the framework's stream calls, passing each request straight on
 * without buffering. Reads and writes of an exact length turn a short count into an error record,
 * while the partial read hands the count back. A null stream counts as a refused call, so it
 * surfaces as an error once bytes are asked for.
 */
#include "Audio/VST/CVSTStreams.h"

#include "Core/CError.h"

using namespace Steinberg;

namespace qrv
{

CError* CInputStreamVST::read(void* buffer, int32_t n)
{
    if (n <= 0) return nullptr;
    int32 got = 0;
    const tresult result = m_stream != nullptr ? m_stream->read(buffer, n, &got) : kInvalidArgument;
    // The host may report success with a short count, so both are checked: asking for 8 and
    // getting 5 is an error naming both numbers, while a refused call reports 0 read.
    if (result != kResultOk || got != n)
        return QRV_ERROR(nullptr, CString("CInputStreamVST::read"),
                         CString("@qrvstr_CInputStreamVST_read_Short Unable to read %1 bytes from the host's "
                                 "stream (%2 read)."),
                         qrvStringFromInt(n), qrvStringFromInt(result == kResultOk ? got : 0));
    return nullptr;
}

CError* CInputStreamVST::readPartial(void* buffer, int32_t& n)
{
    if (n <= 0)
    {
        n = 0;
        return nullptr;
    }
    int32 got = 0;
    const tresult result = m_stream != nullptr ? m_stream->read(buffer, n, &got) : kInvalidArgument;
    // The end of the stream is a short count, not a failure; a refused read is.
    if (result != kResultOk && got <= 0 && result != kResultFalse)
        return QRV_ERROR(nullptr, CString("CInputStreamVST::readPartial"),
                         CString("@qrvstr_CInputStreamVST_readPartial_Failed Unable to read from the host's "
                                 "stream."));
    // Clamped to 0..n, so the caller never sees a count beyond the buffer it offered.
    n = got < 0 ? 0 : (got > n ? n : got);
    return nullptr;
}

CError* COutputStreamVST::write(const void* buffer, int32_t n)
{
    if (n <= 0) return nullptr;
    int32 put = 0;
    const tresult result =
        m_stream != nullptr ? m_stream->write(const_cast<void*>(buffer), n, &put) : kInvalidArgument;
    if (result != kResultOk || put != n)
        return QRV_ERROR(
            nullptr, CString("COutputStreamVST::write"),
            CString("@qrvstr_COutputStreamVST_write_Short Unable to write %1 bytes to the host's "
                    "stream (%2 written)."),
            qrvStringFromInt(n), qrvStringFromInt(result == kResultOk ? put : 0));
    return nullptr;
}

} // namespace qrv
