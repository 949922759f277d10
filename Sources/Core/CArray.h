#pragma once
// The framework's sequences: inline-first storage of plain elements, counted arrays on top of it,
// lists that own pool-allocated elements, and the list of framework strings.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Core/CMemPool.h"

namespace qrv
{

class CString;

/// Largest byte size an array's storage may take; larger requests are refused.
constexpr uint64_t kArrayMaxBytes = UINT32_MAX;

/// Element storage: a 64-byte buffer inside the owner, moved to a pool block once it is outgrown.
/// Once in a pool block the data stays there, also when the capacity drops below the inline number.
/// Holds trivially copyable elements only (the data is moved with memcpy). No lock: the owner
/// serialises access.
template <class T> class CSmallArray
{
    static_assert(std::is_trivially_copyable_v<T>, "array elements are moved bytewise");
    static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");

public:
    static constexpr int32_t kInlineCount = int32_t(64 / sizeof(T));

    CSmallArray() noexcept = default;
    CSmallArray(const CSmallArray&) = delete;
    CSmallArray& operator=(const CSmallArray&) = delete;

    CSmallArray(CSmallArray&& other) noexcept { takeFrom(other); }
    CSmallArray& operator=(CSmallArray&& other) noexcept
    {
        if (this != &other)
        {
            release();
            takeFrom(other);
        }
        return *this;
    }

    ~CSmallArray() { release(); }

    int32_t capacity() const noexcept { return m_capacity; }
    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }
    bool isInline() const noexcept { return m_data == inlineData(); }

    /// Sets the capacity to n, keeping the elements that fit. False (and nothing changed) when n is
    /// negative, when n elements would exceed kArrayMaxBytes, or when the pool has no memory.
    bool resize(int32_t n) noexcept
    {
        if (n < 0) return false;
        const uint64_t bytes = uint64_t(n) * sizeof(T);
        if (bytes > kArrayMaxBytes) return false;
        if (m_data == nullptr || isInline())
        {
            if (n <= kInlineCount)
            {
                m_data = inlineData();
            }
            else
            {
                void* block = qrvMemAlloc(bytes);
                if (block == nullptr) return false;
                if (m_data != nullptr) std::memcpy(block, m_data, size_t(m_capacity) * sizeof(T));
                m_data = static_cast<T*>(block);
            }
        }
        else
        {
            void* block = qrvMemRealloc(m_data, bytes);
            if (block == nullptr) return false;
            m_data = static_cast<T*>(block);
        }
        m_capacity = n;
        return true;
    }

private:
    T* inlineData() noexcept { return reinterpret_cast<T*>(m_inline); }
    const T* inlineData() const noexcept { return reinterpret_cast<const T*>(m_inline); }

