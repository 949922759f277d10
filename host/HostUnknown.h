/*
 * Supplies the addRef and release that the host's interface classes need, backed by an atomic
 * counter. A class places QRV_HOST_REFCOUNT in its body, and the macro adds the overrides, a
 * private counter and referenceCount(), through which a test can see whether references were given
 * back.
 */
#pragma once
// Reference counting of the host's own objects: the host owns them (by value or unique_ptr), so the
// count is kept for checks only and reaching zero deletes nothing.
#include <atomic>

#include "pluginterfaces/base/funknown.h"

namespace qrv::host
{

// Both changes return the new value from one atomic step, so calls from several threads do not
// lose counts.
class CHostRefCount
{
public:
    Steinberg::uint32 add() { return ++m_count; }
    Steinberg::uint32 remove() { return --m_count; }
    Steinberg::uint32 count() const { return m_count; }

private:
    // Starts at 1 for the owner: an addRef gives 2, the matching release gives 1 again, and a
    // higher count at the end means a reference is still held.
    std::atomic<Steinberg::uint32> m_count{1};
};

} // namespace qrv::host

// A single pair of overrides serves all interface bases of a class, such as the two of
// CHostContext. The expansion ends with public:, so declarations after it are public whatever came
// before. The atomic inside m_refs also makes the class non-copyable.
#define QRV_HOST_REFCOUNT                                                                                    \
    Steinberg::uint32 PLUGIN_API addRef() override                                                           \
    {                                                                                                        \
        return m_refs.add();                                                                                 \
    }                                                                                                        \
    Steinberg::uint32 PLUGIN_API release() override                                                          \
    {                                                                                                        \
        return m_refs.remove();                                                                              \
    }                                                                                                        \
    Steinberg::uint32 referenceCount() const                                                                 \
    {                                                                                                        \
        return m_refs.count();                                                                               \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    qrv::host::CHostRefCount m_refs;                                                                         \
                                                                                                             \
public:
