#pragma once
// Change notification: notifiers call the listeners attached to them under a listener ID; a
// process-wide registry of live notifiers, split into 64 stripes, lets notifiers and listeners be
// destroyed in either order.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CMemPool.h"
#include "Core/CTreeMap.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CUpdateListener;

/// What a notification carries. Notifiers may derive their own records from it; the first two
/// fields are always the sender and the listener ID.
struct SUpdateRecord
{
    /// Whoever caused the change (opaque), so that a listener can skip its owner's own changes.
    const void* sender = nullptr;
    /// The ID whose listeners are called.
    uint64_t id = 0;
};

constexpr int kNotifierStripeCount = 64;

/// Builds the 64 stripes now (start-up order; otherwise on first use).
void qrvNotifierStripesInit();
/// Empties the 64 notifier maps, last first (unload).
void qrvNotifierStripesDone() noexcept;
/// Stripe of the live-notifier registry that guards a notifier at this address.
int qrvNotifierStripe(const void* notifier) noexcept;
/// True while a notifier lives at this address. Any thread.
bool qrvIsLiveNotifier(const void* notifier);

/// Calls the listeners of an ID when the owner says it changed. Live from the end of its
/// constructor to the start of its destructor. Any thread, but never notify() while the notifier is
/// being destroyed.
///
/// Lock order: a notifier's walk mutex, then a listener's mutex, then a stripe mutex, then a
/// notifier's map lock. The walk mutex is held for the whole of notify(), so that one notification
/// of a notifier runs at a time, and callbacks run under it; the map lock guards the listener map
/// and the walks in progress, is taken last, never twice by one thread and never held while calling
/// out. The destructor takes its stripe, its map lock and each listener's mutex one at a time. A
/// callback must not wait for another thread that notifies this notifier, and callbacks that notify
/// other notifiers must not do so in a loop across threads (their walk mutexes nest).
class CUpdateNotifier : public CCheckedObject
{
public:
    CUpdateNotifier();
    ~CUpdateNotifier() override;

    CUpdateNotifier(const CUpdateNotifier&) = delete;
    CUpdateNotifier& operator=(const CUpdateNotifier&) = delete;

    /// The listener ID for a key given to CUpdateListener::setNotifier; the key itself by default.
    virtual uint64_t getNotifyId(uint64_t key);

    /// Calls onUpdate of every listener of the record's ID (ID 0 for no record).
    void notify(const SUpdateRecord* update);
    /// Adds a listener without touching the listener's own fields; false when out of memory.
    bool addListener(CUpdateListener* listener, uint64_t id);
    void removeListener(CUpdateListener* listener, uint64_t id);

    /// Number of listeners under an ID.
    int32_t listenerCount(uint64_t id);
    /// Number of IDs that have listeners.
    int32_t idCount();

private:
    friend class CUpdateListener;
    using ListenerSet = CTreeMap<uint64_t, CUpdateListener*>;

    /// One notify() in progress, linked into m_walks (on the stack of its thread).
    struct SWalk
    {
        SWalk* next;
        pthread_t thread;
        CUpdateListener* calling;
    };

    /// True while a notify() on another thread is inside this listener's callback. Under m_mapLock.
    bool isCallingElsewhere(const CUpdateListener* listener) const;
    /// removeListener with m_mapLock held.
    void removeListenerLocked(CUpdateListener* listener, uint64_t id);

    /// The walk mutex. Taken once per outermost notify(), inline while nobody waits: a word that is
    /// 0 when free, 1 when held and 2 when held with a thread asleep on it. A callback that notifies
    /// this notifier again on the same thread only counts the depth.
    class CWalkLock
    {
    public:
        void lock(pthread_t self)
        {
            // Only the holder ever finds itself here, so the depth is read by the holder alone.
            if (pthread_equal(m_owner.load(std::memory_order_relaxed), self) != 0)
            {
                ++m_depth;
                return;
            }
            uint32_t state = 0;
            if (!m_state.compare_exchange_strong(state, 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            {
                if (state != 2) state = m_state.exchange(2, std::memory_order_acquire);
                while (state != 0)
                {
                    m_state.wait(2, std::memory_order_relaxed);
                    state = m_state.exchange(2, std::memory_order_acquire);
                }
            }
            m_owner.store(self, std::memory_order_relaxed);
            m_depth = 1;
        }
        void unlock() noexcept
        {
            if (--m_depth > 0) return;
            m_owner.store(pthread_t(), std::memory_order_relaxed);
            if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
        }

    private:
        std::atomic<uint32_t> m_state{0};
        std::atomic<pthread_t> m_owner{};
        int32_t m_depth = 0;
    };

    CWalkLock m_walkMutex;
    /// Held for a few map operations at a time: a walk takes it once per listener it calls.
    plat::CUnfairLock m_mapLock;
    CTreeMap<int64_t, ListenerSet> m_listeners;
    /// Advanced by every change of m_listeners, so that a walk knows when its place still holds.
    uint64_t m_mapVersion = 0;
    SWalk* m_walks = nullptr;
};

/// Follows one notifier under one ID. Any thread; its recursive mutex guards the notifier field
/// (lock order: see CUpdateNotifier). Leaving a notifier waits, with no lock held, until a callback
/// of this listener running on another thread has returned; onUpdate may run until then, so a
/// subclass whose callback uses its own fields detaches (setNotifier(nullptr, 0)) in its destructor.
class CUpdateListener : public CCheckedObject
{
public:
    CUpdateListener() = default;
    /// Detaches from the notifier, when it still lives.
    ~CUpdateListener() override;

    CUpdateListener(const CUpdateListener&) = delete;
    CUpdateListener& operator=(const CUpdateListener&) = delete;

    /// Detaches from the current notifier, then attaches to the new one (none only detaches) under
    /// the ID that the new notifier derives from the key. A pointer that is no live notifier is kept
    /// but nothing is registered.
    void setNotifier(CUpdateNotifier* notifier, uint64_t key);
    /// Forgets the notifier without unregistering.
    void clearNotifier();

    CUpdateNotifier* notifier();
    uint64_t listenerId();

    /// Called on the notifying thread, one notification of a notifier at a time.
    virtual void onUpdate(const SUpdateRecord* update) = 0;

private:
    friend class CUpdateNotifier;

    /// Leaves the current notifier; lets go of the mutex while a dying notifier has yet to reach
    /// us or while our callback runs on another thread.
    void detach(std::unique_lock<std::recursive_mutex>& lock);

    std::recursive_mutex m_mutex;
    CUpdateNotifier* m_notifier = nullptr;
    uint64_t m_listenerId = 0;
    /// Entered in the notifier's set, which then owes us the news of its destruction.
    bool m_registered = false;
};

/// A listener that works for an owner; subclasses call into the owner from onUpdate.
template <class T> class COwnedUpdateListener : public CUpdateListener
{
public:
    explicit COwnedUpdateListener(T* owner = nullptr) : m_owner(owner) {}
    T* owner() const noexcept { return m_owner; }
    void setOwner(T* owner) noexcept { m_owner = owner; }

protected:
    T* m_owner;
};

/// The listener of one application-data record.
template <class T> class CAppDataListener : public COwnedUpdateListener<T>
{
public:
    using COwnedUpdateListener<T>::COwnedUpdateListener;
};

} // namespace qrv
