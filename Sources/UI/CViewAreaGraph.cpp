#include "UI/CViewAreaGraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "Core/CLog.h"
#include "UI/CViewArea.h"

namespace qrv
{

namespace
{

// A shared expression stands for the expression in each reader: any change of its bits passes on.
bool valueChanged(double a, double b, bool shared)
{
    return shared ? std::memcmp(&a, &b, sizeof(double)) != 0 : qrvLayoutChanged(a, b);
}

} // namespace

CViewAreaGraph::~CViewAreaGraph()
{
    for (SViewAreaQueue*& q : m_queues)
    {
        delete q;
        q = nullptr;
    }
    for (SViewAreaPage* page : m_pages)
        delete page;
}

void CViewAreaGraph::resizeValueTable(uint32_t count)
{
    const size_t pages = (size_t(count) + kPageSize - 1) / kPageSize;
    while (m_pages.size() > pages)
    {
        delete m_pages.back();
        m_pages.pop_back();
    }
    while (m_pages.size() < pages)
        m_pages.push_back(new SViewAreaPage);
    m_valueCount = uint32_t(m_pages.size() * kPageSize);
    m_freshEnd = std::min(m_freshEnd, m_valueCount);
    m_freshNext = std::min(m_freshNext, m_freshEnd);
    ++m_linkVersion;
}

int32_t CViewAreaGraph::valueAt(const double* address) const
{
    const std::less<const double*> before;
    for (size_t k = 0; k < m_pages.size(); ++k)
    {
        const double* const values = m_pages[k]->values;
        if (!before(address, values) && before(address, values + kPageSize))
            return int32_t(k * kPageSize + size_t(address - values));
    }
    return -1;
}

int32_t CViewAreaGraph::allocListedValue(CViewArea* owner, double** valuePointer)
{
    if (m_freeHead == -1)
    {
        m_freshNext = m_valueCount;
        resizeValueTable(m_valueCount + 1);
        m_freshEnd = m_valueCount;
        return allocValue(owner, valuePointer);
    }
    const int32_t index = m_freeHead;
    m_freeHead = page(index).nextFree[uint32_t(index) & 2047];
    return takeValue(uint32_t(index), owner, valuePointer);
}

void CViewAreaGraph::freeValue(int32_t index)
{
    if (index < 0 || !valid(uint32_t(index))) return;
    const SViewAreaValue v = value(index);
    if (m_tearingDown)
    {
        // A pass run meanwhile must not queue a gone area, nor reuse an order naming it.
        v.owner = nullptr;
        ++m_linkVersion;
        ++m_programVersion;
        return;
    }
    // Dependants keep their last value; their programs would read a value that is gone.
    // Unlinking a dependant removes it from this very list: work on a copy.
    m_freedReaders.assign(v.dependants.begin(), v.dependants.end());
    for (uint32_t d : m_freedReaders)
    {
        if (!valid(d)) continue;
        unlinkInputs(int32_t(d));
        dropProgram(d);
        ++m_programVersion;
    }
    unlinkInputs(index);
    dropProgram(uint32_t(index));
    releaseLinks(linkSlot(uint32_t(index)));
    ++m_linkVersion;
    ++m_programVersion;
    v.value = 0;
    v.owner = nullptr;
    v.nextFree = m_freeHead;
    m_freeHead = index;
}

void CViewAreaGraph::unlinkInputs(int32_t index)
{
    const CViewAreaProgramView p = programOf(uint32_t(index));
    if (p.empty()) return;
    // Each input once: a program may read the same value several times but is linked to it once.
    m_inputs.clear();
    for (uint32_t i = 0; i < p.size(); ++i)
    {
        const uint32_t op = p[i];
        if (op == kOpConst)
        {
            ++i;
            continue;
        }
        if (op != kOpValue || i + 1 >= p.size()) continue;
        const uint32_t input = p[++i];
        if (valid(input)) m_inputs.push_back(input);
    }
    std::sort(m_inputs.begin(), m_inputs.end());
    m_inputs.erase(std::unique(m_inputs.begin(), m_inputs.end()), m_inputs.end());
    for (uint32_t input : m_inputs)
    {
        // Recent links are the likeliest to go: search from the end.
        const CViewAreaDependants deps = dependantsOf(input);
        for (uint32_t k = deps.size(); k-- > 0;)
            if (deps[k] == uint32_t(index))
            {
                removeLink(linkSlot(input), k);
                ++m_linkVersion;
                break;
            }
    }
}

namespace
{

// A list's entry kept in its record moves to a new block of four words at the end of the store.
// Offset 0 stands for no block: the store starts with an unused word.
void moveRecordEntryToBlock(CViewAreaWordStore& store, SViewAreaLinkSlot& s)
{
    const uint32_t first = s.offset;
    const uint32_t offset = uint32_t(std::max<size_t>(store.size(), 1)) + 1;
    store.resize(offset + 3);
    store.data()[offset - 1] = 3;
    store.data()[offset] = first;
    s.offset = offset;
    s.count = 1;
}

} // namespace

bool CViewAreaGraph::linkOne(SViewAreaLinkSlot& slot, uint32_t self)
{
    // Links are removed whenever a program is replaced or emptied, so the value can only stand in
    // this list already when its own program reads the input twice: as the last entry. A list that
    // never had a block keeps its first entry in the record.
    if (slot.count == 0 && slot.offset == 0)
    {
        slot.offset = self;
        slot.count = 1 | SViewAreaLinkSlot::kInRecord;
        return true;
    }
    if (slot.count & SViewAreaLinkSlot::kInRecord)
    {
        if (slot.offset == self) return false;
        // The second entry: both go to a new block at the end of the store, as pushLink would place
        // them, without its growth and compaction checks while the store has room.
        if (std::max<size_t>(m_linkWords.size(), 1) + 4 > m_linkWords.capacity())
        {
            pushLink(slot, self);
            return true;
        }
        moveRecordEntryToBlock(m_linkWords, slot);
        m_linkWords.data()[slot.offset + slot.count++] = self;
        return true;
    }
    uint32_t* const links = m_linkWords.data();
    if (slot.count != 0 && links[slot.offset + slot.count - 1] == self) return false;
    // Room in the block: the entry goes in place; else the block grows or moves.
    if (slot.count < links[slot.offset - 1])
        links[slot.offset + slot.count++] = self;
    else
        pushLink(slot, self);
    return true;
}

void CViewAreaGraph::linkDependants(int32_t index)
{
    const SViewAreaPage& page = *m_pages[uint32_t(index) >> 11];
    const SViewAreaProgramSlot& slot = page.programs[index & 2047];
    const uint32_t* const words = page.words.data() + slot.offset;
    // Most programs only read one value (a child's slot from its parent's shared space): one link, no
    // batch, and none of the batch's frame.
    if (slot.count == 2)
    {
        const uint32_t operand = words[1];
        if (words[0] == kOpValue && operand < m_valueCount &&
            linkOne(m_pages[operand >> 11]->links[operand & 2047], uint32_t(index)))
            ++m_linkVersion;
        return;
    }
    if (slot.count > 2) linkInputs(words, slot.count, uint32_t(index));
}

void CViewAreaGraph::linkInputs(const uint32_t* words, uint32_t count, uint32_t self)
{
    // Pushing a link writes words the compiler cannot tell from the program's: keep what the loops
    // read in locals.
    const uint32_t valueCount = m_valueCount;
    SViewAreaPage* const* const pages = m_pages.data();
    bool linked = false;
    // The inputs' lists lie far apart: one pass over the words gathers a batch of the inputs' records
    // and asks for them all before the first is read, so that their misses overlap; the next links
    // them in program order. (Linking in another order would change the order of the lists' blocks.)
    constexpr uint32_t kBatch = 64;
    SViewAreaLinkSlot* batch[kBatch];
    // A push in the last word has no operand.
    const uint32_t* w = words;
    const uint32_t* const last = words + count - 1;
    while (w < last)
    {
        uint32_t n = 0;
        while (w < last && n < kBatch)
        {
            const uint32_t op = *w;
            if (op == kOpValue)
            {
                const uint32_t operand = w[1];
                w += 2;
                if (operand < valueCount)
                {
                    SViewAreaLinkSlot* const slot = &pages[operand >> 11]->links[operand & 2047];
                    __builtin_prefetch(slot);
                    batch[n++] = slot;
                }
            }
            else
                w += op == kOpConst ? 2 : 1;
        }
        for (uint32_t k = 0; k < n; ++k)
            if (linkOne(*batch[k], self)) linked = true;
    }
    if (linked) ++m_linkVersion;
}

namespace
{

// Most programs read one value, two words: copied without a call.
void copyProgramWords(uint32_t* to, const uint32_t* from, uint32_t count)
{
    if (count == 2)
    {
        to[0] = from[0];
        to[1] = from[1];
    }
    else
        std::memcpy(to, from, count * sizeof(uint32_t));
}

bool sameProgram(CViewAreaProgramView a, const CViewAreaProgram& b)
{
    return !a.empty() && a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), b.size() * sizeof(uint32_t)) == 0;
}

} // namespace

