#include "UI/CViewAreaGraph.h"

#include <cmath>

#include "Core/CLog.h"
#include "UI/CViewArea.h"

namespace qrv
{

bool qrvLayoutChanged(double a, double b)
{
    return std::fabs(a - b) > (std::fabs(b) + std::fabs(a)) * CViewAreaGraph::kChangeEpsilon;
}

double qrvLayoutRound(double v)
{
    return v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
}

CViewAreaGraph::~CViewAreaGraph()
{
    for (SViewAreaQueue*& q : m_queues)
    {
        delete q;
        q = nullptr;
    }
    for (SViewAreaValue* page : m_pages)
        delete[] page;
}

void CViewAreaGraph::resizeValueTable(uint32_t count)
{
    const size_t pages = (size_t(count) + kPageSize - 1) / kPageSize;
    while (m_pages.size() > pages)
    {
        delete[] m_pages.back();
        m_pages.pop_back();
    }
    while (m_pages.size() < pages)
        m_pages.push_back(new SViewAreaValue[kPageSize]);
    m_valueCount = uint32_t(m_pages.size() * kPageSize);
}

int32_t CViewAreaGraph::allocValue(CViewArea* owner, double** valuePointer)
{
    if (m_freeHead == -1)
    {
        const uint32_t first = m_valueCount;
        resizeValueTable(m_valueCount + 1);
        for (uint32_t i = first; i < m_valueCount; ++i)
            value(int32_t(i)).nextFree = i + 1 < m_valueCount ? int32_t(i + 1) : -1;
        m_freeHead = int32_t(first);
    }
    const int32_t index = m_freeHead;
    SViewAreaValue& v = value(index);
    m_freeHead = v.nextFree;
    v.program.release();
    v.dependants.release();
    v.owner = owner;
    v.value = 0;
    v.nextFree = -1;
    if (valuePointer != nullptr) *valuePointer = &v.value;
    return index;
}

void CViewAreaGraph::freeValue(int32_t index)
{
    if (index < 0 || !valid(uint32_t(index))) return;
    SViewAreaValue& v = value(index);
    // Dependants keep their last value; their programs would read a value that is gone.
    // Unlinking a dependant removes it from this very list: work on a copy.
    const TViewAreaSmallList<uint32_t, 3> dependants = v.dependants;
    for (uint32_t d : dependants)
    {
        if (!valid(d)) continue;
        unlinkInputs(int32_t(d));
        value(int32_t(d)).program.clear();
    }
    unlinkInputs(index);
    v.program.release();
    v.dependants.release();
    v.value = 0;
    v.owner = nullptr;
    v.nextFree = m_freeHead;
    m_freeHead = index;
}

namespace
{

// True when the program reads the value before word `end` too: its link went with that read.
bool readsEarlier(const CViewAreaProgram& p, uint32_t end, uint32_t input)
{
    for (uint32_t i = 0; i < end; ++i)
    {
        if (p[i] == kOpConst)
            ++i;
        else if (p[i] == kOpValue && i + 1 < end && p[++i] == input)
            return true;
    }
    return false;
}

} // namespace

void CViewAreaGraph::unlinkInputs(int32_t index)
{
    const CViewAreaProgram& p = value(index).program;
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
        if (!valid(input) || readsEarlier(p, i - 1, input)) continue;
        // Recent links are the likeliest to go: search from the end.
        auto& deps = value(int32_t(input)).dependants;
        for (uint32_t k = deps.size(); k-- > 0;)
            if (deps[k] == uint32_t(index))
            {
                deps.removeAt(k);
                break;
            }
    }
}

void CViewAreaGraph::linkDependants(int32_t index)
{
    const CViewAreaProgram& p = value(index).program;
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
        if (!valid(input)) continue;
        // Links are removed whenever a program is replaced or emptied, so the value can only stand
        // in this list already when its own program reads the input twice: as the last entry.
        auto& deps = value(int32_t(input)).dependants;
        if (deps.empty() || deps[deps.size() - 1] != uint32_t(index)) deps.push(uint32_t(index));
    }
}

void CViewAreaGraph::setProgram(int32_t index, const CViewAreaProgram& program)
{
    SViewAreaValue& v = value(index);
    if (!v.program.empty() && v.program.size() == program.size() &&
        std::memcmp(v.program.data(), program.data(), program.size() * sizeof(uint32_t)) == 0)
        return;
    unlinkInputs(index);
    v.program = program;
    linkDependants(index);
    evaluate(index, 0);
}

void CViewAreaGraph::clearProgram(int32_t index)
{
    unlinkInputs(index);
    value(index).program.clear();
}

