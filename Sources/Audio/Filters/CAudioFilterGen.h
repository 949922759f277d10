#pragma once
// Filter generators: configuration objects of the shared tree that turn a filter module's current
// values ("freq", "gain", "bw", ...) and the sample rate into filter stages (coefficient lists and,
// for recursive filters, the kernel routines that run them). Generators hold no audio state; one
// object serves every instance and channel, so generate() writes only the caller's records.
#include <cstdint>

#include "Audio/DCDAW/CDCDAWCallFrame.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// The routine set of one filter kernel: init ("i"), update ("u"; the init record again for the
/// half-band kernels), process, and the size of the kernel's state block.
struct SDCDAWFilterRoutines
{
    const CDCDAWRoutine* init = nullptr;
    const CDCDAWRoutine* update = nullptr;
    const CDCDAWRoutine* process = nullptr;
    uint32_t stateBytes = 0;
};

/// Routine-set ids: the keys of the filter workspace.
enum EDCDAWFilterRoutineSet : int32_t
{
    kFltSetHalfBand1 = 1, // 1..8: half-band with that many coefficients per list
    kFltSetHalfBand8 = 8,
    kFltSetLP1 = 9,
    kFltSetHP1 = 10,
    kFltSetBiqCommon = 11,
    kFltSetBiqLP = 12,
    kFltSetBiqHP = 13,
    kFltSetBiqBP = 14,
    kFltSetBiqNotch = 15,
    kFltSetHP1Gain = 16,
};

/// The values handed to a generator (owned by the caller, read-only here).
struct SAudioFilterParams
{
    /// Parameter name to position in values.
    const CTreeMap<CString, int32_t>* names = nullptr;
    const double* values = nullptr;
    int32_t count = 0;
    /// Handed on unchanged by the serial generator; read by no generator (the FIR module passes its
    /// point data).
    const void* extra = nullptr;
};

/// One designed stage: a pool block, zero-filled when made (qrvFilterStageNew).
struct SAudioFilterStage
{
    /// The kernel's routine set in the caller's workspace; null for FIR taps or without a context.
    const SDCDAWFilterRoutines* routines = nullptr;
    /// Biquad b0, b1, b2; FIR taps; the half-band 'a' list; the first-order pair.
    CArray<double> coeffs1;
    /// Biquad a1, a2; the half-band 'b' list; the first-order feedback term.
    CArray<double> coeffs2;
    /// A parameter buffer the module may attach (generators leave it null / 0).
    double* block = nullptr;
    uint32_t blockCount = 0;
};

/// The result of a design. The caller owns it; destroying it or clear() deletes the stage records.
struct SAudioFilterSpec
{
    SAudioFilterSpec() noexcept = default;
    ~SAudioFilterSpec() { clear(); }
    SAudioFilterSpec(const SAudioFilterSpec&) = delete;
    SAudioFilterSpec& operator=(const SAudioFilterSpec&) = delete;

    /// Deletes every stage record and sets latency to 0 (the storage of the list stays).
    void clear() noexcept;

    /// Delay in samples that the stages add; generators add to it.
    uint32_t latency = 0;
    /// In filtering order; generators append, never remove.
    CArray<SAudioFilterStage*> stages;
};

/// A zero-filled stage record from the pools; null when out of memory.
SAudioFilterStage* qrvFilterStageNew() noexcept;
/// Frees a stage record and its lists (null is ignored).
void qrvFilterStageDelete(SAudioFilterStage* stage) noexcept;
/// Appends the stage to spec when all its coefficients are finite and the list can grow; otherwise
/// deletes it. True when appended. A stage with a NaN or an infinity would poison a kernel's state
/// for the rest of its life.
bool qrvFilterSpecAppend(SAudioFilterSpec* spec, SAudioFilterStage* stage) noexcept;
/// A stage with the given coefficients (and no routine set); null when out of memory.
SAudioFilterStage* qrvFilterStageMake(const double* coeffs1, int32_t count1, const double* coeffs2,
                                      int32_t count2) noexcept;

/// Value lookup: true and *out = the value when the name maps to a position inside the values.
bool qrvFilterParamValue(const SAudioFilterParams* params, const char* name, double* out) noexcept;

/// The routine-set cache of one DCDAW context (the instance's buffer pool, key 65535). Nodes are
/// pooled; the routine records themselves are constant data.
class CDCDAWFilterWorkspace : public CDCDAWContextWorkspace
{
public:
    static constexpr uint32_t kKey = 65535;

    explicit CDCDAWFilterWorkspace(CAudioBufferPool* owner) noexcept : context(owner) {}
    ~CDCDAWFilterWorkspace() override = default;

    CTreeMap<int32_t, SDCDAWFilterRoutines> sets;
    CAudioBufferPool* context = nullptr;
};

/// The context's filter workspace, made and filed under 65535 when missing; null when out of memory.
CDCDAWFilterWorkspace* qrvFilterWorkspace(CAudioBufferPool* context) noexcept;
/// The routine set of id in the context's workspace, made from the records when missing; null
/// without a context or when out of memory. Later designs with the same id share it.
const SDCDAWFilterRoutines* qrvFilterRoutineSet(CAudioBufferPool* context, int32_t id,
                                                const CDCDAWRoutine* init, const CDCDAWRoutine* update,
                                                const CDCDAWRoutine* process, uint32_t stateBytes) noexcept;

/// Base of the generators. Read-only once the tree is built.
class CAudioFilterGen : public CObject
{
public:
    /// Appends zero or more stages to spec (in filtering order) and may add to its latency. Reads only
    /// the values its design needs; a missing value or a refused design appends nothing. Stages get
    /// routine sets only when a context is given. Never fails; writes nothing in the generator.
    virtual void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                          double sampleRate) const = 0;
};

/// Designs nothing: the modules pass their input through.
class CAudioFilterBypassGen : public CAudioFilterGen
{
public:
    void generate(SAudioFilterSpec*, const SAudioFilterParams*, CAudioBufferPool*, double) const override {}
};

/// Splits text at commas, leaving out empty parts, and appends each part read as a decimal number, or
/// `fallback` where it does not parse. False when the list cannot grow.
bool qrvFilterParseList(const CString& text, CArray<double>& out, double fallback) noexcept;

} // namespace qrv
