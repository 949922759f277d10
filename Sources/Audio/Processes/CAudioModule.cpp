/*
 * Gives DSP modules their common services: binding parameter slots to the terminal's table,
 * reading parameter values, reaching input samples and filling outputs. A module binds its slots
 * first, then in each block reads its inputs and gives each output a buffer. That buffer is either
 * newly taken from the pool or an existing one shared by raising its reference count, so passing a
 * signal on copies no samples.
 */
#include "Audio/Processes/CAudioModule.h"

#include <cstdio>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CDeferredLog.h"

namespace qrv
{

void CAudioModule::init() {}

void CAudioModule::reset() {}

void CAudioModule::update() {}

void CAudioModule::registerParams() {}

bool CAudioModule::processPair(CAudioModule&)
{
    return false;
}

void CAudioModule::regModuleParam(const CArray<SAudioModuleParamBinding>& table, const CString* name,
                                  int32_t index, CAudioParamStorage** slot) noexcept
{
    for (const SAudioModuleParamBinding& binding : table)
    {
        if (binding.index != index) continue;
        *slot = binding.values;
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "regModuleParam error %i", index);
    qrvDeferredLog().postWithContext(line, name);
}

double CAudioModule::paramValue(const CAudioParamStorage* storage, double fallback) const noexcept
{
    return qrvAudioStorageValue(storage, group, element, fallback);
}

void CAudioModule::bindSlots(CAudioParamStorage** storages, uint8_t* flags, int32_t count)
{
    if (changedFlags.count() < count) changedFlags.setCount(count);
    for (int32_t i = 0; i < count; ++i)
    {
        changedFlags[i] = &flags[i];
        // Without an owner the empty table matches no index, so each slot keeps the storage it had
        // and one error line per slot is logged.
        if (owner != nullptr)
            regModuleParam(owner, i, &storages[i]);
        else
            regModuleParam(CArray<SAudioModuleParamBinding>(), nullptr, i, &storages[i]);
    }
}

const double* CAudioModule::inputData(uint32_t k) const noexcept
{
    if (k >= inputCount || inputs[k] == nullptr || *inputs[k] == nullptr) return nullptr;
    return (*inputs[k])->buffer;
}

void CAudioModule::passOutput(uint32_t k, const double* data) noexcept
{
    // The cast is needed because the reference count is changed and outputs hold non-const
    // pointers; the samples themselves are not written.
    double* d = const_cast<double*>(data);
    if (d != nullptr) ++qrvAudioBufferRefCount(d);
    outputs[k].buffer = d;
}

double* CAudioModule::newOutput(uint32_t k) noexcept
{
    // A blockLength of 0 still asks for one sample, so the request is never empty.
    double* out = qrvAudioBufferAllocSamples(slotTable, blockLength > 0 ? blockLength : 1);
    outputs[k].buffer = out;
    return out;
}

void CAudioModule::silentOutput(uint32_t k, SDenormNoise& noise) noexcept
{
    if (double* out = newOutput(k))
        qrvFillDenormNoise(noise, out, int32_t(blockLength));
    else
        passOutput(k, inputData(k));
}

} // namespace qrv