void CViewAreaGraph::setConstant(int32_t index, double v)
{
    unlinkInputs(index);
    SViewAreaValue& val = value(index);
    val.program.clear();
    if (!qrvLayoutChanged(val.value, v)) return;
    val.value = v;
    for (uint32_t i = 0; i < val.dependants.size(); ++i)
        evaluate(int32_t(val.dependants[i]), 0);
    if (val.owner != nullptr) queueArrange(val.owner);
}

void CViewAreaGraph::evaluate(int32_t index, int level)
{
    const CViewAreaProgram& prog = value(index).program;
    if (prog.empty()) return;
    double stack[kStackSize];
    int n = 0;
    const uint32_t count = prog.size();
    const uint32_t* p = prog.data();
    const double* constants = m_constants.data();
    const size_t constantCount = m_constants.size();
    // A program that would read below the stack or overflow it, or reads something that does not
    // exist, changes nothing, like one that leaves no single value.
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t op = p[i];
        switch (op)
        {
        case kOpConst:
        case kOpValue:
        {
            if (i + 1 >= count || n >= kStackSize) return;
            const uint32_t operand = p[++i];
            if (op == kOpConst)
            {
                if (operand >= constantCount) return;
                stack[n++] = constants[operand];
            }
            else
            {
                if (operand >= m_valueCount) return;
                stack[n++] = m_pages[operand >> 11][operand & 2047].value;
            }
            break;
        }
        case kOpDiv:
            if (n < 2) return;
            stack[n - 2] = stack[n - 2] / stack[n - 1];
            --n;
            break;
        case kOpDivOr:
        {
            if (n < 3) return;
            const double a = stack[n - 3], b = stack[n - 2], c = stack[n - 1];
            stack[n - 3] = (b != 0 && std::isfinite(b)) ? a / b : c;
            n -= 2;
            break;
        }
        case kOpHalf:
            if (n < 1) return;
            stack[n - 1] *= 0.5;
            break;
        case kOpFloor:
            if (n < 1) return;
            stack[n - 1] = std::floor(stack[n - 1]);
            break;
        case kOpMax2:
            if (n < 2) return;
            stack[n - 2] = stack[n - 2] > stack[n - 1] ? stack[n - 2] : stack[n - 1];
            --n;
            break;
        case kOpMaxN:
        {
            if (n < 1) return;
            const double count = qrvLayoutRound(stack[n - 1]);
            if (!(count >= 0) || count > n - 1) return;
            const int k = int(count);
            if (k == 0)
            {
                stack[n - 1] = 0;
                break;
            }
            double m = -1e20;
            for (int j = n - 1 - k; j < n - 1; ++j)
                if (stack[j] > m) m = stack[j];
            n -= k + 1;
            stack[n++] = m;
            break;
        }
        case kOpMin2:
            if (n < 2) return;
            stack[n - 2] = stack[n - 2] < stack[n - 1] ? stack[n - 2] : stack[n - 1];
            --n;
            break;
        case kOpClamp:
        {
            if (n < 3) return;
            const double a = stack[n - 3], b = stack[n - 2], c = stack[n - 1];
            const double lo = b > a ? b : a;
            stack[n - 3] = lo > c ? c : lo;
            n -= 2;
            break;
        }
        case kOpSub:
            if (n < 2) return;
            stack[n - 2] = stack[n - 2] - stack[n - 1];
            --n;
            break;
        case kOpMul:
            if (n < 2) return;
            stack[n - 2] = stack[n - 1] * stack[n - 2];
            --n;
            break;
        case kOpAdd:
            if (n < 2) return;
            stack[n - 2] = stack[n - 1] + stack[n - 2];
            --n;
            break;
        case kOpRound:
            if (n < 1) return;
            stack[n - 1] = qrvLayoutRound(stack[n - 1]);
            break;
        default:
            break;
        }
    }
    if (n == 1) qrvValueGraphSet(this, index, level + 1, stack[0]);
}

void qrvValueGraphSet(CViewAreaGraph* graph, int32_t index, int level, double v)
{
    SViewAreaValue& val = graph->value(index);
    if (!qrvLayoutChanged(val.value, v)) return;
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

uint32_t CViewAreaGraph::findOrAddConstant(double v)
{
    for (size_t i = 0; i < m_constants.size(); ++i)
    {
        const double c = m_constants[i];
        if (std::fabs(c - v) <= (std::fabs(c) + std::fabs(v)) * 0.0001) return uint32_t(i);
    }
    m_constants.push_back(v);
    return uint32_t(m_constants.size() - 1);
}

void CViewAreaGraph::queue(int which, CViewArea* area)
{
    if (area->m_queued[which]) return;
    SViewAreaQueue*& q = m_queues[which];
    if (q == nullptr) q = new SViewAreaQueue;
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
