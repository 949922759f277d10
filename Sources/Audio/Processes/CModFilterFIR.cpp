/*
 * Runs FIR filters block by block while their designs are computed on a background worker. update
 * packs the parameter values into a request and submits it to the module's job; the worker builds
 * a result, and a later process call adopts it and hands the old one back for freeing. Requests
 * travel through a triple buffer and results through atomic pointers, so submitting and adopting
 * take no lock. The job is reference counted, because the queue may still hold it after its module
 * is gone. Until a first result arrives, input passes through unchanged.
 */
#include "Audio/Processes/CModFilterFIR.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <semaphore>

#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CStartupSteps.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{

void freeDirect(SFIRDirectSection* d) noexcept
{
    if (d == nullptr) return;
    if (d->taps != nullptr) qrvMemFree(d->taps);
    if (d->history != nullptr) qrvMemFree(d->history);
    qrvDelete(d);
}

SFIRDirectSection* newDirect(const double* taps, int32_t length) noexcept
{
    auto* d = qrvNew<SFIRDirectSection>();
    if (d == nullptr) return nullptr;
    d->length = length;
    d->taps = static_cast<double*>(qrvMemAlloc(uint64_t(length) * sizeof(double)));
    d->history = static_cast<double*>(qrvMemAlloc(uint64_t(2 * length) * sizeof(double)));
    if (d->taps == nullptr || d->history == nullptr)
    {
        freeDirect(d);
        return nullptr;
    }
    std::memcpy(d->taps, taps, size_t(length) * sizeof(double));
    std::fill(d->history, d->history + 2 * length, 0.0);
    d->priming = 1;
    return d;
}

// The worker that builds designs for every FIR module of the process: one task of a worker-thread
// pool, woken through a semaphore (posting it never blocks the audio thread).
struct SDesignService
{
    std::atomic<CFIRDesignJob*> queue{nullptr};
    std::counting_semaphore<> wake{0};
    std::atomic<uint8_t> stop{0};
    std::mutex startMutex;
    CWorkerThreadPool* pool = nullptr;
};

SDesignService g_service;

class CFIRDesignTask : public CWorkerThread
{
public:
    CError* run() override
    {
        for (;;)
        {
            g_service.wake.acquire();
            CFIRDesignJob* job = g_service.queue.exchange(nullptr, std::memory_order_acquire);
            while (job != nullptr)
            {
                // The link is read first: once queued is 0 another schedule may relink the job,
                // and release may delete it. Clearing queued before work means a request submitted
                // during the build queues the job again instead of being missed.
                CFIRDesignJob* next = job->nextQueued;
                job->queued.store(0, std::memory_order_release);
                job->work();
                job->release();
                job = next;
            }
            // Checked after the list is drained, so jobs already queued at the stop still get
            // their work and release.
            if (g_service.stop.load(std::memory_order_acquire) != 0) return nullptr;
        }
    }
};

void schedule(CFIRDesignJob* job) noexcept
{
    // A job sits in the queue at most once. Its reference is taken before it is published, since
    // the worker may run and release it at once. The wake is posted even for a job already queued,
    // so the worker can find an empty list and simply wait again.
    if (job->queued.exchange(1, std::memory_order_acq_rel) == 0)
    {
        job->addRef();
        CFIRDesignJob* head = g_service.queue.load(std::memory_order_relaxed);
        do
            job->nextQueued = head;
        while (!g_service.queue.compare_exchange_weak(head, job, std::memory_order_release,
                                                      std::memory_order_relaxed));
    }
    g_service.wake.release();
}

void stopWorker() noexcept
{
    qrvFIRDesignWorkerStop();
}

} // namespace

QRV_STARTUP_STEP(g_stepFirDesignWorker, kStepFftWorkTables, "FIR design worker", nullptr, stopWorker);

