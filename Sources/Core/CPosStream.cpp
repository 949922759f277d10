/*
 * Narrows a stream's 64-bit position and size to 32-bit results. Each wrapper calls the virtual
 * getter and hands its error and value to one shared range check.
 */
#include "Core/CPosStream.h"

namespace qrv
{
namespace
{
constexpr const char* kPosStreamSource = "Core/CPosStream";

CError* narrow(CError* inner, int64_t value, int32_t& out, const char* message, int32_t line)
{
    // The getter's error comes first, because the value means nothing after a failure.
    if (inner != nullptr) return qrvMakeError(inner, kPosStreamSource, line, qrvEmptyString, qrvEmptyString);
    // 2147483647 still passes; 2147483648 and negative values fail and leave out as the caller had
    // it.
    if (value < 0 || value > INT32_MAX)
        return qrvMakeError(nullptr, kPosStreamSource, line, qrvEmptyString, message);
    out = int32_t(value);
    return nullptr;
}
} // namespace

CError* CPosStream::getPositionInt(int32_t& position)
{
    int64_t value = 0;
    CError* e = getPosition(value);
    return narrow(
        e, value, position,
        "@qrvstr_CPosStream_getPositionInt_Greater2GB The size of the stream is above allowed 2 GB.",
        __LINE__);
}

CError* CPosStream::getSizeInt(int32_t& size)
{
    int64_t value = 0;
    CError* e = getSize(value);
    return narrow(e, value, size,
                  "@qrvstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 GB.",
                  __LINE__);
}

} // namespace qrv
