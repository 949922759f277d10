#pragma once
// The FIR filter family: a generator of the shared tree designs a kernel of taps, which the module
// applies to every channel with the FFT block convolver (after a direct-form head of up to 64 taps
// in zero-latency mode).
//
// Designing allocates, and a long kernel takes milliseconds, so it never runs on the audio thread:
// update() hands a snapshot of the values to the design worker, which builds the taps, the
// convolver sets and the direct heads; the audio thread adopts a finished design at a block start
// with one atomic exchange and hands the previous one back to the worker to be freed. Until its
// first design arrives a fresh module passes its input through and says so (isDesignPending), so
// that the terminal's crossfade to it waits.
#include <atomic>
#include <cstdint>

#include "Audio/DCDAW/CFFTConvolver.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioFilterGenArray;
class CAudioParamStorage;

/// Designs of one update that are read (more are ignored: a second FIR design already stops the
/// filter), and value parameters handed to the generators.
constexpr int32_t kFIRMaxDesigns = 8;
constexpr int32_t kFIRMaxValues = 16;
/// The direct head of zero-latency mode, and the convolver latency that lines the tail up with it.
constexpr int32_t kFIRDirectTaps = 64;
/// Bounds of the "latency" exponent: the convolver's first block lies between 16 and 16384.
constexpr int32_t kFIRMinLatencyLog = 4;
constexpr int32_t kFIRMaxLatencyLog = 14;

/// The direct-form head of one channel: a ring of 2L values stored twice so that L consecutive values
/// can always be read.
struct SFIRDirectSection
{
    uint32_t priming = 1;
    double* taps = nullptr;
    int32_t length = 0;
    double* history = nullptr;
    int32_t position = 0;
};

/// Runs a direct section over a block: writes the output, or adds to it when `add` is set.
void qrvFIRDirectProcess(SFIRDirectSection* d, const double* x, double* y, int32_t count, bool add) noexcept;

/// One finished design: what every channel runs, and the latency it adds to the input's.
struct SFIRDesignResult
{
    SFIRDesignResult* next = nullptr;
    uint32_t generation = 0;
    uint32_t addedLatency = 0;
    int32_t channelCount = 0;
    SFFTConvolverSet* sets[kAudioModuleMaxInputs] = {};
    SFIRDirectSection* heads[kAudioModuleMaxInputs] = {};
};

/// Frees a result and everything in it (null is ignored). Not on the audio thread.
void qrvFIRDesignResultFree(SFIRDesignResult* r) noexcept;

/// The values of one update, as the audio thread read them.
struct SFIRDesignRequest
{
    uint32_t generation = 0;
    int32_t designCount = 0;
    int32_t valueCount = 0;
    int32_t channelCount = 0;
    int32_t latencyLog = 7;
    uint8_t zeroLatency = 0;
    double sampleRate = 0;
    int32_t selectors[kFIRMaxDesigns] = {};
    double rates[kFIRMaxDesigns] = {};
    double values[kFIRMaxDesigns][kFIRMaxValues] = {};
};

/// What a module shares with the design worker. Reference-counted: the module and a queued design
/// each hold one, so a module may go while its design is being built.
class CFIRDesignJob : public CQrvMemAllocator
{
public:
    /// Publishes a request and wakes the worker. Audio thread; no lock, no allocation.
    void submit(const SFIRDesignRequest& request) noexcept;
    /// The newest finished result, or null. Audio thread.
    SFIRDesignResult* takeReady() noexcept { return m_ready.exchange(nullptr, std::memory_order_acquire); }
    /// A finished result waits to be taken.
    bool hasReady() const noexcept { return m_ready.load(std::memory_order_acquire) != nullptr; }
    /// Hands a result back to be freed by the worker. Any thread.
    void retire(SFIRDesignResult* r) noexcept;
    /// Builds the newest request, if any, and frees what was retired. Worker thread.
    void work() noexcept;
    void addRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;

    std::atomic<int32_t> refs{1};
    std::atomic<uint8_t> queued{0};
    CFIRDesignJob* nextQueued = nullptr;
    // Read-only after the module's init.
    const CAudioFilterGenArray* genArray = nullptr;
    CTreeMap<CString, int32_t> names;
    CString processName;

private:
    SFIRDesignResult* build(const SFIRDesignRequest& q) noexcept;

    // Triple buffer: the audio thread writes one, the worker reads one, the third is exchanged
    // through `middle` (index, plus 4 when it holds a request not yet read).
    SFIRDesignRequest m_requests[3];
    std::atomic<uint8_t> m_middle{1};
    uint8_t m_writeIndex = 0;
    uint8_t m_readIndex = 2;
    std::atomic<SFIRDesignResult*> m_ready{nullptr};
    std::atomic<SFIRDesignResult*> m_retired{nullptr};
};

/// Starts the design worker when it is not running (the first FIR module does this). False when no
/// thread could be had; designs then wait.
bool qrvFIRDesignWorkerStart() noexcept;
/// Stops the worker after its current design (unload; tests).
void qrvFIRDesignWorkerStop() noexcept;

class CModFilterFIRModule : public CAudioModule
{
public:
    ~CModFilterFIRModule() override;

    void init() override;
    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;
    bool isDesignPending() const noexcept override;
    /// The newest requested design is built and will be taken at the next block.
    bool isDesignReady() const noexcept { return m_job != nullptr && m_job->hasReady(); }

    /// Adds a value parameter by name (init does this from the definition's allocations).
    bool addValueParam(const CString& name, CAudioParamStorage* storage) noexcept;

    /// Allocations 0 to 3: "count", "index", "latency", "fixsr", and their changed flags.
    enum : int32_t
    {
        kCount,
        kIndex,
        kLatency,
        kFixsr,
        kFixedCount
    };
    CAudioParamStorage* fixed[kFixedCount] = {};
    uint8_t fixedChanged[kFixedCount] = {};

    uint8_t firstInit = 1;
    uint8_t zeroLatency = 0;
    const CAudioFilterGenArray* genArray = nullptr;
    CArray<CAudioParamStorage*> valueStorages;
    uint8_t valuesChanged = 0;
    /// The design the channels run; null: every channel passes its input through.
    SFIRDesignResult* current = nullptr;

private:
    bool readRequest(SFIRDesignRequest& q) const noexcept;
    void adopt(SFIRDesignResult* r) noexcept;

    CFIRDesignJob* m_job = nullptr;
    SFIRDesignRequest m_request;
    uint32_t m_requested = 0;
    uint32_t m_adopted = 0;
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule>
{
};

/// "audio:modFilterFIR"; attributes "gen-array", "is-zero-latency".
class CModFilterFIRDef : public CAudioModuleDef<CModFilterFIR>
{
};

} // namespace qrv
