/*
 * Reads the MXCSR register on x86 and, for a guard's lifetime, ORs the flush bits into it;
 * elsewhere the read gives 0 and the guard changes nothing.
 */
#include "Platform/PlatFloatMode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qrv::plat
{

uint32_t readFloatMode() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

CDenormalGuard::CDenormalGuard() noexcept : m_saved(readFloatMode())
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(m_saved | kFlushBits);
#endif
}

CDenormalGuard::~CDenormalGuard()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(m_saved);
#endif
}

} // namespace qrv::plat
