#pragma once
// Base of the DSP modules that terminal nodes host.
#include <cstdint>

#include "Audio/DCDAW/CDenormNoise.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"

namespace qrv
{

class CAudioBufferPool;
class CAudioParamStorage;
class CAudioProcessTerminalBase;
class CString;

/// One entry of a terminal's parameter-allocation table, one per "audio:param-alloc" child.
struct SAudioModuleParamBinding
{
    int32_t index = 0;
    uint32_t changedGroups = 0;
    uint32_t flags = 0;
    CAudioParamStorage* values = nullptr;
};

constexpr uint32_t kAudioModuleMaxInputs = 16;

/// A DSP module. Created zero-filled by its terminal, which fills the fields, calls registerParams,
/// init, update when parameters or formats changed, and process once per block.
///
/// Threads: every operation runs on the thread that runs the graph (the audio thread); no locks.
class CAudioModule : public CQrvMemAllocator
{
public:
    CAudioModule() noexcept = default;
    ~CAudioModule() override = default;
    CAudioModule(const CAudioModule&) = delete;
    CAudioModule& operator=(const CAudioModule&) = delete;

    /// One-time preparation once channel, inputs, outputs, rate and latency are set.
    virtual void init();
    /// Clears signal history.
    virtual void reset();
    /// Reads the parameters whose changed flags are set (all of them on a full update).
    virtual void update();
    /// Processes blockLength samples of every input; sets every output's buffer.
    virtual void process() = 0;
    /// Processes this module and `other`, the next module of the same terminal, in one pass, each
    /// with exactly the result of its own process; false, with nothing done, when the class has no
    /// joint form or the two do not fit it (the terminal then runs them one by one).
    virtual bool processPair(CAudioModule& other);
    /// True for a class that has a joint form (overrides processPair): a terminal asks processPair
    /// of its modules only then.
    virtual bool hasPairForm() const noexcept { return false; }
    /// Binds the parameter slots with regModuleParam.
    virtual void registerParams();
    /// True while the module's output is not yet its own (a design built off the audio thread has
    /// not arrived); a crossfade to the module waits until it is.
    virtual bool isDesignPending() const noexcept { return false; }

    /// Writes the storage of the first binding with that index into the slot. Without one the slot
    /// is left alone and "regModuleParam error %i" goes to the deferred log, with " // " and the
    /// name when a name is given.
    static void regModuleParam(const CArray<SAudioModuleParamBinding>& table, const CString* name,
                               int32_t index, CAudioParamStorage** slot) noexcept;
    /// The terminal form: the terminal gives its table (getParamBindings) and its name (getName).
    template <class TTerminal>
    static void regModuleParam(TTerminal* terminal, int32_t index, CAudioParamStorage** slot) noexcept
    {
        regModuleParam(terminal->getParamBindings(), &terminal->getName(), index, slot);
    }

    /// The value of a slot's storage at the module's group and element (single-group and
    /// single-element parameters read index 0); `fallback` when the storage holds no value or the
    /// slot was never bound.
    double paramValue(const CAudioParamStorage* storage, double fallback) const noexcept;
    /// Full update, or the changed flag of that slot raised.
    bool paramChanged(const uint8_t* flag) const noexcept { return fullUpdate != 0 || *flag != 0; }
    /// registerParams of the usual kind: slot i (storage and changed flag) bound to index i for i in
    /// [0, count). The changed-flag table grows when the definition allocates fewer indices.
    void bindSlots(CAudioParamStorage** storages, uint8_t* flags, int32_t count);
    /// Samples of input k (null without one).
    const double* inputData(uint32_t k) const noexcept;
    /// Output k is `data` with one more reference (nothing when data is null).
    void passOutput(uint32_t k, const double* data) noexcept;
    /// A new buffer of blockLength samples made output k; null when the pool has none, and then
    /// output k has no buffer.
    double* newOutput(uint32_t k) noexcept;
    /// Output k is a new buffer of guard noise from `noise` (input k passed on when the pool has
    /// no buffer).
    void silentOutput(uint32_t k, SDenormNoise& noise) noexcept;

    CAudioProcessTerminalBase* owner = nullptr;
    CAudioBufferPool* bufferPool = nullptr;
    SAudioBufferSlot* slotTable = nullptr;
    uint32_t group = 0;
    /// Slot of the module's input channel; -1 for a module that takes every slot.
    int32_t channel = 0;
    uint32_t element = 0;
    // The block length, the inputs and the first outputs are read every block: they come before the
    // rest, next to the pool.
    uint32_t blockLength = 0;
    /// Each points at a source entry of the terminal's input port 0.
    SAudioChannel** inputs[kAudioModuleMaxInputs] = {};
    SAudioChannel outputs[kAudioMaxChannels];
    uint32_t inputCount = 0;
    uint32_t outputCount = 0;
    /// Entry i points at the changed flag of parameter slot i.
    CArray<uint8_t*> changedFlags;
    uint8_t fullUpdate = 0;
    uint8_t updatePending = 0;
    double sampleRate = 0.0;
    uint32_t inputLatency = 0;
};

} // namespace qrv
