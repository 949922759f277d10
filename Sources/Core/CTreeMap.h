#pragma once
// The framework's ordered map: a red-black tree of pool-allocated nodes holding key and value inline.
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

constexpr uint32_t kTreeBlack = 0;
constexpr uint32_t kTreeRed = 1;

/// One node of a CTreeMap, a pool block of its own. The key and value never move to another node.
template <class K, class V> struct CTreeNode
{
    CTreeNode* left = nullptr;
    CTreeNode* right = nullptr;
    CTreeNode* parent = nullptr;
    uint32_t colour = kTreeRed;
    K key;
    V value;

    CTreeNode(CTreeNode* parentNode, const K& newKey) : parent(parentNode), key(newKey), value() {}
    CTreeNode(const CTreeNode& source, CTreeNode* parentNode)
        : parent(parentNode), colour(source.colour), key(source.key), value(source.value)
    {
    }
};

/// Key order of a map: compare(a, b) is negative, zero or positive. Integers and pointers use their
/// numeric order; framework strings have their own specialisation.
template <class K> struct CTreeKeyOrder
{
    static int compare(const K& a, const K& b) noexcept
    {
        if (std::less<K>{}(a, b)) return -1;
        return std::less<K>{}(b, a) ? 1 : 0;
    }
};

/// Framework-string keys order by code point across both widths. A C string searched among them is
/// compared without building a string: its bytes count as unsigned characters and the text that
/// ends first is the smaller.
template <> struct CTreeKeyOrder<CString>
{
    static int compare(const CString& a, const CString& b) noexcept
    {
        // Most keys of a map differ in their first byte: decide those without a call.
        if (!a.isWide() && !b.isWide())
        {
            const uint32_t ca = static_cast<unsigned char>(a.data8()[0]);
            const uint32_t cb = static_cast<unsigned char>(b.data8()[0]);
            if (ca != cb) return ca < cb ? -1 : 1;
            return qrvStringCompareNarrow(a, b);
        }
        return qrvStringCompare(a, b);
    }

    static int compare(const CString& key, const char* text) noexcept
    {
        if (key.isWide()) return compareChars(key.data32(), key.length(), text);
        return compareChars(reinterpret_cast<const unsigned char*>(key.data8()), key.length(), text);
    }

private:
    template <class Char> static int compareChars(const Char* key, int32_t length, const char* text) noexcept
    {
        for (int32_t i = 0;; ++i)
        {
            const uint32_t t = static_cast<unsigned char>(text[i]);
            if (i == length) return t == 0 ? 0 : -1;
            if (t == 0) return 1;
            const uint32_t k = key[i];
            if (k != t) return k < t ? -1 : 1;
        }
    }
};

template <class K, class V> class CTreeMap;

template <class K, class V> CTreeNode<K, V>* qrvTreeFindOrInsert(CTreeMap<K, V>& map, const K& key);
template <class K, class V>
void qrvTreeInsertRebalance(CTreeMap<K, V>& map, CTreeNode<K, V>* node, CTreeNode<K, V>* parent) noexcept;
template <class K, class V>
CTreeNode<K, V>* qrvTreeRemove(CTreeMap<K, V>& map, CTreeNode<K, V>* node) noexcept;
template <class K, class V> void qrvTreeRemoveRebalance(CTreeMap<K, V>& map, CTreeNode<K, V>* node) noexcept;
template <class K, class V>
CTreeNode<K, V>* qrvTreeClone(const CTreeNode<K, V>* source, CTreeNode<K, V>* parent);
template <class K, class V> void qrvTreeDestroy(CTreeMap<K, V>& map, CTreeNode<K, V>* node) noexcept;

/// In-order iterator over the nodes of a map.
template <class NodeT> class CTreeIterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeT;
    using difference_type = std::ptrdiff_t;
    using pointer = NodeT*;
    using reference = NodeT&;

    CTreeIterator() noexcept = default;
    explicit CTreeIterator(NodeT* node) noexcept : m_node(node) {}

    NodeT& operator*() const noexcept { return *m_node; }
    NodeT* operator->() const noexcept { return m_node; }
    NodeT* node() const noexcept { return m_node; }
    CTreeIterator& operator++() noexcept
    {
        m_node = successor(m_node);
        return *this;
    }
    CTreeIterator operator++(int) noexcept
    {
        CTreeIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CTreeIterator& other) const noexcept = default;

    /// The leftmost node of the right subtree, else the first ancestor reached from a left child.
    static NodeT* successor(NodeT* node) noexcept
    {
        if (node->right != nullptr)
        {
            node = node->right;
            while (node->left != nullptr)
                node = node->left;
            return node;
        }
        NodeT* parent = node->parent;
        while (parent != nullptr && node == parent->right)
        {
            node = parent;
            parent = parent->parent;
        }
        return parent;
    }