void CViewAreaGraph::pushLink(SViewAreaLinkSlot& s, uint32_t dependant)
{
    CViewAreaWordStore& store = m_linkWords;
    if (s.count & SViewAreaLinkSlot::kInRecord)
    {
        reserveLinks(std::max<size_t>(store.size(), 1) + 4);
        moveRecordEntryToBlock(store, s);
    }
    uint32_t room = s.offset != 0 ? store.data()[s.offset - 1] : 0;
    if (s.count == room)
    {
        // Blocks of 4, 8, 16... words: the room word and 3, 7, 15... entries.
        const uint32_t block = room == 0 ? 4 : (room + 1) * 2;
        if (s.offset != 0 && s.offset + room == store.size())
        {
            reserveLinks(s.offset - 1 + block);
            store.resize(s.offset - 1 + block);
        }
        else
        {
            if (s.offset != 0) m_linkGarbage += room + 1;
            // Offset 0 stands for no block: the store starts with an unused word.
            const uint32_t offset = uint32_t(std::max<size_t>(store.size(), 1)) + 1;
            reserveLinks(offset - 1 + block);
            store.resize(offset - 1 + block);
            if (s.count != 0)
                std::memcpy(store.data() + offset, store.data() + s.offset, s.count * sizeof(uint32_t));
            s.offset = offset;
        }
        room = block - 1;
        store.data()[s.offset - 1] = room;
    }
    store.data()[s.offset + s.count++] = dependant;
    compactLinksIfWasteful();
}