bool qrvFIRDesignWorkerStart() noexcept
{
    std::lock_guard<std::mutex> lock(g_service.startMutex);
    if (g_service.pool != nullptr) return true;
    // A worker started after an earlier stop would otherwise quit after its first round.
    g_service.stop.store(0);
    auto* pool = new (std::nothrow) CWorkerThreadPool();
    if (pool == nullptr) return false;
    auto* task = new (std::nothrow) CFIRDesignTask();
    CError* error = task != nullptr ? pool->addTask(task) : nullptr;
    if (task == nullptr || error != nullptr || pool->threadCount() == 0)
    {
        if (error != nullptr) qrvLogAndFreeError(error);
        delete pool;
        return false;
    }
    pool->thread(0)->startTask();
    g_service.pool = pool;
    return true;
}

void qrvFIRDesignWorkerStop() noexcept
{
    std::lock_guard<std::mutex> lock(g_service.startMutex);
    if (g_service.pool == nullptr) return;
    // The flag goes up before the semaphore, so the woken worker sees it after its drain; without
    // the post it would stay blocked in acquire.
    g_service.stop.store(1, std::memory_order_release);
    g_service.wake.release();
    g_service.pool->release();
    delete g_service.pool;
    g_service.pool = nullptr;
}

void qrvFIRDirectProcess(SFIRDirectSection* d, const double* x, double* y, int32_t count, bool add) noexcept
{
    const int32_t length = d->length;
    double* h = d->history;
    const double* taps = d->taps;
    // A new or reset section fills its history with the first input sample, so a constant input
    // yields its settled output at once instead of ramping up from zero. This reads x[0], so count
    // must be at least 1.
    if (d->priming != 0)
    {
        d->priming = 0;
        std::fill(h, h + 2 * length, x[0]);
        d->position = length - 1;
    }
    int32_t position = d->position;
    for (int32_t i = 0; i < count; ++i)
    {
        // Each sample is stored twice, length apart, and position runs downwards, so w[0] is the
        // newest sample and w[k] the one k before it. With length 4 the first sample goes to 3 and
        // 7 and the window is 3 to 6; the next goes to 2 and 6, window 2 to 5.
        h[position] = x[i];
        h[position + length] = x[i];
        const double* w = h + position;
        // Four partial sums let the compiler vectorise without reassociating one chain.
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        int32_t k = 0;
        for (; k + 4 <= length; k += 4)
        {
            s0 += taps[k] * w[k];
            s1 += taps[k + 1] * w[k + 1];
            s2 += taps[k + 2] * w[k + 2];
            s3 += taps[k + 3] * w[k + 3];
        }
        for (; k < length; ++k)
            s0 += taps[k] * w[k];
        const double v = (s0 + s1) + (s2 + s3);
        y[i] = add ? y[i] + v : v;
        position = position == 0 ? length - 1 : position - 1;
    }
    d->position = position;
}

void qrvFIRDesignResultFree(SFIRDesignResult* r) noexcept
{
    if (r == nullptr) return;
    for (int32_t c = 0; c < int32_t(kAudioModuleMaxInputs); ++c)
    {
        if (r->sets[c] != nullptr)
        {
            qrvFFTConvolverSetFree(r->sets[c]);
            qrvDelete(r->sets[c]);
        }
        freeDirect(r->heads[c]);
    }
    qrvDelete(r);
}

void CFIRDesignJob::submit(const SFIRDesignRequest& request) noexcept
{
    // The writer alone owns slot m_writeIndex. The exchange publishes it with the value 4 added as
    // the mark of a fresh request, slot 1 going out as 5, and the low two bits of the old value
    // name the slot to write next. A request not yet picked up is thereby replaced by the newer
    // one.
    m_requests[m_writeIndex] = request;
    m_writeIndex = m_middle.exchange(uint8_t(m_writeIndex | 4), std::memory_order_acq_rel) & 3;
    schedule(this);
}

void CFIRDesignJob::retire(SFIRDesignResult* r) noexcept
{
    if (r == nullptr) return;
    SFIRDesignResult* head = m_retired.load(std::memory_order_relaxed);
    do
        r->next = head;
    while (!m_retired.compare_exchange_weak(head, r, std::memory_order_release, std::memory_order_relaxed));
    schedule(this);
}