private:
    NodeT* m_node = nullptr;
};

/// Ordered map of unique keys (framework strings, 32-bit signed or 64-bit unsigned integers,
/// pointers) to values of any type. Node addresses stay valid while the node is in the map, also
/// across removals of other nodes. Copies that cannot get their nodes come out empty; assign()
/// reports that case. No lock: the owner serialises access.
template <class K, class V> class CTreeMap
{
public:
    using Node = CTreeNode<K, V>;
    using Order = CTreeKeyOrder<K>;
    using iterator = CTreeIterator<Node>;
    using const_iterator = CTreeIterator<const Node>;

    static_assert(alignof(Node) <= 16, "pool blocks are 16-byte aligned");

    CTreeMap() noexcept = default;
    CTreeMap(const CTreeMap& other) { assign(other); }
    CTreeMap& operator=(const CTreeMap& other)
    {
        if (this != &other && !assign(other)) clear();
        return *this;
    }
    CTreeMap(CTreeMap&& other) noexcept : m_root(other.m_root), m_count(other.m_count)
    {
        other.m_root = nullptr;
        other.m_count = 0;
    }
    CTreeMap& operator=(CTreeMap&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            swap(other);
        }
        return *this;
    }
    /// Exchanges the two trees by their roots: no node is freed or copied.
    void swap(CTreeMap& other) noexcept
    {
        std::swap(m_root, other.m_root);
        std::swap(m_count, other.m_count);
    }
    ~CTreeMap() { clear(); }

    int32_t count() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    Node* root() const noexcept { return m_root; }

    // The low-level operations keep these in step; the caller of qrvTreeRemove and qrvTreeClone
    // updates them itself.
    void setRoot(Node* node) noexcept { m_root = node; }
    void setCount(int32_t n) noexcept { m_count = n; }

    /// Node of the key, or null.
    Node* find(const K& key) const noexcept
    {
        return findWith([&key](const K& nodeKey) { return Order::compare(nodeKey, key); });
    }

    /// Node of the key equal to a C string; null for a null text.
    Node* find(const char* text) const noexcept requires std::same_as<K, CString>
    {
        if (text == nullptr) return nullptr;
        return findWith([text](const CString& nodeKey) { return Order::compare(nodeKey, text); });
    }

    /// Node for a probe that compares against stored keys: probe(nodeKey) is the sign of nodeKey
    /// compared with the searched key.
    template <class Probe> Node* findWith(Probe&& probe) const
    {
        Node* node = m_root;
        while (node != nullptr)
        {
            const int c = probe(node->key);
            if (c == 0) return node;
            node = c > 0 ? node->left : node->right;
        }
        return nullptr;
    }

    /// Node of the key, inserted with a default value when missing; null when out of memory.
    Node* findOrInsert(const K& key) { return qrvTreeFindOrInsert(*this, key); }

    /// Stores a copy of value under key; false when out of memory.
    bool set(const K& key, const V& value)
    {
        Node* node = findOrInsert(key);
        if (node == nullptr) return false;
        node->value = value;
        return true;
    }

    /// Unlinks and destroys a node of this map.
    void remove(Node* node) noexcept
    {
        qrvTreeRemove(*this, node);
        node->~Node();
        qrvMemFree(node);
        --m_count;
    }

    /// Removes the key's node; false when the key is missing.
    bool remove(const K& key) noexcept
    {
        Node* node = find(key);
        if (node == nullptr) return false;
        remove(node);
        return true;
    }

    void clear() noexcept
    {
        if (m_root != nullptr) qrvTreeDestroy(*this, m_root);
        m_root = nullptr;
        m_count = 0;
    }

    /// Makes this a deep copy of other; false (this unchanged) when out of memory.
    bool assign(const CTreeMap& other)
    {
        if (this == &other) return true;
        Node* copy = nullptr;
        if (other.m_root != nullptr)
        {
            copy = qrvTreeClone<K, V>(other.m_root, nullptr);
            if (copy == nullptr) return false;
        }
        clear();
        m_root = copy;
        m_count = other.m_count;
        return true;
    }

    Node* first() const noexcept
    {
        Node* node = m_root;
        if (node != nullptr)
            while (node->left != nullptr)
                node = node->left;
        return node;
    }
    static Node* next(Node* node) noexcept { return iterator::successor(node); }
    static const Node* next(const Node* node) noexcept { return const_iterator::successor(node); }

    iterator begin() noexcept { return iterator(first()); }
    iterator end() noexcept { return iterator(); }
    const_iterator begin() const noexcept { return const_iterator(first()); }
    const_iterator end() const noexcept { return const_iterator(); }

