#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace qrv
{

/// dynamic_cast<To*>(from), remembered per dynamic type. The editor's tree walks ask it of every child
/// while views are built, disabled and drawn, and the cross-cast through a view's two bases walks the
/// whole class graph each time. Only objects whose From part starts the whole object are remembered,
/// and only the answers "none" and "the same address", so the remembered answer is the one
/// dynamic_cast gives for every such object of that type. Each slot is one word: threads may share it.
template <class To, class From> To* qrvViewCast(From* from)
{
    if (from == nullptr) return nullptr;
    if (dynamic_cast<const void*>(from) != static_cast<const void*>(from)) return dynamic_cast<To*>(from);
    constexpr size_t kSlots = 256;
    static std::atomic<uintptr_t> slots[kSlots];
    const std::type_info* type = &typeid(*from);
    const uintptr_t key = reinterpret_cast<uintptr_t>(type);
    std::atomic<uintptr_t>& slot = slots[((key >> 4) ^ (key >> 12)) & (kSlots - 1)];
    const uintptr_t seen = slot.load(std::memory_order_relaxed);
    if ((seen & ~uintptr_t(1)) == key)
        return (seen & 1) != 0 ? static_cast<To*>(static_cast<void*>(from)) : nullptr;
    To* to = dynamic_cast<To*>(from);
    if (to == nullptr)
        slot.store(key, std::memory_order_relaxed);
    else if (static_cast<void*>(to) == static_cast<void*>(from))
        slot.store(key | 1, std::memory_order_relaxed);
    return to;
}

} // namespace qrv
