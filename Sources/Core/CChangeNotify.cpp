#include "Core/CChangeNotify.h"

#include <thread>

namespace qrv
{
namespace
{
struct alignas(64) NotifierStripe
{
    std::recursive_mutex mutex;
    CTreeMap<uint64_t, uint8_t> live;
};

NotifierStripe* stripes()
{
    static NotifierStripe table[kNotifierStripeCount];
    return table;
}

NotifierStripe& stripeOf(const void* notifier)
{
    return stripes()[qrvNotifierStripe(notifier)];
}

uint64_t keyOf(const void* p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

using u128 = unsigned __int128;

// The first listener after `after` in address order, or null.
template <class Set> typename Set::Node* firstAbove(const Set& set, uint64_t after)
{
    typename Set::Node* best = nullptr;
    typename Set::Node* node = set.root();
    while (node != nullptr)
    {
        if (node->key > after)
        {
            best = node;
            node = node->left;
        }
        else
        {
            node = node->right;
        }
    }
    return best;
}
} // namespace

void qrvNotifierStripesInit()
{
    (void)stripes();
}

void qrvNotifierStripesDone() noexcept
{
    NotifierStripe* table = stripes();
    for (int i = kNotifierStripeCount - 1; i >= 0; --i)
    {
        std::lock_guard<std::recursive_mutex> guard(table[i].mutex);
        table[i].live.clear();
    }
}

int qrvNotifierStripe(const void* notifier) noexcept
{
    const uint64_t a = keyOf(notifier) ^ 0x01D2EE0AE40A48DCull;
    const u128 p1 = u128(a) * 0x4EF2E8526FEA8BC8ull;
    const uint64_t c = uint64_t(p1 >> 64) + 0x4EF2E8526FEA8BC9ull;
    const uint64_t b = uint64_t(p1) ^ c;
    const u128 p2 = u128(b) * c;
    return int((uint64_t(p2) ^ (c + uint64_t(p2 >> 64))) & 63);
}

bool qrvIsLiveNotifier(const void* notifier)
{
    NotifierStripe& stripe = stripeOf(notifier);
    std::lock_guard<std::recursive_mutex> guard(stripe.mutex);
    return stripe.live.find(keyOf(notifier)) != nullptr;
}

// --- CUpdateNotifier -------------------------------------------------------------------------------

CUpdateNotifier::CUpdateNotifier()
{
    NotifierStripe& stripe = stripeOf(this);
    std::lock_guard<std::recursive_mutex> guard(stripe.mutex);
    // Out of memory leaves the notifier unregistered: listeners then attach to nothing.
    stripe.live.set(keyOf(this), 1);
}

CUpdateNotifier::~CUpdateNotifier()
{
    {
        NotifierStripe& stripe = stripeOf(this);
        std::lock_guard<std::recursive_mutex> guard(stripe.mutex);
        stripe.live.remove(keyOf(this));
    }
    // No listener calls into us from here on. Those still in the map wait for us (detach) until we
    // have told them we are gone, so they outlive the walk below; their mutexes are taken without
    // our map lock, which keeps that lock last in the lock order.
    CTreeMap<int64_t, ListenerSet> listeners;
    {
        std::lock_guard<plat::CUnfairLock> guard(m_mapLock);
        listeners = std::move(m_listeners);
        ++m_mapVersion;
    }
    for (auto& idNode : listeners)
    {
        for (auto& node : idNode.value)
        {
            CUpdateListener* listener = node.value;
            std::lock_guard<std::recursive_mutex> listenerGuard(listener->m_mutex);
            if (listener->m_notifier != this) continue;
            listener->m_notifier = nullptr;
            listener->m_registered = false;
        }
    }
}

uint64_t CUpdateNotifier::getNotifyId(uint64_t key)
{
    return key;
}

void CUpdateNotifier::notify(const SUpdateRecord* update)
{
    const int64_t id = update != nullptr ? int64_t(update->id) : 0;
    const pthread_t self = pthread_self();
    m_walkMutex.lock(self);
    struct SWalkGuard
    {
        CWalkLock& lock;
        ~SWalkGuard() { lock.unlock(); }
    } walkGuard{m_walkMutex};

    // Entered in m_walks for the whole walk, and taken out again however the walk ends: under the
    // map lock still held from the last look-up, or taken again when a callback threw.
    struct SWalkScope
    {
        CUpdateNotifier& notifier;
        SWalk walk;
        bool locked = true;

        SWalkScope(CUpdateNotifier& n, pthread_t thread) : notifier(n), walk{nullptr, thread, nullptr}
        {
            notifier.m_mapLock.lock();
            walk.next = notifier.m_walks;
            notifier.m_walks = &walk;
        }
        ~SWalkScope()
        {
            if (!locked) notifier.m_mapLock.lock();
            SWalk** link = &notifier.m_walks;
            while (*link != &walk)
                link = &(*link)->next;
            *link = walk.next;
            notifier.m_mapLock.unlock();
        }
        SWalkScope(const SWalkScope&) = delete;
        SWalkScope& operator=(const SWalkScope&) = delete;
    };

    SWalkScope scope(*this, self);
    // Listeners may attach, detach or be destroyed from their callback: unless the map stayed as it
    // was, the set is looked up again after every call and the walk goes on after the last address
    // called.
    uint64_t after = 0; // no listener lives at address 0
    ListenerSet::Node* node = nullptr;
    uint64_t version = 0;
    for (;;)
    {
        if (node != nullptr && version == m_mapVersion)
            node = ListenerSet::next(node);
        else
        {
            auto* idNode = m_listeners.find(id);
            node = idNode != nullptr ? firstAbove(idNode->value, after) : nullptr;
        }
        if (node == nullptr) return;
        after = node->key;
        version = m_mapVersion;
        // Announced under the lock: a listener that leaves on another thread from now on waits for
        // this call to return.
        CUpdateListener* listener = node->value;
        scope.walk.calling = listener;
        scope.locked = false;
        m_mapLock.unlock();
        listener->onUpdate(update);
        m_mapLock.lock();
        scope.locked = true;
        scope.walk.calling = nullptr;
    }
}

bool CUpdateNotifier::isCallingElsewhere(const CUpdateListener* listener) const
{
    const pthread_t self = pthread_self();
    for (const SWalk* walk = m_walks; walk != nullptr; walk = walk->next)
        if (walk->calling == listener && !pthread_equal(walk->thread, self)) return true;
    return false;
}

bool CUpdateNotifier::addListener(CUpdateListener* listener, uint64_t id)
{
    std::lock_guard<plat::CUnfairLock> guard(m_mapLock);
    ++m_mapVersion;
    auto* idNode = m_listeners.findOrInsert(int64_t(id));
    if (idNode == nullptr) return false;
    if (idNode->value.set(keyOf(listener), listener)) return true;
    if (idNode->value.empty()) m_listeners.remove(idNode);
    return false;
}

void CUpdateNotifier::removeListener(CUpdateListener* listener, uint64_t id)
{
    std::lock_guard<plat::CUnfairLock> guard(m_mapLock);
    removeListenerLocked(listener, id);
}

void CUpdateNotifier::removeListenerLocked(CUpdateListener* listener, uint64_t id)
{
    auto* idNode = m_listeners.find(int64_t(id));
    if (idNode == nullptr) return;
    ++m_mapVersion;
    idNode->value.remove(keyOf(listener));
    if (idNode->value.empty()) m_listeners.remove(idNode);
}

int32_t CUpdateNotifier::listenerCount(uint64_t id)
{
    std::lock_guard<plat::CUnfairLock> guard(m_mapLock);
    auto* idNode = m_listeners.find(int64_t(id));
    return idNode != nullptr ? idNode->value.count() : 0;
}

int32_t CUpdateNotifier::idCount()
{
    std::lock_guard<plat::CUnfairLock> guard(m_mapLock);
    return m_listeners.count();
}

// --- CUpdateListener -------------------------------------------------------------------------------

CUpdateListener::~CUpdateListener()
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    detach(lock);
}

void CUpdateListener::detach(std::unique_lock<std::recursive_mutex>& lock)
{
    for (;;)
    {
        if (m_notifier == nullptr) return;
        {
            NotifierStripe& stripe = stripeOf(m_notifier);
            std::lock_guard<std::recursive_mutex> stripeGuard(stripe.mutex);
            if (stripe.live.find(keyOf(m_notifier)) != nullptr)
            {
                bool calling;
                {
                    std::lock_guard<plat::CUnfairLock> notifierGuard(m_notifier->m_mapLock);
                    if (m_registered) m_notifier->removeListenerLocked(this, m_listenerId);
                    m_registered = false;
                    calling = m_notifier->isCallingElsewhere(this);
                }
                if (!calling)
                {
                    m_notifier = nullptr;
                    return;
                }
                // Out of the map, but a notification on another thread is still inside our
                // callback, which may want our mutex: wait for it with nothing held.
            }
            else if (!m_registered)
            {
                m_notifier = nullptr;
                return;
            }
            // Otherwise the notifier is inside its destructor and has not reached us yet: it will
            // take our mutex to tell us it is gone.
        }
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
}

void CUpdateListener::setNotifier(CUpdateNotifier* notifier, uint64_t key)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    detach(lock);
    m_notifier = notifier;
    if (notifier == nullptr) return;

    NotifierStripe& stripe = stripeOf(notifier);
    std::lock_guard<std::recursive_mutex> stripeGuard(stripe.mutex);
    if (stripe.live.find(keyOf(notifier)) == nullptr) return;
    m_listenerId = notifier->getNotifyId(key);
    m_registered = notifier->addListener(this, m_listenerId);
}

void CUpdateListener::clearNotifier()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_notifier = nullptr;
}

CUpdateNotifier* CUpdateListener::notifier()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_notifier;
}

uint64_t CUpdateListener::listenerId()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_listenerId;
}

} // namespace qrv