    void release() noexcept
    {
        if (m_data != nullptr && !isInline()) qrvMemFree(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

    void takeFrom(CSmallArray& other) noexcept
    {
        m_capacity = other.m_capacity;
        if (other.isInline())
        {
            std::memcpy(m_inline, other.m_inline, sizeof m_inline);
            m_data = inlineData();
        }
        else
        {
            m_data = other.m_data;
        }
        other.m_data = nullptr;
        other.m_capacity = 0;
    }

    int32_t m_capacity = 0;
    T* m_data = nullptr;
    alignas(alignof(T) > 8 ? alignof(T) : 8) unsigned char m_inline[64];
};

template <class T> bool qrvSmallArrayResize(CSmallArray<T>& storage, int32_t n) noexcept
{
    return storage.resize(n);
}

/// Capacity reached from `capacity` by the growth rule c -> c + c*10/16 + 1 until it holds
/// `required` entries, limited to what kArrayMaxBytes allows; -1 when even that is too small.
inline int32_t qrvArrayGrownCapacity(int32_t capacity, int32_t required, size_t elementSize) noexcept
{
    const int64_t limit = std::min<int64_t>(INT32_MAX, int64_t(kArrayMaxBytes / elementSize));
    if (required > limit) return -1;
    int64_t c = capacity < 0 ? 0 : capacity;
    while (c < required)
        c += c * 10 / 16 + 1;
    return int32_t(c > limit ? limit : c);
}

/// A counted array of plain elements over CSmallArray. Elements beyond the count are undefined.
/// Copies that cannot get their storage come out empty; assign() reports that case.
/// No lock: the owner serialises access.
template <class T> class CArray
{
public:
    CArray() noexcept = default;
    CArray(const CArray& other) noexcept { assign(other); }
    CArray& operator=(const CArray& other) noexcept
    {
        if (this != &other && !assign(other)) m_count = 0;
        return *this;
    }
    CArray(CArray&& other) noexcept : m_storage(std::move(other.m_storage)), m_count(other.m_count)
    {
        other.m_count = 0;
    }
    CArray& operator=(CArray&& other) noexcept
    {
        if (this != &other)
        {
            m_storage = std::move(other.m_storage);
            m_count = other.m_count;
            other.m_count = 0;
        }
        return *this;
    }
    ~CArray() = default;

    int32_t count() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    int32_t capacity() const noexcept { return m_storage.capacity(); }
    T* data() noexcept { return m_storage.data(); }
    const T* data() const noexcept { return m_storage.data(); }
    CSmallArray<T>& storage() noexcept { return m_storage; }
    const CSmallArray<T>& storage() const noexcept { return m_storage; }

    T& operator[](int32_t i) noexcept
    {
        assert(i >= 0 && i < m_count);
        return m_storage.data()[i];
    }
    const T& operator[](int32_t i) const noexcept
    {
        assert(i >= 0 && i < m_count);
        return m_storage.data()[i];
    }

    T* begin() noexcept { return m_storage.data(); }
    T* end() noexcept { return m_storage.data() + m_count; }
    const T* begin() const noexcept { return m_storage.data(); }
    const T* end() const noexcept { return m_storage.data() + m_count; }

    /// Appends an uninitialised slot and returns it; null (array unchanged) when it cannot grow.
    T* add() noexcept
    {
        if (m_count == m_storage.capacity() && !growTo(m_count + int64_t(1))) return nullptr;
        return &m_storage.data()[m_count++];
    }

    bool add(const T& value) noexcept
    {
        T* slot = add();
        if (slot == nullptr) return false;
        *slot = value;
        return true;
    }

    /// Sets the count, growing the capacity by the growth rule; new elements are zeroed.
    bool setCount(int32_t n) noexcept
    {
        if (n < 0) return false;
        if (n > m_storage.capacity() && !growTo(n)) return false;
        if (n > m_count)
            std::memset(static_cast<void*>(m_storage.data() + m_count), 0, size_t(n - m_count) * sizeof(T));
        m_count = n;
        return true;
    }

    /// Removes the element at i and moves the later ones down; false for an index outside the count.
    bool removeAt(int32_t i) noexcept
    {
        if (i < 0 || i >= m_count) return false;
        T* d = m_storage.data();
        std::memmove(static_cast<void*>(d + i), d + i + 1, size_t(m_count - i - 1) * sizeof(T));
        --m_count;
        return true;
    }

    /// Count 0; the storage stays for reuse.
    void clear() noexcept { m_count = 0; }

    /// Makes this a copy of other's elements; false (this unchanged) when the storage cannot grow.
    bool assign(const CArray& other) noexcept
    {
        if (this == &other) return true;
        if (other.m_count > m_storage.capacity() && !m_storage.resize(other.m_count)) return false;
        if (other.m_count > 0)
            std::memcpy(static_cast<void*>(m_storage.data()), other.data(),
                        size_t(other.m_count) * sizeof(T));
        m_count = other.m_count;
        return true;
    }

private:
    bool growTo(int64_t required) noexcept
    {
        if (required > INT32_MAX) return false;
        const int32_t c = qrvArrayGrownCapacity(m_storage.capacity(), int32_t(required), sizeof(T));
        return c >= 0 && m_storage.resize(c);
    }

    CSmallArray<T> m_storage;
    int32_t m_count = 0;
};

/// Appends an uninitialised element and returns it, or null (array unchanged) when it cannot grow.
template <class T> T* qrvArrayAdd(CArray<T>& array) noexcept
{
    return array.add();
}

/// A list of pointers that owns its elements: each entry is a pool block holding a T constructed in
/// place, or null. Elements are deleted from the last to the first. No lock: the owner serialises
/// access.
template <class T> class CObjArray
{
public:
    CObjArray() noexcept = default;
    CObjArray(const CObjArray&) = delete;
    CObjArray& operator=(const CObjArray&) = delete;
    CObjArray(CObjArray&& other) noexcept : m_entries(std::move(other.m_entries)) {}
    CObjArray& operator=(CObjArray&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            m_entries = std::move(other.m_entries);
        }
        return *this;
    }
    ~CObjArray() { clear(); }

    int32_t count() const noexcept { return m_entries.count(); }
    bool empty() const noexcept { return m_entries.empty(); }
    T* operator[](int32_t i) const noexcept { return m_entries[i]; }
    T* const* begin() const noexcept { return m_entries.begin(); }
    T* const* end() const noexcept { return m_entries.end(); }
    CArray<T*>& entries() noexcept { return m_entries; }
    const CArray<T*>& entries() const noexcept { return m_entries; }

    /// Appends a new element constructed from args; null (list unchanged) when out of memory.
    template <class... Args> T* addNew(Args&&... args)
    {
        T** slot = m_entries.add();
        if (slot == nullptr) return nullptr;
        T* element = qrvNew<T>(std::forward<Args>(args)...);
        if (element == nullptr)
        {
            m_entries.setCount(m_entries.count() - 1);
            return nullptr;
        }
        *slot = element;
        return element;
    }

    /// Appends an element that the list then owns (it must come from qrvNew); false when the list
    /// cannot grow, in which case the caller keeps it.
    bool add(T* owned) noexcept { return m_entries.add(owned); }

    /// Deletes the element at i and moves the later entries down; false for an index outside the count.
    bool removeAt(int32_t i) noexcept
    {
        if (i < 0 || i >= m_entries.count()) return false;
        qrvDelete(m_entries[i]);
        return m_entries.removeAt(i);
    }

    /// Grows with default-constructed elements or deletes the elements above n, last first.
    /// When the storage or an element cannot be allocated the list is left as it was.
    bool resize(int32_t n)
    {
        const int32_t old = m_entries.count();
        if (n < 0) return false;
        if (n <= old)
        {
            deleteRange(old, n);
            m_entries.setCount(n);
            return true;
        }
        if (!m_entries.setCount(n)) return false;
        for (int32_t i = old; i < n; ++i)
        {
            m_entries[i] = qrvNew<T>();
            if (m_entries[i] == nullptr)
            {
                deleteRange(i, old);
                m_entries.setCount(old);
                return false;
            }
        }
        return true;
    }

    /// Deletes the elements from high - 1 down to low and leaves null entries; the range is clipped
    /// to the count, and the count is the caller's.
    void deleteRange(int32_t high, int32_t low) noexcept
    {
        if (high > m_entries.count()) high = m_entries.count();
        if (low < 0) low = 0;
        for (int32_t i = high - 1; i >= low; --i)
        {
            qrvDelete(m_entries[i]);
            m_entries[i] = nullptr;
        }
    }

    /// Deletes every element, last first; the storage stays for reuse.
    void clear() noexcept
    {
        deleteRange(m_entries.count(), 0);
        m_entries.clear();
    }

    /// Deletes every element and releases the storage.
    void free() noexcept
    {
        clear();
        m_entries = CArray<T*>();
    }

private:
    CArray<T*> m_entries;
};

template <class T> bool qrvObjArrayResize(CObjArray<T>& list, int32_t n)
{
    return list.resize(n);
}

template <class T> void qrvObjArrayDeleteRange(CObjArray<T>& list, int32_t high, int32_t low) noexcept
{
    list.deleteRange(high, low);
}

template <class T> void qrvObjArrayFree(CObjArray<T>& list) noexcept
{
    list.free();
}

/// The list of framework strings (split results, the lines of error records, name lists); every
/// string is a pool block of its own. Its special members live in CArray.cpp so that this header
/// does not need the string type. No lock: the owner serialises access.
class CStringList : public CObjArray<CString>
{
public:
    CStringList() noexcept;
    CStringList(CStringList&& other) noexcept;
    CStringList& operator=(CStringList&& other) noexcept;
    ~CStringList();
};

/// Appends a copy of text (same width); null (list unchanged) when out of memory.
CString* qrvStringListAdd(CStringList& list, const CString& text);
/// Makes target an owned copy of source; false (target unchanged) when out of memory.
bool qrvStringListAssign(CStringList& target, const CStringList& source);
/// The items with separator between them; empty for an empty list.
CString qrvStringListJoin(const CStringList& list, const CString& separator);
/// Appends an empty 8-bit string; null (list unchanged) when out of memory.
CString* qrvStringListAddNew(CStringList& list);
/// Deletes the string at index and moves the later ones down; false for an index outside the count.
bool qrvStringArrayRemoveAt(CStringList& list, int32_t index) noexcept;
/// Deletes every string, last first; the storage stays.
void qrvStringListClear(CStringList& list) noexcept;
/// Deletes every string, last first, and releases the storage.
void qrvStringListFree(CStringList& list) noexcept;

} // namespace qrv
