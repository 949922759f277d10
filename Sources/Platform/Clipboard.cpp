/*
 * Hands out one process-wide clipboard back end: the installed pointer or, while that is null, an
 * in-process clipboard built on first use.
 */
#include "Platform/Clipboard.h"

#include <atomic>

#include "Platform/HeadlessClipboard.h"

namespace qrv::plat
{
namespace
{
std::atomic<Clipboard*> g_installed{nullptr};
} // namespace

Clipboard& clipboard()
{
    if (Clipboard* installed = g_installed.load(std::memory_order_acquire)) return *installed;
    static HeadlessClipboard inProcess;
    return inProcess;
}

void installClipboard(Clipboard* backEnd)
{
    g_installed.store(backEnd, std::memory_order_release);
}

} // namespace qrv::plat