void CFIRDesignJob::release() noexcept
{
    // The last holder, module or queue, frees the results still parked in the job and then the job
    // itself.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    qrvFIRDesignResultFree(m_ready.exchange(nullptr));
    for (SFIRDesignResult* r = m_retired.exchange(nullptr); r != nullptr;)
    {
        SFIRDesignResult* next = r->next;
        qrvFIRDesignResultFree(r);
        r = next;
    }
    delete this;
}

void CFIRDesignJob::work() noexcept
{
    // A job whose module is gone (only the queue's reference left) builds nothing more.
    if ((m_middle.load(std::memory_order_acquire) & 4) != 0 && refs.load(std::memory_order_acquire) > 1)
    {
        // Trades the reader's slot for the fresh one; storing the index without the 4 marks the
        // middle as read, so a further wake builds nothing.
        m_readIndex = m_middle.exchange(m_readIndex, std::memory_order_acq_rel) & 3;
        // A finished result the module never took is freed when a newer one replaces it; a failed
        // build leaves the older one in place.
        if (SFIRDesignResult* r = build(m_requests[m_readIndex]))
            qrvFIRDesignResultFree(m_ready.exchange(r, std::memory_order_acq_rel));
    }
    for (SFIRDesignResult* r = m_retired.exchange(nullptr, std::memory_order_acquire); r != nullptr;)
    {
        SFIRDesignResult* next = r->next;
        qrvFIRDesignResultFree(r);
        r = next;
    }
}

SFIRDesignResult* CFIRDesignJob::build(const SFIRDesignRequest& q) noexcept
{
    auto* r = qrvNew<SFIRDesignResult>();
    if (r == nullptr) return nullptr;
    r->generation = q.generation;
    r->channelCount = std::min(q.channelCount, int32_t(kAudioModuleMaxInputs));
    // An empty result still carries its generation, so adopting it settles the request and the
    // channels pass through.
    if (genArray == nullptr) return r;
    SAudioFilterSpec spec;
    for (int32_t i = 0; i < q.designCount; ++i)
    {
        const CAudioFilterGen* gen = genArray->getGen(q.selectors[i]);
        if (gen == nullptr) continue;
        SAudioFilterParams params;
        params.names = &names;
        params.values = q.values[i];
        params.count = q.valueCount;
        // No DCDAW context: the routine sets of IIR stages belong to the audio thread's workspace.
        gen->generate(&spec, &params, nullptr, q.rates[i]);
    }
    const SAudioFilterStage* fir = nullptr;
    int32_t firCount = 0;
    for (const SAudioFilterStage* s : spec.stages)
        if (s->routines == nullptr && s->coeffs2.empty() && !s->coeffs1.empty())
        {
            fir = s;
            ++firCount;
        }
    if (firCount == 0) return r;
    // A latencyLog of 7 adds 128 samples to what the design itself reports; in zero-latency mode
    // just the design's own latency counts.
    r->addedLatency = spec.latency + (q.zeroLatency != 0 ? 0u : 1u << q.latencyLog);
    if (firCount > 1)
    {
        qrvDeferredLog().postWithContext("FIR filter combining was not implemented yet!", &processName);
        return r;
    }
    const double* taps = fir->coeffs1.data();
    const int32_t k = fir->coeffs1.count();
    const double* tail = taps;
    int32_t tailLength = k;
    int32_t request = 1 << q.latencyLog;
    if (q.zeroLatency != 0)
    {
        // The first kFIRDirectTaps taps run as a direct sum without delay. The convolver gets the
        // rest with a latency request of the same number of samples, which matches the offset
        // where those taps start, so the two parts line up. A filter no longer than that needs no
        // convolver.
        const int32_t head = std::min(k, kFIRDirectTaps);
        for (int32_t c = 0; c < r->channelCount; ++c)
            r->heads[c] = newDirect(taps, head);
        tail = taps + head;
        tailLength = k - head;
        request = kFIRDirectTaps;
    }
    if (tailLength > 0)
        for (int32_t c = 0; c < r->channelCount; ++c)
        {
            auto* set = qrvNew<SFFTConvolverSet>();
            if (set == nullptr) continue;
            qrvFFTConvolverSetInit(set, request, tail, uint32_t(tailLength));
            // An empty set would leave the output unwritten.
            if (set->convolvers.empty())
            {
                qrvFFTConvolverSetFree(set);
                qrvDelete(set);
                continue;
            }
            r->sets[c] = set;
        }
    return r;
}

