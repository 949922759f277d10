#pragma once
// The host's byte stream presented as the framework's input and output streams, for the state calls.
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "pluginterfaces/base/ibstream.h"

namespace qrv
{

/// Reads from the host's stream (not owned, no reference taken); lives for one setState call on the
/// host's main thread. A read the host cannot fill completely is an error record.
class CInputStreamVST : public CInputStream
{
public:
    explicit CInputStreamVST(Steinberg::IBStream* stream) : m_stream(stream) {}

    CError* read(void* buffer, int32_t n) override;
    CError* readPartial(void* buffer, int32_t& n) override;

private:
    Steinberg::IBStream* m_stream;
};

/// Writes to the host's stream (not owned); lives for one getState call on the host's main thread. A
/// write the host refuses or takes only in part is an error record.
class COutputStreamVST : public COutputStream
{
public:
    explicit COutputStreamVST(Steinberg::IBStream* stream) : m_stream(stream) {}

    CError* write(const void* buffer, int32_t n) override;

private:
    Steinberg::IBStream* m_stream;
};

} // namespace qrv