void CViewAreaGraph::removeLink(SViewAreaLinkSlot& s, uint32_t at)
{
    if (s.count & SViewAreaLinkSlot::kInRecord)
    {
        s.offset = 0;
        s.count = 0;
        return;
    }
    uint32_t* d = m_linkWords.data() + s.offset;
    std::memmove(d + at, d + at + 1, (s.count - at - 1) * sizeof(uint32_t));
    --s.count;
}

void CViewAreaGraph::releaseLinks(SViewAreaLinkSlot& s)
{
    if (s.offset != 0 && !(s.count & SViewAreaLinkSlot::kInRecord))
    {
        const uint32_t room = m_linkWords.data()[s.offset - 1];
        // The latest block is given back at once.
        if (s.offset + room == m_linkWords.size())
            m_linkWords.resize(s.offset - 1);
        else
            m_linkGarbage += room + 1;
    }
    s.offset = 0;
    s.count = 0;
}

void CViewAreaGraph::compactLinks()
{
    CViewAreaWordStore kept;
    kept.reserve(m_linkWords.size() - m_linkGarbage + size_t(m_valueCount) * 2);
    kept.resize(1);
    for (SViewAreaPage* page : m_pages)
        for (SViewAreaLinkSlot& s : page->links)
        {
            if (s.count & SViewAreaLinkSlot::kInRecord) continue;
            if (s.count == 0)
            {
                // An empty list takes a block again with its first entry.
                s.offset = 0;
                continue;
            }
            uint32_t block = 4;
            while (block - 1 < s.count)
                block *= 2;
            const uint32_t offset = uint32_t(kept.size()) + 1;
            kept.resize(kept.size() + block);
            kept.data()[offset - 1] = block - 1;
            std::memcpy(kept.data() + offset, m_linkWords.data() + s.offset, s.count * sizeof(uint32_t));
            s.offset = offset;
        }
    m_linkWords.swap(kept);
    m_linkGarbage = 0;
}

void CViewAreaGraph::dropProgram(uint32_t index)
{
    SViewAreaPage& p = *m_pages[index >> 11];
    SViewAreaProgramSlot& s = p.programs[index & 2047];
    if (s.count == 0) return;
    // The latest words to be stored are given back at once.
    if (s.offset + s.count == p.words.size())
        p.words.resize(s.offset);
    else
        p.garbage += s.count;
    s.count = 0;
}

void CViewAreaGraph::storeProgram(uint32_t index, const uint32_t* words, uint32_t count)
{
    if (count == 0)
    {
        dropProgram(index);
        return;
    }
    SViewAreaPage& p = *m_pages[index >> 11];
    SViewAreaProgramSlot& s = p.programs[index & 2047];
    if (count <= s.count)
    {
        // Programs are mostly rebuilt with the same shape: they keep their place.
        copyProgramWords(p.words.data() + s.offset, words, count);
        p.garbage += s.count - count;
        s.count = count;
        return;
    }
    if (p.words.capacity() == 0) p.words.reserve(kPageSize * 8);
    if (s.count != 0 && s.offset + s.count == p.words.size())
        p.words.resize(s.offset + count);
    else
    {
        p.garbage += s.count;
        s.offset = uint32_t(p.words.size());
        p.words.resize(p.words.size() + count);
    }
    copyProgramWords(p.words.data() + s.offset, words, count);
    s.count = count;
    if (p.garbage > kPageSize * 2 && p.garbage * 2 > p.words.size()) compactWords(p);
}

void CViewAreaGraph::compactWords(SViewAreaPage& p)
{
    CViewAreaWordStore kept;
    kept.reserve(p.words.size() - p.garbage + kPageSize * 2);
    for (SViewAreaProgramSlot& s : p.programs)
    {
        if (s.count == 0) continue;
        const uint32_t offset = uint32_t(kept.size());
        kept.resize(offset + s.count);
        std::memcpy(kept.data() + offset, p.words.data() + s.offset, s.count * sizeof(uint32_t));
        s.offset = offset;
    }
    p.words.swap(kept);
    p.garbage = 0;
}

void CViewAreaGraph::programSet(int32_t index)
{
    ++m_programVersion;
    linkDependants(index);
    if (m_deferDepth > 0)
        m_seeds.push_back(index);
    else
        evaluate(index, 0);
}