private:
    Node* m_root = nullptr;
    int32_t m_count = 0;
};

namespace treedetail
{

template <class Node> void replaceChild(Node*& root, Node* parent, Node* oldChild, Node* newChild) noexcept
{
    if (parent == nullptr)
        root = newChild;
    else if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
}

template <class Node> void rotateLeft(Node*& root, Node* x) noexcept
{
    Node* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) y->left->parent = x;
    y->parent = x->parent;
    replaceChild(root, x->parent, x, y);
    y->left = x;
    x->parent = y;
}

template <class Node> void rotateRight(Node*& root, Node* x) noexcept
{
    Node* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) y->right->parent = x;
    y->parent = x->parent;
    replaceChild(root, x->parent, x, y);
    y->right = x;
    x->parent = y;
}

template <class Node> bool isRed(const Node* node) noexcept
{
    return node != nullptr && node->colour == kTreeRed;
}

// Exchanges the tree positions of z and its in-order successor y (the leftmost node of z's right
// subtree) together with their colours; keys and values stay in their nodes.
template <class Node> void swapWithSuccessor(Node*& root, Node* z, Node* y) noexcept
{
    std::swap(z->colour, y->colour);
    Node* zParent = z->parent;
    Node* zLeft = z->left;
    Node* zRight = z->right;
    Node* yParent = y->parent;
    Node* yRight = y->right;

    replaceChild(root, zParent, z, y);
    y->parent = zParent;
    y->left = zLeft;
    zLeft->parent = y;
    if (y == zRight)
    {
        y->right = z;
        z->parent = y;
    }
    else
    {
        y->right = zRight;
        zRight->parent = y;
        yParent->left = z;
        z->parent = yParent;
    }
    z->left = nullptr;
    z->right = yRight;
    if (yRight != nullptr) yRight->parent = z;
}

template <class Node> void destroyNode(Node* node) noexcept
{
    node->~Node();
    qrvMemFree(node);
}

} // namespace treedetail

template <class K, class V> CTreeNode<K, V>* qrvTreeFindOrInsert(CTreeMap<K, V>& map, const K& key)
{
    using Node = CTreeNode<K, V>;
    Node* parent = nullptr;
    Node* node = map.root();
    int c = 0;
    while (node != nullptr)
    {
        c = CTreeKeyOrder<K>::compare(node->key, key);
        if (c == 0) return node;
        parent = node;
        node = c > 0 ? node->left : node->right;
    }

    void* block = qrvMemAlloc(sizeof(Node));
    if (block == nullptr) return nullptr;
    node = new (block) Node(parent, key);
    map.setCount(map.count() + 1);
    if (parent == nullptr)
    {
        node->colour = kTreeBlack;
        map.setRoot(node);
        return node;
    }
    if (c > 0)
        parent->left = node;
    else
        parent->right = node;
    qrvTreeInsertRebalance(map, node, parent);
    return node;
}

template <class K, class V>
void qrvTreeInsertRebalance(CTreeMap<K, V>& map, CTreeNode<K, V>* node, CTreeNode<K, V>* parent) noexcept
{
    using Node = CTreeNode<K, V>;
    using namespace treedetail;
    Node* root = map.root();
    Node* x = node;
    Node* p = parent;
    while (isRed(p))
    {
        Node* g = p->parent;
        Node* uncle = p == g->left ? g->right : g->left;
        if (!isRed(uncle)) break;
        p->colour = kTreeBlack;
        uncle->colour = kTreeBlack;
        if (g != root) g->colour = kTreeRed;
        x = g;
        p = x->parent;
    }
    if (isRed(p))
    {
        Node* g = p->parent;
        if (x == p->right && p == g->left)
        {
            rotateLeft(root, p);
            x = p;
        }
        else if (x == p->left && p == g->right)
        {
            rotateRight(root, p);
            x = p;
        }
        p = x->parent;
        g = p->parent;
        p->colour = kTreeBlack;
        g->colour = kTreeRed;
        if (x == p->left && p == g->left)
            rotateRight(root, g);
        else
            rotateLeft(root, g);
    }
    map.setRoot(root);
}

