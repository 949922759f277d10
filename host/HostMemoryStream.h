#pragma once
// A host byte stream in memory, which can also behave like a failing device: a write limit after
// which writes are short or refused.
#include <cstdint>
#include <vector>

#include "host/HostUnknown.h"
#include "pluginterfaces/base/ibstream.h"

namespace qrv::host
{

/// Main thread only.
class CHostMemoryStream : public Steinberg::IBStream
{
public:
    CHostMemoryStream() = default;
    explicit CHostMemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    virtual ~CHostMemoryStream() = default;

    /// At most `bytes` more bytes are taken; the write that crosses it is short, later ones take
    /// nothing. refuse: the crossing write answers kResultFalse instead of reporting a short count.
    void limitWrites(int64_t bytes, bool refuse)
    {
        m_writeLimit = bytes;
        m_refuse = refuse;
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    int64_t position() const { return m_pos; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    QRV_HOST_REFCOUNT

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode,
                                       Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_pos = 0;
    int64_t m_writeLimit = -1;
    bool m_refuse = false;
};

} // namespace qrv::host