void CViewAreaGraph::setProgram(int32_t index, const CViewAreaProgram& program)
{
    SViewAreaPage& page = *m_pages[uint32_t(index) >> 11];
    SViewAreaProgramSlot& slot = page.programs[index & 2047];
    // Most programs of a first layout's pass read one value (a child's slot from its parent's shared
    // space) into a value without a program: stored at the end of a store with room, linked and left
    // for the run in one go, without the general path's look-ups of what it has just written.
    if (slot.count == 0 && program.size() == 2 && m_deferDepth > 0)
        if (const uint32_t* const w = program.data();
            w[0] == kOpValue && w[1] < m_valueCount && page.words.size() + 2 <= page.words.capacity())
        {
            slot.offset = uint32_t(page.words.size());
            page.words.resize(page.words.size() + 2);
            uint32_t* const to = page.words.data() + slot.offset;
            to[0] = kOpValue;
            to[1] = w[1];
            slot.count = 2;
            if (page.garbage > kPageSize * 2 && page.garbage * 2 > page.words.size()) compactWords(page);
            ++m_programVersion;
            if (linkOne(m_pages[w[1] >> 11]->links[w[1] & 2047], uint32_t(index))) ++m_linkVersion;
            m_seeds.push_back(index);
            return;
        }
    const CViewAreaProgramView previous = programOf(uint32_t(index));
    if (sameProgram(previous, program)) return;
    // A first layout sets programs on values that have none: nothing to unlink, no call.
    if (!previous.empty()) unlinkInputs(index);
    storeProgram(uint32_t(index), program.data(), program.size());
    programSet(index);
}

void CViewAreaGraph::setProgram(int32_t index, CViewAreaProgram&& program)
{
    // The words are copied into the store either way; a moved program only gives its block back early.
    setProgram(index, static_cast<const CViewAreaProgram&>(program));
    program.release();
}

void CViewAreaGraph::clearProgram(int32_t index)
{
    if (programOf(uint32_t(index)).empty()) return;
    unlinkInputs(index);
    dropProgram(uint32_t(index));
    ++m_programVersion;
}

void CViewAreaGraph::setConstant(int32_t index, double v)
{
    unlinkInputs(index);
    const SViewAreaValue val = value(index);
    if (!val.program.empty())
    {
        ++m_programVersion;
        dropProgram(uint32_t(index));
    }
    if (!qrvLayoutChanged(val.value, v)) return;
    val.value = v;
    if (m_deferDepth > 0)
        for (uint32_t d : val.dependants)
            m_seeds.push_back(int32_t(d));
    else
        for (uint32_t i = 0; i < val.dependants.size(); ++i)
            evaluate(int32_t(val.dependants[i]), 0);
    if (val.owner != nullptr) queueArrange(val.owner);
}

void CViewAreaGraph::endDeferral()
{
    if (m_deferDepth == 0 || --m_deferDepth > 0) return;
    flushDeferred();
}

void CViewAreaGraph::prefetchRecord(uint32_t index) const
{
    __builtin_prefetch(programSlotOf(index));
    __builtin_prefetch(&valueOf(index));
    __builtin_prefetch(linkSlotOf(index));
}

void CViewAreaGraph::markSeeds()
{
    m_need.assign(m_order.size(), -1);
    for (int32_t s : m_seeds)
        if (s >= 0 && valid(uint32_t(s))) m_need[positionOf(uint32_t(s))] = 0;
}

