#pragma once
// Notes to the sanitizers about memory that the framework's pools reuse.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qrv::plat
{

/// Pool blocks go back to their pool, not to the system, so ThreadSanitizer would take a mutex that a
/// later object builds at the same address for the old one and join their lock orders into cycles
/// that no run can take. Objects that live in pool blocks announce the end of their mutexes here.
template <class Mutex> inline void announceMutexEnd([[maybe_unused]] Mutex& mutex) noexcept
{
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_destroy(&mutex, 0);
#endif
}

} // namespace qrv::plat
