/*
 * Designs a cascade of recursive filter stages and runs one channel of audio through it. The first
 * init() binds the generator array and the value parameters; update() compares the parameter
 * values with those last used and, on a difference, has the chosen generator fill `design`, then
 * brings `stages` in line with it. process() feeds each stage's output to the next, and reset()
 * runs the init routines again on the standing design. `stages[i]` runs `design.stages[i]`, so the
 * two are dropped together. With no stages the input passes through.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"

namespace qrv
{

int32_t qrvFilterSelectorIndex(double v) noexcept
{
    // NaN has no nearest integer, so it is turned into -1 before the rounding. For other values,
    // 1.5 picks index 2 and -0.4 picks index 0.
    if (std::isnan(v)) return -1;
    return roundHalfAwaySaturated(v);
}

CModFilterIIRModule::~CModFilterIIRModule()
{
    dropStages();
}

void CModFilterIIRModule::dropStages() noexcept
{
    // The array holds raw pointers, so each state's reference is given back before the entries go.
    for (SFilterStageState& s : stages)
        if (s.state != nullptr) qrvAudioBufferRelease(s.state);
    stages.clear();
}

void CModFilterIIRModule::dropDesign() noexcept
{
    design.clear();
    dropStages();
}

void CModFilterIIRModule::registerParams()
{
    if (changedFlags.count() < 1) changedFlags.setCount(1);
    changedFlags[0] = &selectorChanged;
    if (owner != nullptr) regModuleParam(owner, 0, &selectorStorage);
}

void CModFilterIIRModule::bindValues()
{
    CAudioProcessDefBase* def = qrvModuleDefinition(this);
    if (def == nullptr) return;
    CError* e = def->findObjectByAttr<CAudioFilterGenArray>(&genArray, CString("gen-array"), false);
    if (e != nullptr)
    {
        // Reported from the audio thread: through the deferred log, line by line.
        for (const CString* line : e->lines)
            qrvDeferredLog().post(qrvStringNarrowCopy(*line).data8());
        qrvFreeError(e);
        genArray = nullptr;
    }
    // Also reached after an error above, so a failed lookup logs its own lines and then this one.
    // With genArray null, update() returns before designing and the module passes its input
    // through.
    if (genArray == nullptr)
    {
        char line[1024];
        std::snprintf(line, sizeof line, "The 'gen-array' '%s' not found.",
                      qrvStringNarrowCopy(def->getAttrString("gen-array")).data8());
        qrvDeferredLog().postWithContext(line, owner != nullptr ? &owner->getName() : nullptr);
    }
    for (const auto& node : def->paramAllocs)
    {
        const int32_t index = node.key;
        if (index < 0 || node.value == nullptr) continue;
        const CString& name = node.value->paramName;
        if (name == "count" || name == "index" || name == "points") continue;
        // The name is mapped to the position its storage is about to take; update() fills `values`
        // in the same order, so a generator's lookup by name finds the right number.
        if (!valueNames.set(name, valueStorages.count())) continue;
        if (index >= changedFlags.count() && !changedFlags.setCount(index + 1)) continue;
        changedFlags[index] = &valuesChanged;
        CAudioParamStorage** slot = valueStorages.add();
        if (slot == nullptr) continue;
        *slot = nullptr;
        if (owner != nullptr) regModuleParam(owner, index, slot);
    }
}

void CModFilterIIRModule::init()
{
    // Binding again would append the same parameters to valueStorages a second time, so later
    // calls only drop the design and ask for a new one.
    if (firstInit != 0)
    {
        firstInit = 0;
        bindValues();
    }
    dropDesign();
    designFromScratch = 1;
}

bool CModFilterIIRModule::runSetup(const CDCDAWRoutine* routine, double* state,
                                   const SAudioFilterStage* stage) noexcept
{
    if (routine == nullptr || state == nullptr) return false;
    if (stage->block != nullptr)
        return qrvDCDAWRun2(bufferPool, routine, stage->blockCount, &state, &stage->block, sampleRate);
    // Without a ready block the two coefficient lists are joined into one: with 3 and 2 values the
    // block holds 5, the second list starting at block + 3. With no coefficients a one-sample
    // buffer is still allocated, while the routine is told a count of 0.
    const int32_t n1 = stage->coeffs1.count(), n2 = stage->coeffs2.count();
    const uint32_t count = uint32_t(n1 + n2);
    double* block = qrvAudioBufferAllocSamples(slotTable, count > 0 ? count : 1);
    if (block == nullptr) return false;
    if (n1 > 0) std::memcpy(block, stage->coeffs1.data(), sizeof(double) * size_t(n1));
    if (n2 > 0) std::memcpy(block + n1, stage->coeffs2.data(), sizeof(double) * size_t(n2));
    const bool ran = qrvDCDAWRun2(bufferPool, routine, count, &state, &block, sampleRate);
    // The block lives only for the call, so a routine has to keep what it needs in the state.
    qrvAudioBufferRelease(block);
    return ran;
}

void CModFilterIIRModule::update()
{
    if (fullUpdate != 0)
    {
        dropDesign();
        designFromScratch = 1;
    }
    // Until every value has a format nothing is designed. The return comes before
    // designFromScratch is cleared, so the request stands for a later update.
    for (const CAudioParamStorage* s : valueStorages)
        if (s == nullptr || !s->isFormatSet()) return;
    if (genArray == nullptr) return;

    bool changed = false;
    const int32_t index = qrvFilterSelectorIndex(paramValue(selectorStorage, 0.0));
    const int32_t n = valueStorages.count();
    if (designFromScratch != 0)
    {
        designFromScratch = 0;
        currentIndex = index;
        currentGen = genArray->getGen(index);
        if (!values.setCount(n)) return;
        for (int32_t i = 0; i < n; ++i)
            values[i] = paramValue(valueStorages[i], 0.0);
        changed = true;
    }
    else
    {
        if (index != currentIndex)
        {
            currentIndex = index;
            currentGen = genArray->getGen(index);
            // The old stages go too, so below every stage of the new design takes the path that
            // allocates a state and runs init.
            dropDesign();
            changed = true;
        }
        for (int32_t i = 0; i < n && i < values.count(); ++i)
        {
            const double v = paramValue(valueStorages[i], 0.0);
            // NaN differs from every number, itself included, so without the second test it would
            // be stored and force a redesign at each update. The previous value stays instead.
            if (v != values[i] && !std::isnan(v))
            {
                values[i] = v;
                changed = true;
            }
        }
    }
    if (currentGen == nullptr)
    {
        dropDesign();
        return;
    }
    if (!changed) return;

    design.clear();
    const SAudioFilterParams params{&valueNames, values.data(), values.count(), nullptr};
    currentGen->generate(&design, &params, bufferPool, sampleRate);
    // A stage without routines cannot run, so the whole design is given up and process() passes
    // the input through.
    for (const SAudioFilterStage* stage : design.stages)
        if (stage->routines == nullptr)
        {
            dropDesign();
            return;
        }

    const int32_t count = design.stages.count();
    // A design with fewer stages than are running: the surplus would keep filtering with stale
    // coefficients.
    for (int32_t i = count; i < stages.count(); ++i)
        if (stages[i].state != nullptr) qrvAudioBufferRelease(stages[i].state);
    if (stages.count() > count) stages.setCount(count);

    for (int32_t i = 0; i < count; ++i)
    {
        const SAudioFilterStage* stage = design.stages[i];
        const SDCDAWFilterRoutines& r = *stage->routines;
        if (i < stages.count())
        {
            SFilterStageState& s = stages[i];
            // The same kernel runs here already: its state block is kept and only the update
            // routine is run on it.
            if (s.routines.process == r.process && s.routines.update == r.update)
            {
                runSetup(s.routines.update, s.state, stage);
                continue;
            }
            // Another kernel at this position (a serial chain that skipped an item): its state
            // layout differs, so it starts afresh.
            qrvAudioBufferRelease(s.state);
            s.state = static_cast<double*>(qrvAudioBufferAlloc(slotTable, r.stateBytes));
            s.routines = r;
            runSetup(r.init, s.state, stage);
            continue;
        }
        SFilterStageState* s = stages.add();
        if (s == nullptr) break;
        s->routines = r;
        s->state = static_cast<double*>(qrvAudioBufferAlloc(slotTable, r.stateBytes));
        if (s->state == nullptr || !runSetup(r.init, s->state, stage))
        {
            // Without its state the cascade would be short a stage: run none rather than a wrong one.
            dropDesign();
            return;
        }
    }
}

void CModFilterIIRModule::reset()
{
    const int32_t count = std::min(design.stages.count(), stages.count());
    for (int32_t i = 0; i < count; ++i)
    {
        SFilterStageState& s = stages[i];
        if (s.state == nullptr || qrvAudioBufferCapacity(s.state) < s.routines.stateBytes)
        {
            if (s.state != nullptr) qrvAudioBufferRelease(s.state);
            s.state = static_cast<double*>(qrvAudioBufferAlloc(slotTable, s.routines.stateBytes));
        }
        runSetup(s.routines.init, s.state, design.stages[i]);
    }
}

void CModFilterIIRModule::process()
{
    const double* in = inputData(0);
    if (stages.empty() || in == nullptr)
    {
        passOutput(0, in);
        return;
    }
    // `previous` is the last output buffer, owned here; `source` is what the next stage reads.
    // They are the same buffer except at the start, where `source` is the input. The old
    // `previous` is released only after the stage that reads it has run.
    double* previous = nullptr;
    const double* source = in;
    for (SFilterStageState& s : stages)
    {
        double* out = qrvAudioBufferAllocSamples(slotTable, blockLength > 0 ? blockLength : 1);
        if (out == nullptr || s.state == nullptr)
        {
            // No buffer: the stage is skipped this block rather than failing the block.
            if (out != nullptr) qrvAudioBufferRelease(out);
            continue;
        }
        if (!qrvDCDAWRun3(bufferPool, s.routines.process, blockLength, &out, &s.state, &source))
            std::memcpy(out, source, sizeof(double) * blockLength); // no call frame: this stage passes
        if (previous != nullptr) qrvAudioBufferRelease(previous);
        previous = out;
        source = out;
    }
    if (previous == nullptr)
    {
        passOutput(0, in);
        return;
    }
    // The reference passes to the output, so nothing is released here.
    outputs[0].buffer = previous;
}

} // namespace qrv