void CViewAreaGraph::flushDeferred()
{
    if (m_seeds.empty()) return;
    if (m_slots.size() < m_valueCount)
    {
        m_slots.resizeZeroed(m_valueCount);
        m_orderVersion = ~uint64_t(0);
        // No value is marked any more: the last walk leaves nothing to clear.
        m_order.clear();
    }
    // The same changes over the same links (a scale switched back and forth) reach the same values in
    // the same order.
    if (m_orderVersion == m_linkVersion && m_seeds == m_orderSeeds)
    {
        // The second run of the same order pays for the stream; later ones read it.
        if (m_compiledVersion != m_programVersion) compileOrder();
        markSeeds();
        m_seeds.clear();
        runCompiled();
        return;
    }
    // Unmark what the last walk reached, a walk cut short included.
    for (const int32_t i : m_order)
        m_slots[size_t(i)] = 0;
    for (const SWalk& w : m_walk)
        m_slots[size_t(w.index)] = 0;
    m_walk.clear();
    // Everything reachable from the changes, in reverse depth-first finishing order: each value
    // comes after the values it reads (but for cycles), and near them, which keeps the pages warm.
    // The needs are written in finishing order beside it: a seed's while the seed loop stands on it
    // (its record is at hand there), the others' as they finish.
    m_order.clear();
    m_need.clear();
    // Nearly every value a first layout reaches is a seed: room for all of them without growth.
    m_order.reserve(m_seeds.size() + m_seeds.size() / 8);
    m_need.reserve(m_order.capacity());
    // Pushing to the walk and the order are stores the compiler cannot tell from the tables: keep
    // what the loops read in locals. Nothing here changes the table or the links.
    const uint32_t valueCount = m_valueCount;
    SViewAreaPage* const* const pages = m_pages.data();
    const uint32_t* const linkWords = m_linkWords.data();
    uint32_t* const slots = &m_slots[0];
    // A visit keeps where its dependants stand, and asks for their records as it starts.
    const auto visit = [&](uint32_t v, const SViewAreaLinkSlot& s)
    {
        const uint32_t* const first = s.entries(linkWords);
        const uint32_t count = s.size();
        for (const uint32_t* n = first; n < first + count; ++n)
            if (const uint32_t d = *n; d < valueCount)
            {
                __builtin_prefetch(&pages[d >> 11]->links[d & 2047]);
                __builtin_prefetch(&slots[d]);
            }
        slots[v] = kVisiting;
        m_walk.push_back({int32_t(v), first, first + count});
    };
    const size_t seedCount = m_seeds.size();
    for (size_t j = 0; j < seedCount; ++j)
    {
        // Seeds come in the order their programs were set, scattered over the table: ask ahead.
        if (j + 16 < seedCount)
            if (const int32_t ahead = m_seeds[j + 16]; ahead >= 0 && uint32_t(ahead) < valueCount)
            {
                __builtin_prefetch(&slots[ahead], 1);
                __builtin_prefetch(&pages[uint32_t(ahead) >> 11]->links[ahead & 2047]);
            }
        const int32_t s = m_seeds[j];
        if (s < 0 || uint32_t(s) >= valueCount) continue;
        if (slots[s] != 0)
        {
            // Reached from an earlier seed: finished, as the walk runs only within this loop.
            m_need[slots[s] - 1] = 0;
            continue;
        }
        const SViewAreaLinkSlot& ss = pages[uint32_t(s) >> 11]->links[s & 2047];
        // A seed read by nothing finishes at once, as below.
        if (ss.count == 0)
        {
            m_order.push_back(s);
            m_need.push_back(0);
            slots[s] = uint32_t(m_order.size());
            continue;
        }
        visit(uint32_t(s), ss);
        while (!m_walk.empty())
        {
            SWalk& top = m_walk.back();
            if (top.next < top.end)
            {
                const uint32_t d = *top.next++;
                if (d >= valueCount || slots[d] != 0) continue;
                // Most reached values are read by nothing (a child's placement slot): they
                // finish at once, where a visit would put them.
                const SViewAreaLinkSlot& ds = pages[d >> 11]->links[d & 2047];
                if (ds.count == 0)
                {
                    m_order.push_back(int32_t(d));
                    m_need.push_back(-1);
                    slots[d] = uint32_t(m_order.size());
                }
                else
                    visit(d, ds);
                continue;
            }
            // The walk's first entry is the seed.
            m_order.push_back(top.index);
            m_need.push_back(m_walk.size() == 1 ? 0 : -1);
            slots[top.index] = uint32_t(m_order.size());
            m_walk.pop_back();
        }
    }
    m_orderSeeds.swap(m_seeds);
    m_seeds.clear();
    m_orderVersion = m_linkVersion;
    std::reverse(m_order.begin(), m_order.end());
    std::reverse(m_need.begin(), m_need.end());
    m_compiledVersion = ~uint64_t(0);
    runOrder();
}

uint32_t CViewAreaGraph::compiledHeader(CViewAreaProgramView prog) const
{
    // The stack depth of a program does not depend on the values it reads, but for a count taken
    // from a value: any program that can fail the checks of run() is left to run().
    const uint32_t count = prog.size();
    const uint32_t* p = prog.data();
    int n = 0;
    uint32_t lastConst = ~0u;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t op = p[i];
        switch (op)
        {
        case kOpConst:
        case kOpValue:
            if (i + 1 >= count || n >= kStackSize) return kCompiledNone;
            if (op == kOpConst) lastConst = i;
            if (op == kOpConst ? p[i + 1] >= m_constants.size() : p[i + 1] >= m_valueCount)
                return kCompiledChecked;
            ++i;
            ++n;
            break;
        case kOpHalf:
        case kOpFloor:
        case kOpRound:
            if (n < 1) return kCompiledNone;
            break;
        case kOpDiv:
        case kOpMax2:
        case kOpMin2:
        case kOpSub:
        case kOpMul:
        case kOpAdd:
            if (n < 2) return kCompiledNone;
            --n;
            break;
        case kOpDivOr:
        case kOpClamp:
            if (n < 3) return kCompiledNone;
            n -= 2;
            break;
        case kOpMaxN:
        {
            if (n < 1) return kCompiledNone;
            if (i < 2 || lastConst != i - 2) return kCompiledChecked;
            const double c = roundHalfAway(m_constants[p[i - 1]]);
            if (!(c >= 0) || c > n - 1) return kCompiledNone;
            if (c > 0) n -= int(c);
            break;
        }
        default:
            break;
        }
    }
    return n == 1 ? count : kCompiledNone;
}

void CViewAreaGraph::compileOrder()
{
    // Per value in order: the header and words of its program, then its dependants, each as its
    // position when it comes later or as its index with kCompiledBack when it ran already.
    m_compiled.clear();
    m_compiledStart.resize(m_order.size());
    m_compiledOwners.resize(m_order.size());
    for (uint32_t k = 0; k < m_order.size(); ++k)
    {
        const uint32_t i = uint32_t(m_order[k]);
        m_compiledStart[k] = uint32_t(m_compiled.size());
        m_compiledOwners[k] = ownerOf(i);
        const CViewAreaProgramView p = programOf(i);
        const uint32_t header = compiledHeader(p);
        m_compiled.push_back(header);
        if (header < kCompiledChecked) m_compiled.insert(m_compiled.end(), p.begin(), p.end());
        const size_t countAt = m_compiled.size();
        m_compiled.push_back(0);
        for (uint32_t d : dependantsOf(i))
        {
            if (!valid(d)) continue;
            const uint32_t position = positionOf(d);
            m_compiled.push_back(position > k ? position : d | kCompiledBack);
        }
        m_compiled[countAt] = uint32_t(m_compiled.size() - countAt - 1);
    }
    m_compiledVersion = m_programVersion;
}

