/*
 * Makes and frees filter stages, hands them to a result record, looks up named values and caches
 * kernel routine sets per buffer pool. A generator reads its values, makes a stage, attaches a
 * routine set if it has a context, and appends the stage last. Until the append the generator owns
 * the stage; afterwards the result owns it or it is already deleted, so the generator must not
 * touch it again.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include <cmath>
#include <new>

namespace qrv
{

void SAudioFilterSpec::clear() noexcept
{
    for (SAudioFilterStage* stage : stages)
        qrvFilterStageDelete(stage);
    stages.clear();
    latency = 0;
}

SAudioFilterStage* qrvFilterStageNew() noexcept
{
    void* block = qrvMemAlloc(sizeof(SAudioFilterStage));
    if (block == nullptr) return nullptr;
    return new (block) SAudioFilterStage();
}

void qrvFilterStageDelete(SAudioFilterStage* stage) noexcept
{
    if (stage == nullptr) return;
    // The block comes from the pools, so the destructor is run by hand, and before the block goes
    // back: it releases the two coefficient lists.
    stage->~SAudioFilterStage();
    qrvMemFree(stage);
}

static bool allFinite(const CArray<double>& list) noexcept
{
    for (double v : list)
        if (!std::isfinite(v)) return false;
    return true;
}

bool qrvFilterSpecAppend(SAudioFilterSpec* spec, SAudioFilterStage* stage) noexcept
{
    if (stage == nullptr) return false;
    // The add comes last in the condition, so a stage with a non-finite coefficient is deleted
    // without having entered the list.
    if (!allFinite(stage->coeffs1) || !allFinite(stage->coeffs2) || !spec->stages.add(stage))
    {
        qrvFilterStageDelete(stage);
        return false;
    }
    return true;
}

SAudioFilterStage* qrvFilterStageMake(const double* coeffs1, int32_t count1, const double* coeffs2,
                                      int32_t count2) noexcept
{
    SAudioFilterStage* stage = qrvFilterStageNew();
    if (stage == nullptr) return nullptr;
    if (!stage->coeffs1.setCount(count1) || !stage->coeffs2.setCount(count2))
    {
        qrvFilterStageDelete(stage);
        return nullptr;
    }
    for (int32_t i = 0; i < count1; ++i)
        stage->coeffs1[i] = coeffs1[i];
    for (int32_t i = 0; i < count2; ++i)
        stage->coeffs2[i] = coeffs2[i];
    return stage;
}

// Leaves *out untouched on failure, so a caller's preset value survives.
bool qrvFilterParamValue(const SAudioFilterParams* params, const char* name, double* out) noexcept
{
    if (params == nullptr || params->names == nullptr || params->values == nullptr) return false;
    const auto* node = params->names->find(name);
    if (node == nullptr || node->value < 0 || node->value >= params->count) return false;
    *out = params->values[node->value];
    return true;
}

CDCDAWFilterWorkspace* qrvFilterWorkspace(CAudioBufferPool* context) noexcept
{
    if (context == nullptr) return nullptr;
    auto* node = context->workspaces.findOrInsert(CDCDAWFilterWorkspace::kKey);
    if (node == nullptr) return nullptr;
    if (node->value == nullptr)
    {
        node->value = new (std::nothrow) CDCDAWFilterWorkspace(context);
        if (node->value == nullptr)
        {
            // Takes the fresh node out again, so the map keeps no key without a workspace behind
            // it.
            context->workspaces.remove(node);
            return nullptr;
        }
    }
    // Only this file files workspaces under the key.
    return static_cast<CDCDAWFilterWorkspace*>(node->value);
}

const SDCDAWFilterRoutines* qrvFilterRoutineSet(CAudioBufferPool* context, int32_t id,
                                                const CDCDAWRoutine* init, const CDCDAWRoutine* update,
                                                const CDCDAWRoutine* process, uint32_t stateBytes) noexcept
{
    CDCDAWFilterWorkspace* workspace = qrvFilterWorkspace(context);
    if (workspace == nullptr) return nullptr;
    // On a hit the records passed in are ignored, so one id must go with one fixed set of
    // routines. Stages keep the returned pointer into the map.
    if (auto* found = workspace->sets.find(id)) return &found->value;
    auto* node = workspace->sets.findOrInsert(id);
    if (node == nullptr) return nullptr;
    node->value = SDCDAWFilterRoutines{init, update, process, stateBytes};
    return &node->value;
}

// An unreadable part still takes a place, which keeps later entries in position: "0.5,x,0.25" with
// fallback 0 appends 0.5, 0, 0.25.
bool qrvFilterParseList(const CString& text, CArray<double>& out, double fallback) noexcept
{
    CStringList parts;
    qrvStringSplit(text, parts, ',', true, true);
    for (const CString* part : parts)
    {
        bool ok = false;
        const double v = qrvStringToDouble(qrvStringTrim(*part), &ok);
        if (!out.add(ok ? v : fallback)) return false;
    }
    return true;
}

} // namespace qrv
