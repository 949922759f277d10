#pragma once
// The layout value graph of one window: every area variable is a value that is either a constant or
// a short stack program over constants and other values. A change propagates at once, depth first,
// to every dependant and queues the owning areas for arrange. Inside a deferral scope (a layout pass,
// a scale change) changes are collected instead and each reached value is recomputed once, inputs
// first, when the scope ends. Owned by the root area; main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Core/MathHelpers.h"

namespace qrv
{

class CViewArea;

/// A list of trivially copyable entries that keeps its first N inside the record and grows from n to
/// n + n*10/16 + 1 entries.
template <class T, uint32_t N> class TViewAreaSmallList
{
public:
    TViewAreaSmallList() = default;
    TViewAreaSmallList(const TViewAreaSmallList& o) { assign(o.data(), o.size()); }
    TViewAreaSmallList& operator=(const TViewAreaSmallList& o)
    {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    // A moved list hands over its heap block instead of copying it; the source is left empty.
    TViewAreaSmallList(TViewAreaSmallList&& o) noexcept { take(o); }
    TViewAreaSmallList& operator=(TViewAreaSmallList&& o) noexcept
    {
        if (this != &o)
        {
            release();
            take(o);
        }
        return *this;
    }
    ~TViewAreaSmallList() { release(); }

    uint32_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T* data() { return m_heap != nullptr ? m_heap : m_inline; }
    const T* data() const { return m_heap != nullptr ? m_heap : m_inline; }
    T& operator[](uint32_t i) { return data()[i]; }
    const T& operator[](uint32_t i) const { return data()[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_count; }

    void clear() { m_count = 0; }
    void push(T v)
    {
        if (m_count == capacity()) grow(m_count + 1);
        data()[m_count++] = v;
    }
    /// Counts n more entries and gives where they go, for the caller to write them all: one room
    /// check instead of one per entry.
    T* extend(uint32_t n)
    {
        if (m_count + n > capacity()) grow(m_count + n);
        T* const at = data() + m_count;
        m_count += n;
        return at;
    }
    void append(const TViewAreaSmallList& o)
    {
        const uint32_t n = o.size();
        if (m_count + n > capacity()) grow(m_count + n);
        std::memcpy(data() + m_count, o.data(), n * sizeof(T));
        m_count += n;
    }
    void assign(const T* src, uint32_t n)
    {
        m_count = 0;
        if (n > capacity()) grow(n);
        if (n != 0) std::memcpy(data(), src, n * sizeof(T));
        m_count = n;
    }
    void removeAt(uint32_t i)
    {
        T* d = data();
        std::memmove(d + i, d + i + 1, (m_count - i - 1) * sizeof(T));
        --m_count;
    }
    /// Gives back the heap storage; the list is empty afterwards.
    void release()
    {
        std::free(m_heap);
        m_heap = nullptr;
        m_capacity = N;
        m_count = 0;
    }

private:
    // Only into an empty list without a heap block.
    void take(TViewAreaSmallList& o) noexcept
    {
        m_count = o.m_count;
        if (o.m_heap != nullptr)
        {
            m_heap = o.m_heap;
            m_capacity = o.m_capacity;
            o.m_heap = nullptr;
            o.m_capacity = N;
        }
        else if (m_count != 0)
            std::memcpy(m_inline, o.m_inline, m_count * sizeof(T));
        o.m_count = 0;
    }
    uint32_t capacity() const { return m_capacity; }
    void grow(uint32_t need)
    {
        uint32_t cap = m_capacity;
        while (cap < need)
            cap = cap + cap * 10 / 16 + 1;
        T* p = static_cast<T*>(std::malloc(cap * sizeof(T)));
        if (p == nullptr) throw std::bad_alloc();
        std::memcpy(p, data(), m_count * sizeof(T));
        std::free(m_heap);
        m_heap = p;
        m_capacity = cap;
    }

    // Count first and the inline entries next: a short list is read from one cache line.
    uint32_t m_count = 0;
    uint32_t m_capacity = N;
    T m_inline[N];
    T* m_heap = nullptr;
};

using CViewAreaProgram = TViewAreaSmallList<uint32_t, 12>;

/// Operation codes of value programs.
enum : uint32_t
{
    kOpConst = 0,
    kOpDiv = 1,
    kOpDivOr = 2,
    kOpHalf = 3,
    kOpFloor = 4,
    kOpMax2 = 5,
    kOpMaxN = 6,
    kOpMin2 = 7,
    kOpClamp = 8,
    kOpSub = 9,
    kOpMul = 10,
    kOpAdd = 11,
    kOpRound = 12,
    kOpValue = 13,
    // Skipped like any code above 13; as a program's first word it marks a value that only holds an
    // expression several readers share: storing it adds no recursion level, as if each reader ran the
    // expression itself.
    kOpShare = 14,
};

/// Words read in place from one of the graph's word stores; valid until that store next changes.
class CViewAreaWordView
{
public:
    CViewAreaWordView(const uint32_t* words, uint32_t count) : m_words(words), m_count(count) {}
    uint32_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const uint32_t* data() const { return m_words; }
    const uint32_t& operator[](uint32_t i) const { return m_words[i]; }
    const uint32_t* begin() const { return m_words; }
    const uint32_t* end() const { return m_words + m_count; }

private:
    const uint32_t* m_words;
    uint32_t m_count;
};

/// A stored program's words, read in place from its page's word store. Valid until the next program
/// is stored on that page.
using CViewAreaProgramView = CViewAreaWordView;

inline bool qrvProgramIsShare(CViewAreaProgramView p)
{
    return !p.empty() && p[0] == kOpShare;
}

/// A value's dependants, read in place from the graph's link store. Valid until the next link change.
using CViewAreaDependants = CViewAreaWordView;

/// One value's fields, seen through references into the page's arrays.
struct SViewAreaValue
{
    double& value;
    CViewAreaProgramView program;
    CViewArea*& owner;
    int32_t& nextFree;
    CViewAreaDependants dependants;
};

struct SViewAreaConstValue
{
    const double& value;
    CViewAreaProgramView program;
    CViewArea* const& owner;
    const int32_t& nextFree;
    CViewAreaDependants dependants;
};

/// Where a value's program stands in its page's word store.
struct SViewAreaProgramSlot
{
    uint32_t offset;
    uint32_t count;
};

/// Where a value's dependant list stands in the graph's link store: its entries from offset on, behind
/// a word that holds the room of the block. Offset 0 for no block. The first entry of a list without
/// a block stays in the record, offset holding it, marked in count: most values with readers have
/// one, and the walks then read nothing but the record.
struct SViewAreaLinkSlot
{
    static constexpr uint32_t kInRecord = 0x80000000u;
    uint32_t offset;
    uint32_t count;
    uint32_t size() const { return count & ~kInRecord; }
    const uint32_t* entries(const uint32_t* store) const
    {
        return count & kInRecord ? &offset : store + offset;
    }
};

/// A page's program words. Grows through realloc, which moves a large block by remapping its pages
/// rather than copying them into fresh ones; words a resize adds are left unset, as they are written
/// at once.
class CViewAreaWordStore
{
public:
    CViewAreaWordStore() = default;
    CViewAreaWordStore(const CViewAreaWordStore&) = delete;
    CViewAreaWordStore& operator=(const CViewAreaWordStore&) = delete;
    ~CViewAreaWordStore() { std::free(m_data); }
    uint32_t* data() { return m_data; }
    const uint32_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    void reserve(size_t n)
    {
        if (n > m_capacity) reallocate(n);
    }
    void resize(size_t n)
    {
        if (n > m_capacity) reallocate(n > m_capacity * 2 ? n : m_capacity * 2);
        m_size = n;
    }
    void swap(CViewAreaWordStore& o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        std::swap(m_capacity, o.m_capacity);
    }

private:
    void reallocate(size_t n)
    {
        void* p = std::realloc(m_data, n * sizeof(uint32_t));
        if (p == nullptr) throw std::bad_alloc();
        m_data = static_cast<uint32_t*>(p);
        m_capacity = n;
    }

    uint32_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

/// 2048 values, one array per field: a recomputation reads the values it needs from a dense array
/// (an area's variables share a few cache lines). Programs are not heap blocks of their own: their
/// words lie in one store per page, one after another in the order they were built, so that the
/// programs of an area's pass are read as one stream; words left behind by a replaced program are
/// counted and squeezed out once they are the larger part of the store. Dependant lists lie the same
/// way in one store of the graph, in blocks of a power of two words that move to its end when they
/// fill up: a list's record is 8 bytes, and the lists an area's programs first link lie side by side.
struct alignas(64) SViewAreaPage
{
    SViewAreaProgramSlot programs[2048] = {};
    SViewAreaLinkSlot links[2048] = {};
    double values[2048] = {};
    CViewArea* owners[2048] = {};
    int32_t nextFree[2048] = {};
    CViewAreaWordStore words;
    uint32_t garbage = 0;
};

/// The queue kinds, in the order removeArea visits them.
enum EViewAreaQueue : int
{
    kQueueArrangeChildren = 0,
    kQueueCompactSize = 1,
    kQueueViewAreaUpdate = 2,
    kQueueArrange = 3,
    kQueueCount = 4,
};

/// A detached or live list of areas. Removed entries of a batch become null so that the others keep
/// their positions (areas remember where they stand).
struct SViewAreaQueue
{
    std::vector<CViewArea*> areas;
    uint32_t head = 0;
    uint32_t live = 0;
};

class CViewAreaGraph
{
public:
    static constexpr int32_t kPageSize = 2048;
    static constexpr int kStackSize = 256;
    static constexpr int kMaxLevel = 201;
    static constexpr double kChangeEpsilon = 2.2204461e-16;

    CViewAreaGraph() = default;
    ~CViewAreaGraph();
    CViewAreaGraph(const CViewAreaGraph&) = delete;
    CViewAreaGraph& operator=(const CViewAreaGraph&) = delete;

    /// Given back values first, the last given back first, then new ones in index order.
    int32_t allocValue(CViewArea* owner, double** valuePointer = nullptr)
    {
        // Inline for new values, which an area's construction takes two dozen of.
        if (m_freeHead == -1 && m_freshNext != m_freshEnd)
            return takeValue(m_freshNext++, owner, valuePointer);
        return allocListedValue(owner, valuePointer);
    }
    void freeValue(int32_t index);
    /// Every area of the graph is about to go with the graph: from now on a freed value only loses its
    /// owner, and its links and program go with the pages.
    void beginTeardown() { m_tearingDown = true; }
    void setConstant(int32_t index, double v);
    void setProgram(int32_t index, const CViewAreaProgram& program);
    /// The same, taking the program's storage.
    void setProgram(int32_t index, CViewAreaProgram&& program);
    void clearProgram(int32_t index);
    void evaluate(int32_t index, int level);
    /// Links a value into the dependant lists of the values its program reads.
    [[gnu::always_inline]] inline void linkDependants(int32_t index);
    void resizeValueTable(uint32_t count);

    /// Scopes nest; when the outermost ends, every value reached from the changes made inside is
    /// recomputed once, after all its inputs, so that nothing reads a value about to move again.
    /// Values are stale inside the scope: only program building may happen there.
    void beginDeferral() { ++m_deferDepth; }
    void endDeferral();
    bool isDeferring() const { return m_deferDepth > 0; }

    /// The constant pool: an entry within one part in ten thousand is shared.
    uint32_t findOrAddConstant(double v);
    uint32_t constantCount() const { return uint32_t(m_constants.size()); }
    double constant(uint32_t k) const { return m_constants[k]; }

    void queueArrangeChildren(CViewArea* area) { queue(kQueueArrangeChildren, area); }
    void queueCompactSizeUpdate(CViewArea* area) { queue(kQueueCompactSize, area); }
    void queueViewAreaUpdate(CViewArea* area) { queue(kQueueViewAreaUpdate, area); }
    void queueArrange(CViewArea* area) { queue(kQueueArrange, area); }
    void removeArea(CViewArea* area);
    /// Called when a queue gets its first area since it was last taken, so that the window's
    /// renderer knows it has work; null for none.
    void setQueueHook(void (*hook)(void* context), void* context)
    {
        m_queueHook = hook;
        m_queueHookContext = context;
    }
    /// Takes a queue away from the graph (null when empty); the caller owns the list.
    SViewAreaQueue* detachQueue(int which);
    /// The live queue, or null when nothing was queued since its last detach.
    const SViewAreaQueue* queue(int which) const { return m_queues[which]; }
    /// Areas of a live queue in order, nulls skipped.
    std::vector<CViewArea*> queuedAreas(int which) const;

    SViewAreaValue value(int32_t index)
    {
        SViewAreaPage& p = page(index);
        const uint32_t k = uint32_t(index) & 2047;
        return {p.values[k], viewOf(p, k), p.owners[k], p.nextFree[k], dependantsOf(uint32_t(index))};
    }
    SViewAreaConstValue value(int32_t index) const
    {
        const SViewAreaPage& p = page(index);
        const uint32_t k = uint32_t(index) & 2047;
        return {p.values[k], viewOf(p, k), p.owners[k], p.nextFree[k], dependantsOf(uint32_t(index))};
    }
    /// Asks for a value's program record ahead of a setProgram on it. Forced inline: a call to a
    /// function that only prefetches is dropped by the compiler.
    [[gnu::always_inline]] void prefetchProgram(int32_t index) const
    {
        if (index >= 0 && valid(uint32_t(index)))
            __builtin_prefetch(programSlotOf(uint32_t(index)), 1);
    }
    /// Where a value is stored; it stays there while the graph lives.
    double* valueAddress(int32_t index) { return &valueOf(uint32_t(index)); }
    /// The value stored at an address valueAddress gave, or -1. Searches the pages.
    int32_t valueAt(const double* address) const;
    uint32_t valueCount() const { return m_valueCount; }
    /// The value the next allocValue takes without growing the table, or -1.
    int32_t freeHead() const
    {
        return m_freeHead != -1 ? m_freeHead : m_freshNext < m_freshEnd ? int32_t(m_freshNext) : -1;
    }

private:
    SViewAreaPage& page(int32_t index) { return *m_pages[size_t(uint32_t(index)) >> 11]; }
    const SViewAreaPage& page(int32_t index) const { return *m_pages[size_t(uint32_t(index)) >> 11]; }
    double& valueOf(uint32_t index) { return m_pages[index >> 11]->values[index & 2047]; }
    const double& valueOf(uint32_t index) const { return m_pages[index >> 11]->values[index & 2047]; }
    /// From the free list, or after growing the table.
    int32_t allocListedValue(CViewArea* owner, double** valuePointer);
    int32_t takeValue(uint32_t index, CViewArea* owner, double** valuePointer)
    {
        ++m_linkVersion;
        ++m_programVersion;
        SViewAreaPage& p = *m_pages[index >> 11];
        const uint32_t k = index & 2047;
        // A new value has neither, but for a program set on it or reading it before it was taken.
        if (p.programs[k].count != 0) dropProgram(index);
        if (p.links[k].count != 0 || p.links[k].offset != 0) releaseLinks(p.links[k]);
        p.owners[k] = owner;
        p.values[k] = 0;
        p.nextFree[k] = -1;
        if (valuePointer != nullptr) *valuePointer = &p.values[k];
        return int32_t(index);
    }
    const SViewAreaProgramSlot* programSlotOf(uint32_t index) const
    {
        return &m_pages[index >> 11]->programs[index & 2047];
    }
    static CViewAreaProgramView viewOf(const SViewAreaPage& p, uint32_t k)
    {
        return {p.words.data() + p.programs[k].offset, p.programs[k].count};
    }
    CViewAreaProgramView programOf(uint32_t index) const { return viewOf(*m_pages[index >> 11], index & 2047); }
    /// Puts a program's words in place of the value's. This and programSet are inlined into
    /// setProgram: a first layout sets a program for nearly every value.
    [[gnu::always_inline]] inline void storeProgram(uint32_t index, const uint32_t* words, uint32_t count);
    void dropProgram(uint32_t index);
    static void compactWords(SViewAreaPage& p);
    CViewAreaDependants dependantsOf(uint32_t index) const
    {
        const SViewAreaLinkSlot& s = m_pages[index >> 11]->links[index & 2047];
        return {s.entries(m_linkWords.data()), s.size()};
    }
    SViewAreaLinkSlot& linkSlot(uint32_t index) { return m_pages[index >> 11]->links[index & 2047]; }
    const SViewAreaLinkSlot* linkSlotOf(uint32_t index) const { return &m_pages[index >> 11]->links[index & 2047]; }
    /// Appends a dependant to a list unless it is its last entry already; false then.
    [[gnu::always_inline]] inline bool linkOne(SViewAreaLinkSlot& slot, uint32_t self);
    /// linkDependants for programs of more than one push.
    [[gnu::noinline]] void linkInputs(const uint32_t* words, uint32_t count, uint32_t self);
    /// Appends a dependant to a list, moving the list when its block is full.
    void pushLink(SViewAreaLinkSlot& s, uint32_t dependant);
    void removeLink(SViewAreaLinkSlot& s, uint32_t at);
    /// Makes room for the link store to hold the given words. It grows in steps of at least the
    /// table's size: a first layout links a few words per value, and each smaller step would copy the
    /// whole store again.
    void reserveLinks(size_t words)
    {
        if (words > m_linkWords.capacity())
            m_linkWords.reserve(
                std::max(std::max(words, m_linkWords.capacity() * 2), size_t(m_valueCount) * 4));
    }
    /// Gives the list's block back; the list is empty afterwards.
    void releaseLinks(SViewAreaLinkSlot& s);
    void compactLinks();
    /// Compacts once dropped blocks make up more than half of a store past its first pages.
    void compactLinksIfWasteful()
    {
        if (m_linkGarbage > kPageSize * 4 && m_linkGarbage * 2 > m_linkWords.size()) compactLinks();
    }
    CViewArea* ownerOf(uint32_t index) const { return m_pages[index >> 11]->owners[index & 2047]; }

    friend void qrvValueGraphSet(CViewAreaGraph* graph, int32_t index, int level, double v, bool shared);
    void queue(int which, CViewArea* area);
    /// After a new program is in place: links and evaluates it, or leaves it for the deferred run.
    [[gnu::always_inline]] inline void programSet(int32_t index);
    void unlinkInputs(int32_t index);
    bool valid(uint32_t index) const { return index < m_valueCount; }
    /// Runs the program; false when it leaves no single value.
    bool run(int32_t index, double& result) const;
    /// Runs program words; unchecked only for words whose shape was checked before (compileOrder).
    /// kDeep: the words may hold more pushes than the stack has entries.
    template <bool kChecked, bool kDeep> bool exec(const uint32_t* p, uint32_t count, double& result) const;
    void flushDeferred();
    /// Needs of the last walk's order: the seeds at level 0, the rest unmoved.
    void markSeeds();
    void runOrder();
    void compileOrder();
    void runCompiled();
    uint32_t compiledHeader(CViewAreaProgramView p) const;
    void prefetchRecord(uint32_t index) const;

    // Deferred propagation: values to evaluate when the scope ends, and the scratch of a flush, kept
    // to be reused: per value 0 when the last walk did not reach it, kVisiting while the walk stands
    // on it, else its finishing index + 1. The next walk clears the slots of the values the last one
    // reached (its order) instead of stamping every slot, so that one word per value is enough. A walk
    // entry is a value the walk stands on and the part of its dependant list still to go.
    struct SWalk
    {
        int32_t index;
        const uint32_t* next;
        const uint32_t* end;
    };
    static constexpr uint32_t kVisiting = 0xFFFFFFFFu;
    int m_deferDepth = 0;
    std::vector<int32_t> m_seeds;
    std::vector<int32_t> m_order;
    std::vector<SWalk> m_walk;
    std::vector<uint32_t> m_inputs;
    std::vector<uint32_t> m_freedReaders;
    // One store for the dependant lists of all pages: it grows a few times over a first layout rather
    // than once per page.
    CViewAreaWordStore m_linkWords;
    uint32_t m_linkGarbage = 0;
    // The order runs in reverse finishing order: the place of a value reached by the last walk is
    // known from its finishing index without a pass that writes it to every slot.
    uint32_t positionOf(uint32_t index) const { return uint32_t(m_order.size()) - m_slots[index]; }
    // Zeroed (unvisited) scratch that grows without a fill: a large calloc block comes as fresh pages,
    // cleared only where a walk touches them.
    class CSlots
    {
    public:
        CSlots() = default;
        CSlots(const CSlots&) = delete;
        CSlots& operator=(const CSlots&) = delete;
        ~CSlots() { std::free(m_data); }
        size_t size() const { return m_size; }
        uint32_t& operator[](size_t i) { return m_data[i]; }
        const uint32_t& operator[](size_t i) const { return m_data[i]; }
        /// All slots unvisited afterwards.
        void resizeZeroed(uint32_t count)
        {
            uint32_t* p = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
            if (p == nullptr) throw std::bad_alloc();
            std::free(m_data);
            m_data = p;
            m_size = count;
        }

    private:
        uint32_t* m_data = nullptr;
        uint32_t m_size = 0;
    };
    CSlots m_slots;
    // Any change of a dependant list or of the table moves the link version; the last order is reused
    // while it stands and the changes are the same.
    uint64_t m_linkVersion = 0;
    bool m_tearingDown = false;
    uint64_t m_orderVersion = ~uint64_t(0);
    std::vector<int32_t> m_orderSeeds;
    // A reused order runs from one stream that holds, value by value, its program's words behind a
    // header (word count, or one of the marks below) and its dependants' positions. It stands while
    // the order does and no program changes; programs change only through the graph's setters, which
    // move the program version.
    static constexpr uint32_t kCompiledNone = 0xFFFFFFFFu;
    static constexpr uint32_t kCompiledChecked = 0xFFFFFFFEu;
    static constexpr uint32_t kCompiledBack = 0x80000000u;
    uint64_t m_programVersion = 0;
    uint64_t m_compiledVersion = ~uint64_t(0);
    std::vector<uint32_t> m_compiled;
    std::vector<uint32_t> m_compiledStart;
    std::vector<CViewArea*> m_compiledOwners;
    // Per position: level of the latest moved input, or -1. Levels stay below kMaxLevel.
    std::vector<int16_t> m_need;
    static_assert(kMaxLevel <= 0x7FFF);

    struct SSortedConstant
    {
        double value;
        uint32_t index;
    };
    static constexpr uint32_t kNoConstant = 0xFFFFFFFFu;
    std::vector<double> m_constants;
    /// The finite entries by value, for the search of near ones.
    std::vector<SSortedConstant> m_sortedConstants;
    uint32_t m_firstInfinite = kNoConstant;
    struct SRecentConstant
    {
        uint64_t bits = 0;
        uint32_t index = kNoConstant;
    };
    /// Answers for finite values by their bits, one per slot of a hash of them.
    SRecentConstant m_recentConstants[64];
    int32_t m_freeHead = -1;
    // Values from m_freshNext to m_freshEnd came with the last growth and were never handed out; the
    // free list holds only values given back.
    uint32_t m_freshNext = 0;
    uint32_t m_freshEnd = 0;
    SViewAreaQueue* m_queues[kQueueCount] = {};
    void (*m_queueHook)(void* context) = nullptr;
    void* m_queueHookContext = nullptr;
    uint32_t m_valueCount = 0;
    std::vector<SViewAreaPage*> m_pages;
};

/// Stores a computed value at the given level (at least 1, 0 for a shared expression set at once) and
/// recomputes its dependants. A shared expression stands for the expression in each reader, so any
/// difference at all reaches them: they see what they would have computed themselves, and each keeps
/// its own change test.
void qrvValueGraphSet(CViewAreaGraph* graph, int32_t index, int level, double v, bool shared = false);
/// Shared constant index of v.
inline uint32_t qrvDoubleListFindOrAdd(CViewAreaGraph* graph, double v)
{
    return graph->findOrAddConstant(v);
}
/// True when b replaces a under the layout's relative change test. Inline: the rectangle pass calls
/// these for every area.
inline bool qrvLayoutChanged(double a, double b)
{
    return std::fabs(a - b) > (std::fabs(b) + std::fabs(a)) * CViewAreaGraph::kChangeEpsilon;
}
} // namespace qrv