void CViewAreaGraph::runCompiled()
{
    const uint32_t count = uint32_t(m_order.size());
    const uint32_t* stream = m_compiled.data();
    for (uint32_t k = 0; k < count; ++k)
    {
        // The programs and links come in order; only the values they read and write lie apart.
        if (k + 16 < count)
        {
            const uint32_t* w = stream + m_compiledStart[k + 16];
            __builtin_prefetch(&valueOf(uint32_t(m_order[k + 16])));
            if (w[0] < kCompiledChecked)
                for (uint32_t j = 1; j <= w[0]; ++j)
                    if (w[j] == kOpValue || w[j] == kOpConst)
                    {
                        if (w[j] == kOpValue) __builtin_prefetch(&valueOf(w[j + 1]));
                        ++j;
                    }
        }
        const uint32_t* entry = stream + m_compiledStart[k];
        const uint32_t header = entry[0];
        const uint32_t* words = entry + 1;
        const uint32_t* links = header < kCompiledChecked ? words + header : words;
        const int need = m_need[k];
        if (need < 0 || header == kCompiledNone) continue;
        const int32_t i = m_order[k];
        double r = 0;
        if (header == kCompiledChecked ? !run(i, r) : !exec<false, false>(words, header, r)) continue;
        const bool share = header == kCompiledChecked ? qrvProgramIsShare(programOf(uint32_t(i)))
                                                      : header != 0 && words[0] == kOpShare;
        const int level = share ? need : need + 1;
        double& value = valueOf(uint32_t(i));
        if (!valueChanged(value, r, share)) continue;
        if (level >= kMaxLevel)
        {
            qrvLogf("Too many recursions (level %i)", level);
            continue;
        }
        value = r;
        const uint32_t linkCount = links[0];
        for (uint32_t n = 1; n <= linkCount; ++n)
        {
            const uint32_t e = links[n];
            if (e & kCompiledBack)
                evaluate(int32_t(e & ~kCompiledBack), level);
            else
                m_need[e] = int16_t(std::max(int(m_need[e]), level));
        }
        if (CViewArea* owner = m_compiledOwners[k]) queueArrange(owner);
    }
}

void CViewAreaGraph::runOrder()
{
    // Each value runs once, when one of its inputs moved (or its program was set). An input that
    // moves after its reader ran (a cycle) recomputes that reader at once, depth first.
    const uint32_t count = uint32_t(m_order.size());
    for (uint32_t k = 0; k < count; ++k)
    {
        // The records are far apart: ask for those a few steps ahead.
        if (k + 48 < count) prefetchRecord(uint32_t(m_order[k + 48]));
        // Records asked for earlier point to what is read next: long programs and dependant lists
        // on the heap, and the owner.
        if (k + 16 < count)
        {
            const uint32_t ahead = uint32_t(m_order[k + 16]);
            __builtin_prefetch(programOf(ahead).data());
            __builtin_prefetch(dependantsOf(ahead).data());
            __builtin_prefetch(&m_pages[ahead >> 11]->owners[ahead & 2047]);
        }
        const int32_t i = m_order[k];
        const int need = m_need[k];
        if (need < 0) continue;
        const CViewAreaProgramView program = programOf(uint32_t(i));
        double r = 0;
        // Most programs only read one value: taken here, as exec would, without the call.
        if (program.size() == 2 && program[0] == kOpValue)
        {
            if (program[1] >= m_valueCount) continue;
            r = valueOf(program[1]);
        }
        else if (!run(i, r))
            continue;
        const bool share = qrvProgramIsShare(program);
        const int level = share ? need : need + 1;
        double& value = valueOf(uint32_t(i));
        if (!valueChanged(value, r, share)) continue;
        if (level >= kMaxLevel)
        {
            qrvLogf("Too many recursions (level %i)", level);
            continue;
        }
        value = r;
        const CViewAreaDependants dependants = dependantsOf(uint32_t(i));
        // Writing a need is a store the compiler cannot tell from the tables': keep them in locals.
        // evaluate() leaves the order, its slots and the needs as they are.
        const uint32_t valueCount = m_valueCount;
        const uint32_t* const slots = &m_slots[0];
        int16_t* const needs = m_need.data();
        for (uint32_t n = 0; n < dependants.size(); ++n)
        {
            const uint32_t d = dependants[n];
            if (d >= valueCount) continue;
            if (const uint32_t position = count - slots[d]; position > k)
                needs[position] = int16_t(std::max(int(needs[position]), level));
            else
                evaluate(int32_t(d), level);
        }
        // Most values of an area are queued already by the one before: no call for them.
        if (CViewArea* owner = ownerOf(uint32_t(i)); owner != nullptr && !owner->m_queued[kQueueArrange])
            queueArrange(owner);
    }
}

