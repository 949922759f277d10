#pragma once
// Log lines that arise on the audio thread: queued without a lock or an allocation and written to
// the framework log later by a thread that may block.
#include <atomic>
#include <cstdint>

#include "Core/CString.h"

namespace qrv
{

/// A fixed ring of fixed-size lines (bounded multi-producer queue, one consumer). post never blocks
/// and never allocates; a full queue drops the line and counts it. drain writes the queued lines to
/// the log in order, followed by one line that tells how many were dropped since the last drain.
///
/// Threads: post from any thread (the audio threads of every instance); drain from one thread at a
/// time, never the audio thread.
class CDeferredLog
{
public:
    static constexpr uint32_t kCapacity = 256;
    static constexpr uint32_t kLineBytes = 240;

    CDeferredLog() noexcept;
    CDeferredLog(const CDeferredLog&) = delete;
    CDeferredLog& operator=(const CDeferredLog&) = delete;

    /// Queues the text (cut to kLineBytes - 1 bytes); false when the line was dropped.
    bool post(const char* text) noexcept;
    /// printf-style post.
    bool postf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    /// The message, and " // " and the context when the context is not empty (as qrvLogWithContext).
    bool postWithContext(const char* message, const CString* context) noexcept;

    /// Writes every queued line with qrvConsoleWrite; returns the number written.
    int32_t drain();
    /// Takes the queued lines into a list instead of the log (tests, tools).
    int32_t drainInto(CStringList& lines);

    /// Lines dropped since the log was made.
    uint64_t droppedCount() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    /// Lines waiting.
    uint32_t pendingCount() const noexcept;

private:
    struct SCell
    {
        std::atomic<uint64_t> sequence;
        char text[kLineBytes];
    };
    template <class Sink> int32_t drainWith(Sink&& sink);

    SCell m_cells[kCapacity];
    alignas(64) std::atomic<uint64_t> m_enqueue{0};
    alignas(64) std::atomic<uint64_t> m_dequeue{0};
    std::atomic<uint64_t> m_dropped{0};
    uint64_t m_droppedReported = 0;
};

/// The process-wide deferred log.
CDeferredLog& qrvDeferredLog() noexcept;

} // namespace qrv
