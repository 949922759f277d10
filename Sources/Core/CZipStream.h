#pragma once
// zlib between a byte stream and its user: the output zip stream deflates into a target stream, the
// input zip stream inflates from a source stream (zlib-wrapped streams, 15 window bits).
#include <cstdint>
#include <zlib.h>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"

namespace qrv
{

/// Size of the buffer that each zip stream keeps between zlib and the other stream.
constexpr int32_t kZipBufferBytes = 32768;

/// The zlib stream state, with zlib's allocations going to the memory pools.
class CZipStream : public CQrvMemAllocator
{
public:
    CZipStream(const CZipStream&) = delete;
    CZipStream& operator=(const CZipStream&) = delete;
    ~CZipStream() override = default;

protected:
    CZipStream() noexcept;

    /// Clears the state and sets the allocation hooks.
    void resetState() noexcept;

    z_stream m_zip;
};

/// Inflates from a source stream that it does not own. The source is read ahead up to 32768 bytes at
/// a time, so after close it stands somewhere after the end of the zlib stream. One thread for its
/// whole life; the source must outlive every call.
class CInputZipStream : public CInputStream, public virtual CZipStream
{
public:
    CInputZipStream() noexcept;
    /// Closes; an error of that close is written to the log.
    ~CInputZipStream() override;

    /// Closes first, then starts inflating from the source.
    CError* open(CInputStream* source);
    /// Produces exactly n inflated bytes.
    CError* read(void* buffer, int32_t n) override;
    /// Succeeds when the zlib stream ends here, with its check value verified; fails when it holds
    /// further data or is cut short.
    CError* checkEnd();
    /// Ends inflating; nothing happens when not open.
    CError* close();

    bool isOpen() const noexcept { return m_source != nullptr; }

private:
    CError* fill();

    int32_t m_capacity = kZipBufferBytes;
    uint8_t* m_buffer = nullptr;
    CInputStream* m_source = nullptr;
    bool m_ended = false; // zlib reported the end of the stream, its check value verified
};

/// Deflates into a target stream that it does not own, in writes of 32768 bytes. One thread for its
/// whole life; the target must outlive the last close.
class COutputZipStream : public COutputStream, public virtual CZipStream
{
public:
    COutputZipStream() noexcept;
    /// Closes; an error of that close is written to the log.
    ~COutputZipStream() override;

    /// Closes first, then starts deflating to the target at the level (0-9).
    CError* open(COutputStream* target, int32_t level);
    /// Deflates n bytes.
    CError* write(const void* buffer, int32_t n) override;
    /// Finishes the zlib stream, writes the rest to the target and ends deflating; nothing happens
    /// when not open.
    CError* close();
    /// Ends deflating without writing anything more: the user of a stream that failed.
    void discard() noexcept;

    bool isOpen() const noexcept { return m_target != nullptr; }

private:
    int32_t m_capacity = kZipBufferBytes;
    uint8_t* m_buffer = nullptr;
    COutputStream* m_target = nullptr;
};

} // namespace qrv