void CViewAreaGraph::evaluate(int32_t index, int level)
{
    double r = 0;
    if (!run(index, r)) return;
    if (qrvProgramIsShare(programOf(uint32_t(index))))
        qrvValueGraphSet(this, index, level, r, true);
    else
        qrvValueGraphSet(this, index, level + 1, r);
}

bool CViewAreaGraph::run(int32_t index, double& result) const
{
    const CViewAreaProgramView prog = programOf(uint32_t(index));
    if (prog.empty()) return false;
    // Every push takes two words: a program of up to twice the stack's entries cannot overflow it.
    if (prog.size() <= 2 * kStackSize) return exec<true, false>(prog.data(), prog.size(), result);
    return exec<true, true>(prog.data(), prog.size(), result);
}

template <bool kChecked, bool kDeep>
bool CViewAreaGraph::exec(const uint32_t* p, uint32_t count, double& result) const
{
    // Threaded dispatch: every handler fetches and jumps to the next one itself, so that each has its
    // own indirect branch, and no bounds check on the code is needed but for the unknown ones.
    static const void* const kHandlers[] = {&&opConst, &&opDiv,  &&opDivOr, &&opHalf,  &&opFloor,
                                            &&opMax2,  &&opMaxN, &&opMin2,  &&opClamp, &&opSub,
                                            &&opMul,   &&opAdd,  &&opRound, &&opValue, &&opOther};
    constexpr uint32_t kOther = uint32_t(std::size(kHandlers)) - 1;
    double stack[kStackSize];
    // One past the top entry: handlers index from it without widening a count.
    double* sp = stack;
    const double* const constants = m_constants.data();
    const size_t constantCount = m_constants.size();
    const uint32_t valueCount = m_valueCount;
    SViewAreaPage* const* const pages = m_pages.data();
    const uint32_t* w = p;
    const uint32_t* const end = p + count;
    // A program that would read below the stack or overflow it, or reads something that does not
    // exist, changes nothing, like one that leaves no single value.
#define QRV_NEXT_OP                                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (w == end) goto done;                                                                             \
        const uint32_t nextOp = *w++;                                                                        \
        goto* kHandlers[nextOp < kOther ? nextOp : kOther];                                                  \
    } while (0)

    QRV_NEXT_OP;
opConst:
    if (kChecked && (w == end || (kDeep && sp == stack + kStackSize))) return false;
    if (kChecked && *w >= constantCount) return false;
    *sp++ = constants[*w++];
    QRV_NEXT_OP;
opValue:
{
    if (kChecked && (w == end || (kDeep && sp == stack + kStackSize))) return false;
    const uint32_t v = *w++;
    if (kChecked && v >= valueCount) return false;
    *sp++ = pages[v >> 11]->values[v & 2047];
    QRV_NEXT_OP;
}
opDiv:
    if (kChecked && (sp - stack < 2)) return false;
    sp[-2] = sp[-2] / sp[-1];
    --sp;
    QRV_NEXT_OP;
opDivOr:
{
    if (kChecked && (sp - stack < 3)) return false;
    const double a = sp[-3], b = sp[-2], c = sp[-1];
    sp[-3] = (b != 0 && std::isfinite(b)) ? a / b : c;
    sp -= 2;
    QRV_NEXT_OP;
}
opHalf:
    if (kChecked && (sp - stack < 1)) return false;
    sp[-1] *= 0.5;
    QRV_NEXT_OP;
opFloor:
    if (kChecked && (sp - stack < 1)) return false;
    sp[-1] = std::floor(sp[-1]);
    QRV_NEXT_OP;
opMax2:
    if (kChecked && (sp - stack < 2)) return false;
    sp[-2] = sp[-2] > sp[-1] ? sp[-2] : sp[-1];
    --sp;
    QRV_NEXT_OP;
opMaxN:
{
    if (kChecked && (sp - stack < 1)) return false;
    const double c = roundHalfAway(sp[-1]);
    const int n = int(sp - stack);
    if (!(c >= 0) || c > n - 1) return false;
    const int k = int(c);
    if (k == 0)
    {
        sp[-1] = 0;
        QRV_NEXT_OP;
    }
    double m = -1e20;
    for (const double* e = sp - 1 - k; e < sp - 1; ++e)
        if (*e > m) m = *e;
    sp -= k;
    sp[-1] = m;
    QRV_NEXT_OP;
}
opMin2:
    if (kChecked && (sp - stack < 2)) return false;
    sp[-2] = sp[-2] < sp[-1] ? sp[-2] : sp[-1];
    --sp;
    QRV_NEXT_OP;
opClamp:
{
    if (kChecked && (sp - stack < 3)) return false;
    const double a = sp[-3], b = sp[-2], c = sp[-1];
    const double lo = b > a ? b : a;
    sp[-3] = lo > c ? c : lo;
    sp -= 2;
    QRV_NEXT_OP;
}
opSub:
    if (kChecked && (sp - stack < 2)) return false;
    sp[-2] = sp[-2] - sp[-1];
    --sp;
    QRV_NEXT_OP;