CModFilterFIRModule::~CModFilterFIRModule()
{
    if (m_job != nullptr)
    {
        // retire comes first as it needs the job alive; for a non-null result it makes sure the
        // queue holds a reference, so the release here may leave the deletion to the worker.
        m_job->retire(current);
        m_job->release();
    }
    else
        qrvFIRDesignResultFree(current);
    current = nullptr;
}

void CModFilterFIRModule::registerParams()
{
    bindSlots(fixed, fixedChanged, kFixedCount);
}

bool CModFilterFIRModule::addValueParam(const CString& name, CAudioParamStorage* storage) noexcept
{
    if (m_job == nullptr) m_job = new (std::nothrow) CFIRDesignJob();
    if (m_job == nullptr || valueStorages.count() >= kFIRMaxValues) return false;
    // The name maps to the index its storage is about to get, so a generator finds each value at
    // that position in the request. build reads names on the worker without a lock, so additions
    // must precede the first submit.
    if (!m_job->names.set(name, valueStorages.count())) return false;
    return valueStorages.add(storage);
}

void CModFilterFIRModule::init()
{
    if (firstInit == 0) return;
    firstInit = 0;
    if (m_job == nullptr) m_job = new (std::nothrow) CFIRDesignJob();
    if (m_job == nullptr) return;
    if (CAudioProcessDefBase* def = qrvModuleDefinition(this))
    {
        zeroLatency = def->getAttrBool("is-zero-latency") ? 1 : 0;
        CAudioFilterGenArray* array = nullptr;
        if (CError* e = def->findObjectByAttr<CAudioFilterGenArray>(&array, CString("gen-array"), false))
        {
            // Reported from the audio thread: through the deferred log, line by line.
            for (const CString* line : e->lines)
                qrvDeferredLog().post(qrvStringNarrowCopy(*line).data8());
            qrvFreeError(e);
            array = nullptr;
        }
        genArray = array;
        if (owner != nullptr) m_job->processName = owner->getName();
        if (genArray == nullptr)
        {
            char line[1024];
            std::snprintf(line, sizeof line, "The 'gen-array' '%s' not found.",
                          qrvStringNarrowCopy(def->getAttrString("gen-array")).data8());
            qrvDeferredLog().postWithContext(line, &m_job->processName);
        }
        for (const auto& node : def->paramAllocs)
        {
            const CAudioParamAllocDef* alloc = node.value;
            if (alloc == nullptr || node.key < kFixedCount) continue;
            const CString& name = alloc->paramName;
            if (name == "count" || name == "index" || name == "latency" || name == "fixsr") continue;
            CAudioParamStorage* storage = nullptr;
            regModuleParam(owner, node.key, &storage);
            if (!addValueParam(name, storage)) continue;
            if (node.key >= changedFlags.count() && !changedFlags.setCount(node.key + 1)) continue;
            changedFlags[node.key] = &valuesChanged;
        }
    }
    m_job->genArray = genArray;
    qrvFIRDesignWorkerStart();
}

