#pragma once
// Streams with a position and a size, and the input and output streams that have them.
#include <cstdint>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qrv
{

/// Position and size of a stream (signed 64-bit). A virtual base, so that a file class shares one
/// CPosStream between its stream side and its file side. One thread at a time.
class CPosStream
{
public:
    virtual ~CPosStream() = default;

    virtual CError* getPosition(int64_t& position) = 0;
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t& size) = 0;

    /// The position as a signed 32-bit number; fails from 2^31 on.
    CError* getPositionInt(int32_t& position);
    /// The size as a signed 32-bit number; fails from 2^31 on.
    CError* getSizeInt(int32_t& size);
};

/// An input stream with a position and a size.
class CPosInputStream : public CInputStream, public virtual CPosStream
{
public:
    CPosInputStream* positioned() noexcept final { return this; }
};

/// An output stream with a position and a size.
class CPosOutputStream : public COutputStream, public virtual CPosStream
{
};

} // namespace qrv
