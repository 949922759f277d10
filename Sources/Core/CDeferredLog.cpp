/*
 * Carries log lines from threads that must not wait to one that may. A producer claims a position
 * by advancing m_enqueue, writes its text and publishes it through the cell's sequence number. A
 * drain hands the text to a sink and then sets the sequence that frees the cell for the next lap.
 */
#include "Core/CDeferredLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/CArray.h"
#include "Core/CLog.h"

namespace qrv
{

CDeferredLog::CDeferredLog() noexcept
{
    for (uint32_t i = 0; i < kCapacity; ++i)
    {
        // A cell is free for position p when its sequence equals p. Cell 3 starts at 3, holds 4
        // once posted and 259 once drained, which frees it for position 259, as 259 % 256 is 3.
        m_cells[i].sequence.store(i, std::memory_order_relaxed);
        m_cells[i].text[0] = 0;
    }
}

bool CDeferredLog::post(const char* text) noexcept
{
    uint64_t position = m_enqueue.load(std::memory_order_relaxed);
    for (;;)
    {
        SCell& cell = m_cells[position % kCapacity];
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        const int64_t difference = int64_t(sequence) - int64_t(position);
        if (difference == 0)
        {
            if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                std::strncpy(cell.text, text, kLineBytes - 1);
                cell.text[kLineBytes - 1] = 0;
                // Release pairs with the drain's acquire, so the text is complete before the cell
                // counts as filled.
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (difference < 0)
        {
            // The cell was not drained since the previous lap: position 259 meeting sequence 4
            // gives -255, so the ring is full.
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            position = m_enqueue.load(std::memory_order_relaxed);
        }
    }
}

bool CDeferredLog::postf(const char* format, ...) noexcept
{
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return post(line);
}

bool CDeferredLog::postWithContext(const char* message, const CString* context) noexcept
{
    if (context == nullptr || context->isEmpty() || context->isWide()) return post(message);
    char line[kLineBytes];
    std::snprintf(line, sizeof line, "%s // %.*s", message, int(context->length()), context->data8());
    return post(line);
}

uint32_t CDeferredLog::pendingCount() const noexcept
{
    const uint64_t in = m_enqueue.load(std::memory_order_acquire);
    const uint64_t out = m_dequeue.load(std::memory_order_acquire);
    // The two loads are no snapshot: posts and drains between them can move out past in, and the
    // difference would wrap.
    return in > out ? uint32_t(in - out) : 0;
}

template <class Sink> int32_t CDeferredLog::drainWith(Sink&& sink)
{
    int32_t written = 0;
    uint64_t position = m_dequeue.load(std::memory_order_relaxed);
    for (;;)
    {
        SCell& cell = m_cells[position % kCapacity];
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        // A producer that claimed the cell but has not finished leaves the rest for the next drain.
        if (sequence != position + 1) break;
        sink(static_cast<const char*>(cell.text));
        ++written;
        // The sink reads the text in place, so the cell may be reused only after it returns.
        cell.sequence.store(position + kCapacity, std::memory_order_release);
        ++position;
        m_dequeue.store(position, std::memory_order_release);
    }
    // Reports the growth since the last report: 5 dropped with 3 already told gives 2. This line
    // is not part of the returned count.
    const uint64_t dropped = m_dropped.load(std::memory_order_relaxed);
    if (dropped != m_droppedReported)
    {
        char line[96];
        std::snprintf(line, sizeof line, "deferred log: %llu lines dropped",
                      static_cast<unsigned long long>(dropped - m_droppedReported));
        m_droppedReported = dropped;
        sink(static_cast<const char*>(line));
    }
    return written;
}

int32_t CDeferredLog::drain()
{
    return drainWith([](const char* text) { qrvConsoleWrite(text, true); });
}

int32_t CDeferredLog::drainInto(CStringList& lines)
{
    return drainWith([&lines](const char* text) { lines.addNew(text); });
}

namespace
{
// Made at load time, so that no audio thread pays for (or waits on) its first use.
CDeferredLog g_deferredLog;
} // namespace

CDeferredLog& qrvDeferredLog() noexcept
{
    return g_deferredLog;
}

} // namespace qrv
