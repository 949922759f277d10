#pragma once
// The tasks posted to a run loop from any thread: producers push, the owner takes the whole list.
#include <atomic>
#include <functional>
#include <new>
#include <utility>

namespace qrv::plat
{

class PostList
{
public:
    struct Node
    {
        Node* next = nullptr;
        std::function<void()> task;
    };

    PostList() = default;
    ~PostList() { clear(); }
    PostList(const PostList&) = delete;
    PostList& operator=(const PostList&) = delete;

    /// False when no node could be allocated. Any thread.
    bool push(std::function<void()> task)
    {
        auto* node = new (std::nothrow) Node;
        if (node == nullptr) return false;
        node->task = std::move(task);
        // Producers only push and the owner only takes the whole list, so no element is ever popped
        // while another thread reads it.
        Node* head = m_head.load(std::memory_order_relaxed);
        do
            node->next = head;
        while (
            !m_head.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
        return true;
    }

    /// Takes every posted node, oldest first; the caller deletes them. Owner.
    Node* takeInOrder()
    {
        // The list is newest first: turn it round to run the tasks in posting order.
        Node* node = m_head.exchange(nullptr, std::memory_order_acquire);
        Node* ordered = nullptr;
        while (node != nullptr)
        {
            Node* next = node->next;
            node->next = ordered;
            ordered = node;
            node = next;
        }
        return ordered;
    }

    /// Whether nothing is posted (a push from another thread may follow at once). Any thread.
    bool empty() const noexcept { return m_head.load(std::memory_order_acquire) == nullptr; }

    /// Drops every task not yet taken, unrun.
    void clear()
    {
        Node* node = m_head.exchange(nullptr, std::memory_order_acquire);
        while (node != nullptr)
        {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }

private:
    std::atomic<Node*> m_head{nullptr};
};

} // namespace qrv::plat
