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
    // No listener calls into us from here on; they are told we are gone.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& idNode : m_listeners)
    {
        for (auto& node : idNode.value)
        {
            CUpdateListener* listener = node.value;
            std::lock_guard<std::recursive_mutex> listenerGuard(listener->m_mutex);
            listener->m_notifier = nullptr;
            listener->m_registered = false;
        }
    }
    m_listeners.clear();
}

uint64_t CUpdateNotifier::getNotifyId(uint64_t key)
{
    return key;
}

void CUpdateNotifier::notify(const SUpdateRecord* update)
{
    const int64_t id = update != nullptr ? int64_t(update->id) : 0;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Listeners may attach, detach or be destroyed from their callback: the set is looked up again
    // after every call and the walk goes on after the last address called.
    uint64_t after = 0; // no listener lives at address 0
    for (;;)
    {
        auto* idNode = m_listeners.find(id);
        if (idNode == nullptr) return;
        ListenerSet::Node* node = firstAbove(idNode->value, after);
        if (node == nullptr) return;
        after = node->key;
        node->value->onUpdate(update);
    }
}

bool CUpdateNotifier::addListener(CUpdateListener* listener, uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto* idNode = m_listeners.findOrInsert(int64_t(id));
    if (idNode == nullptr) return false;
    if (idNode->value.set(keyOf(listener), listener)) return true;
    if (idNode->value.empty()) m_listeners.remove(idNode);
    return false;
}

void CUpdateNotifier::removeListener(CUpdateListener* listener, uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto* idNode = m_listeners.find(int64_t(id));
    if (idNode == nullptr) return;
    idNode->value.remove(keyOf(listener));
    if (idNode->value.empty()) m_listeners.remove(idNode);
}

int32_t CUpdateNotifier::listenerCount(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto* idNode = m_listeners.find(int64_t(id));
    return idNode != nullptr ? idNode->value.count() : 0;
}

int32_t CUpdateNotifier::idCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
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
                m_notifier->removeListener(this, m_listenerId);
                m_notifier = nullptr;
                m_registered = false;
                return;
            }
        }
        if (!m_registered)
        {
            m_notifier = nullptr;
            return;
        }
        // The notifier is inside its destructor and has not reached us yet: it will take our mutex
        // to tell us it is gone, so let go until it has.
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
