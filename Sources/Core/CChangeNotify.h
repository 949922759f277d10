#pragma once
// Change notification: notifiers call the listeners attached to them under a listener ID; a
// process-wide registry of live notifiers, split into 64 stripes, lets notifiers and listeners be
// destroyed in either order.
#include <cstdint>
#include <mutex>

#include "Core/CMemPool.h"
#include "Core/CTreeMap.h"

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
/// constructor to the start of its destructor. Any thread; notify() holds the notifier's recursive
/// mutex for the whole walk, so listener callbacks run under it.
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
    using ListenerSet = CTreeMap<uint64_t, CUpdateListener*>;

    std::recursive_mutex m_mutex;
    CTreeMap<int64_t, ListenerSet> m_listeners;
};

/// Follows one notifier under one ID. Any thread; its recursive mutex guards the notifier field.
/// Lock order: listener, then stripe, then notifier. onUpdate may run until the base destructor has
/// detached, so a subclass whose callback uses its own fields detaches (setNotifier(nullptr, 0))
/// in its destructor.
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

    /// Called on the notifying thread, under the notifier's mutex.
    virtual void onUpdate(const SUpdateRecord* update) = 0;

private:
    friend class CUpdateNotifier;

    /// Leaves the current notifier; may let go of the mutex while a dying notifier reaches us.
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
