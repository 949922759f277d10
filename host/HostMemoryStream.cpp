/*
 * Serves reads and writes from a byte vector through one shared position, which seek moves. A
 * transfer shorter than asked still moves the position by what was done and answers kResultFalse.
 * The optional write limit counts down as bytes are accepted, which lets a caller meet a full
 * device at a chosen byte.
 */
#include "host/HostMemoryStream.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace qrv::host
{

tresult PLUGIN_API CHostMemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IBStream::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API CHostMemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead != nullptr) *numBytesRead = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) return kInvalidArgument;
    // seek may leave the position past the end, hence the floor of 0. With 10 bytes, position 8
    // and a request for 4, n is 2 and the answer is kResultFalse.
    const int64_t left = std::max<int64_t>(0, int64_t(m_bytes.size()) - m_pos);
    const auto n = int32(std::min<int64_t>(left, numBytes));
    if (n > 0) std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
    m_pos += n;
    if (numBytesRead != nullptr) *numBytesRead = n;
    return n == numBytes ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CHostMemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten != nullptr) *numBytesWritten = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) return kInvalidArgument;
    int32 n = numBytes;
    if (m_writeLimit >= 0)
    {
        // With a limit of 10, a write of 8 leaves 2, and a second write of 8 stores 2. When
        // refusing, that second write returns before storing or counting anything, so a later
        // write of 2 still fits.
        n = int32(std::min<int64_t>(m_writeLimit, numBytes));
        if (n < numBytes && m_refuse) return kResultFalse;
        m_writeLimit -= n;
    }
    // Writing past the end fills the gap with zeros: size 4, position 6 and 2 bytes give size 8.
    if (m_pos + n > int64_t(m_bytes.size())) m_bytes.resize(size_t(m_pos + n));
    if (n > 0) std::memcpy(m_bytes.data() + m_pos, buffer, size_t(n));
    m_pos += n;
    if (numBytesWritten != nullptr) *numBytesWritten = n;
    return n == numBytes ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CHostMemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64_t target = pos;
    if (mode == kIBSeekCur)
        target = m_pos + pos;
    else if (mode == kIBSeekEnd)
        target = int64_t(m_bytes.size()) + pos;
    else if (mode != kIBSeekSet)
        return kInvalidArgument;
    // A negative target leaves both the position and *result unchanged; a target past the end is
    // accepted.
    if (target < 0) return kResultFalse;
    m_pos = target;
    if (result != nullptr) *result = m_pos;
    return kResultOk;
}

tresult PLUGIN_API CHostMemoryStream::tell(int64* pos)
{
    if (pos == nullptr) return kInvalidArgument;
    *pos = m_pos;
    return kResultOk;
}

} // namespace qrv::host