bool CModFilterFIRModule::readRequest(SFIRDesignRequest& q) const noexcept
{
    q.channelCount = int32_t(std::min(inputCount, outputCount));
    q.zeroLatency = zeroLatency;
    q.sampleRate = sampleRate;
    q.valueCount = valueStorages.count();
    // Set before the early returns: a false result leaves a request with no designs, which update
    // submits all the same and build answers with an empty result.
    q.designCount = 0;
    const double l = roundHalfAway(qrvAudioStorageValue(fixed[kLatency], group, element, 7.0));
    // NaN is caught before the clamp, because converting it to int is undefined; the default 7
    // stands for 128 samples.
    q.latencyLog =
        std::isnan(l) ? 7 : int32_t(std::clamp(l, double(kFIRMinLatencyLog), double(kFIRMaxLatencyLog)));
    if (genArray == nullptr) return false;
    for (const CAudioParamStorage* s : valueStorages)
        if (s == nullptr || !s->isFormatSet()) return false;
    const double n = roundHalfAway(qrvAudioStorageValue(fixed[kCount], group, element, 1.0));
    q.designCount = n >= 1 ? int32_t(std::min(n, double(kFIRMaxDesigns))) : 0;
    for (int32_t i = 0; i < q.designCount; ++i)
    {
        // Design i takes its selector, values and rate switch from element + i, so element 2 with
        // a count of 3 reads elements 2, 3 and 4.
        const uint32_t e = element + uint32_t(i);
        const double sel = roundHalfAway(qrvAudioStorageValue(fixed[kIndex], group, e, 0.0));
        q.selectors[i] = std::isnan(sel) ? -1 : int32_t(std::clamp(sel, -1.0, 1e9));
        for (int32_t v = 0; v < q.valueCount; ++v)
            q.values[i][v] = qrvAudioStorageValue(valueStorages[v], group, e, 0.0);
        const bool fixsr = fixed[kFixsr] != nullptr && fixed[kFixsr]->isFormatSet() &&
                           qrvAudioStorageValue(fixed[kFixsr], group, e, 0.0) >= 0.5;
        q.rates[i] = fixsr ? 44100.0 : sampleRate;
    }
    return true;
}

void CModFilterFIRModule::update()
{
    if (m_job == nullptr) return;
    if (fullUpdate != 0) reset();
    readRequest(m_request);
    // Generations let isDesignPending compare the latest request with the adopted result. If
    // requests 5 and 6 arrive before the worker wakes, 5 is overwritten and adopting 6 settles
    // both.
    m_request.generation = ++m_requested;
    m_job->submit(m_request);
}

bool CModFilterFIRModule::isDesignPending() const noexcept
{
    return m_adopted != m_requested;
}

void CModFilterFIRModule::adopt(SFIRDesignResult* r) noexcept
{
    SFIRDesignResult* old = current;
    current = r;
    m_adopted = r->generation;
    bool changed = false;
    for (uint32_t c = 0; c < outputCount; ++c)
    {
        const uint32_t latency = inputLatency + r->addedLatency;
        changed = changed || outputs[c].latency != latency;
        outputs[c].latency = latency;
    }
    if (changed && owner != nullptr) owner->requestOutputRefresh();
    m_job->retire(old);
}

void CModFilterFIRModule::reset()
{
    if (current == nullptr) return;
    for (int32_t c = 0; c < current->channelCount; ++c)
    {
        if (current->sets[c] != nullptr) qrvFFTConvolverSetPrime(current->sets[c]);
        // The fill waits for the next block, whose first sample it needs.
        if (current->heads[c] != nullptr) current->heads[c]->priming = 1;
    }
}

void CModFilterFIRModule::process()
{
    // Taken once per block before any channel runs, so the channels of a block share one design.
    if (m_job != nullptr)
        if (SFIRDesignResult* r = m_job->takeReady()) adopt(r);
    const int32_t n = int32_t(blockLength);
    const uint32_t channels = std::min(inputCount, outputCount);
    for (uint32_t c = 0; c < channels; ++c)
    {
        const double* x = inputData(c);
        const bool inRange = current != nullptr && int32_t(c) < current->channelCount;
        SFFTConvolverSet* set = inRange ? current->sets[c] : nullptr;
        SFIRDirectSection* head = inRange ? current->heads[c] : nullptr;
        // A new output is requested only when something will fill it; otherwise, or when the
        // request fails, the input goes on by reference.
        double* y = nullptr;
        if (x != nullptr && n > 0 && (set != nullptr || head != nullptr)) y = newOutput(c);
        if (y == nullptr)
        {
            passOutput(c, x);
            continue;
        }
        if (set != nullptr) qrvFFTConvolverSetProcess(set, x, y, n);
        // The head writes when no convolver did.
        if (head != nullptr) qrvFIRDirectProcess(head, x, y, n, set != nullptr);
    }
}

} // namespace qrv
