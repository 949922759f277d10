#pragma once
// Storage of a module-wide global whose lifetime the module's static initialiser decides.
#include <new>

namespace qrv
{

/// Holds a T that is constant-initialised in its empty state, so it can be used before any code of
/// the module runs and in programs that have no static initialiser. Its own destructor does nothing:
/// the static initialiser releases the value at its place in the unload order, while the memory
/// pools still exist. T's default constructor must be constexpr and hold no memory.
/// Threads: as T; release only on the loading/unloading thread.
template <class T> class CStaticGlobal
{
public:
    constexpr CStaticGlobal() noexcept : m_value() {}
    ~CStaticGlobal() {}
    CStaticGlobal(const CStaticGlobal&) = delete;
    CStaticGlobal& operator=(const CStaticGlobal&) = delete;

    constexpr T& get() noexcept { return m_value; }

    /// Destroys the value and leaves an empty one in its place.
    void release() noexcept
    {
        m_value.~T();
        ::new (static_cast<void*>(&m_value)) T();
    }

private:
    union
    {
        T m_value;
    };
};

} // namespace qrv