template <class K, class V> void qrvTreeRemoveRebalance(CTreeMap<K, V>& map, CTreeNode<K, V>* node) noexcept
{
    using Node = CTreeNode<K, V>;
    using namespace treedetail;
    Node* root = map.root();
    Node* x = node;
    while (Node* p = x->parent)
    {
        const bool xLeft = x == p->left;
        Node* s = xLeft ? p->right : p->left;
        if (isRed(s))
        {
            s->colour = kTreeBlack;
            p->colour = kTreeRed;
            if (xLeft)
                rotateLeft(root, p);
            else
                rotateRight(root, p);
            s = xLeft ? p->right : p->left;
        }
        if (!isRed(s->left) && !isRed(s->right))
        {
            s->colour = kTreeRed;
            if (p->colour == kTreeBlack)
            {
                x = p;
                continue;
            }
            p->colour = kTreeBlack;
            break;
        }
        if (xLeft && !isRed(s->right))
        {
            s->colour = kTreeRed;
            s->left->colour = kTreeBlack;
            rotateRight(root, s);
            s = p->right;
        }
        else if (!xLeft && !isRed(s->left))
        {
            s->colour = kTreeRed;
            s->right->colour = kTreeBlack;
            rotateLeft(root, s);
            s = p->left;
        }
        s->colour = p->colour;
        p->colour = kTreeBlack;
        if (xLeft)
        {
            s->right->colour = kTreeBlack;
            rotateLeft(root, p);
        }
        else
        {
            s->left->colour = kTreeBlack;
            rotateRight(root, p);
        }
        break;
    }
    map.setRoot(root);
}

template <class K, class V> CTreeNode<K, V>* qrvTreeRemove(CTreeMap<K, V>& map, CTreeNode<K, V>* z) noexcept
{
    using Node = CTreeNode<K, V>;
    using namespace treedetail;
    if (z->left != nullptr && z->right != nullptr)
    {
        Node* y = z->right;
        while (y->left != nullptr)
            y = y->left;
        Node* root = map.root();
        swapWithSuccessor(root, z, y);
        map.setRoot(root);
    }
    Node* c = z->right != nullptr ? z->right : z->left;
    if (z->colour == kTreeBlack)
    {
        z->colour = c != nullptr ? c->colour : kTreeBlack;
        qrvTreeRemoveRebalance(map, z);
    }
    Node* parent = z->parent;
    Node* root = map.root();
    replaceChild(root, parent, z, c);
    map.setRoot(root);
    if (c != nullptr)
    {
        c->parent = parent;
        if (parent == nullptr) c->colour = kTreeBlack;
    }
    z->left = z->right = z->parent = nullptr;
    return parent;
}

template <class K, class V>
CTreeNode<K, V>* qrvTreeClone(const CTreeNode<K, V>* source, CTreeNode<K, V>* parent)
{
    using Node = CTreeNode<K, V>;
    void* block = qrvMemAlloc(sizeof(Node));
    if (block == nullptr) return nullptr;
    Node* node = new (block) Node(*source, parent);
    if (source->left != nullptr)
    {
        node->left = qrvTreeClone<K, V>(source->left, node);
        if (node->left == nullptr)
        {
            treedetail::destroyNode(node);
            return nullptr;
        }
    }
    if (source->right != nullptr)
    {
        node->right = qrvTreeClone<K, V>(source->right, node);
        if (node->right == nullptr)
        {
            CTreeMap<K, V> partial;
            qrvTreeDestroy(partial, node);
            return nullptr;
        }
    }
    return node;
}

template <class K, class V> void qrvTreeDestroy(CTreeMap<K, V>& map, CTreeNode<K, V>* node) noexcept
{
    if (node->left != nullptr) qrvTreeDestroy(map, node->left);
    if (node->right != nullptr) qrvTreeDestroy(map, node->right);
    treedetail::destroyNode(node);
}

/// Node of key in a string map, inserted with a copy of the key and an empty 8-bit value when
/// missing; null when out of memory.
inline CTreeNode<CString, CString>* qrvStringMapGet(CTreeMap<CString, CString>& map, const CString& key)
{
    return qrvTreeFindOrInsert(map, key);
}

/// Node of key in a map of string keys, inserted with a copy of the key and a default value for the
/// caller to fill when missing; null when out of memory.
template <class V> CTreeNode<CString, V>* qrvStringSetInsert(CTreeMap<CString, V>& map, const CString& key)
{
    return qrvTreeFindOrInsert(map, key);
}

/// The value stored under an integer key, inserted default-constructed when missing; null when out
/// of memory.
template <class V> V* qrvIntMapGet(CTreeMap<int32_t, V>& map, int32_t key)
{
    CTreeNode<int32_t, V>* node = qrvTreeFindOrInsert(map, key);
    return node != nullptr ? &node->value : nullptr;
}

} // namespace qrv