opMul:
    if (kChecked && (sp - stack < 2)) return false;
    sp[-2] = sp[-1] * sp[-2];
    --sp;
    QRV_NEXT_OP;
opAdd:
    if (kChecked && (sp - stack < 2)) return false;
    sp[-2] = sp[-1] + sp[-2];
    --sp;
    QRV_NEXT_OP;
opRound:
    if (kChecked && (sp - stack < 1)) return false;
    sp[-1] = roundHalfAway(sp[-1]);
    QRV_NEXT_OP;
opOther:
    QRV_NEXT_OP;
#undef QRV_NEXT_OP
done:
    if (sp != stack + 1) return false;
    result = stack[0];
    return true;
}

void qrvValueGraphSet(CViewAreaGraph* graph, int32_t index, int level, double v, bool shared)
{
    const SViewAreaValue val = graph->value(index);
    if (!valueChanged(val.value, v, shared)) return;
    if (level >= CViewAreaGraph::kMaxLevel)
    {
        qrvLogf("Too many recursions (level %i)", level);
        return;
    }
    val.value = v;
    for (uint32_t i = 0; i < val.dependants.size(); ++i)
        graph->evaluate(int32_t(val.dependants[i]), level);
    if (val.owner != nullptr) graph->queueArrange(val.owner);
}

namespace
{
bool nearConstant(double c, double v)
{
    return std::fabs(c - v) <= (std::fabs(c) + std::fabs(v)) * 0.0001;
}
} // namespace

uint32_t CViewAreaGraph::findOrAddConstant(double v)
{
    // The answer is the first entry near v. Near finite entries lie well within a thousandth of v
    // (plus a hair for subnormals), so only that stretch of the sorted entries is tested; an
    // infinite entry is near every finite value. Other values take the plain scan.
    if (std::isfinite(v))
    {
        // Entries are only ever added, after the others: the first near one never changes, and the
        // few values an area's settings repeat are answered from the recent ones.
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        SRecentConstant& recent = m_recentConstants[(bits * 0x9E3779B97F4A7C15ull) >> 58];
        if (recent.index != kNoConstant && recent.bits == bits) return recent.index;
        const double reach = std::fabs(v) * 1e-3 + 1e-300;
        auto at = std::lower_bound(m_sortedConstants.begin(), m_sortedConstants.end(), v - reach,
                                   [](const SSortedConstant& e, double x) { return e.value < x; });
        uint32_t first = m_firstInfinite;
        for (; at != m_sortedConstants.end() && at->value <= v + reach; ++at)
            if (at->index < first && nearConstant(at->value, v)) first = at->index;
        if (first == kNoConstant)
        {
            first = uint32_t(m_constants.size());
            m_constants.push_back(v);
            const auto place =
                std::upper_bound(m_sortedConstants.begin(), m_sortedConstants.end(), v,
                                 [](double x, const SSortedConstant& e) { return x < e.value; });
            m_sortedConstants.insert(place, SSortedConstant{v, first});
        }
        recent = {bits, first};
        return first;
    }
    for (size_t i = 0; i < m_constants.size(); ++i)
        if (nearConstant(m_constants[i], v)) return uint32_t(i);
    const uint32_t index = uint32_t(m_constants.size());
    m_constants.push_back(v);
    if (std::isinf(v) && m_firstInfinite == kNoConstant) m_firstInfinite = index;
    return index;
}

void CViewAreaGraph::queue(int which, CViewArea* area)
{
    if (area->m_queued[which]) return;
    SViewAreaQueue*& q = m_queues[which];
    if (q == nullptr)
    {
        q = new SViewAreaQueue;
        if (m_queueHook != nullptr) m_queueHook(m_queueHookContext);
    }
    area->m_queued[which] = true;
    area->m_queuePos[which] = uint32_t(q->areas.size());
    q->areas.push_back(area);
    ++q->live;
}

void CViewAreaGraph::removeArea(CViewArea* area)
{
    for (int which = 0; which < kQueueCount; ++which)
    {
        if (!area->m_queued[which]) continue;
        SViewAreaQueue* q = m_queues[which];
        area->m_queued[which] = false;
        if (q == nullptr) continue;
        q->areas[area->m_queuePos[which]] = nullptr;
        --q->live;
    }
}

SViewAreaQueue* CViewAreaGraph::detachQueue(int which)
{
    SViewAreaQueue* q = m_queues[which];
    m_queues[which] = nullptr;
    if (q == nullptr) return nullptr;
    for (CViewArea* a : q->areas)
        if (a != nullptr) a->m_queued[which] = false;
    if (q->live == 0)
    {
        delete q;
        return nullptr;
    }
    return q;
}

std::vector<CViewArea*> CViewAreaGraph::queuedAreas(int which) const
{
    std::vector<CViewArea*> r;
    if (m_queues[which] != nullptr)
        for (CViewArea* a : m_queues[which]->areas)
            if (a != nullptr) r.push_back(a);
    return r;
}

} // namespace qrv
