#pragma once
// The IIR filter family ("audio:modFilterIIR"): a cascade of recursive stages designed by a filter
// generator picked from the definition's "gen-array" by the selector (allocation 0); the other bound
// parameters are the values handed to the generator by name. A value change only updates the running
// stages (their kernels glide); a selector change rebuilds the cascade from silence.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioFilterGenArray;

/// One running stage: its state block (a pooled buffer, one reference owned) and its routine set.
struct SFilterStageState
{
    double* state = nullptr;
    SDCDAWFilterRoutines routines;
};

class CModFilterIIRModule : public CAudioModule
{
public:
    CModFilterIIRModule() noexcept = default;
    ~CModFilterIIRModule() override;

    void init() override;
    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;

    CAudioParamStorage* selectorStorage = nullptr;
    uint8_t selectorChanged = 0;
    uint8_t firstInit = 1;
    /// Value parameter name to position in values.
    CTreeMap<CString, int32_t> valueNames;
    CAudioFilterGenArray* genArray = nullptr;
    CArray<CAudioParamStorage*> valueStorages;
    uint8_t valuesChanged = 0;
    uint8_t designFromScratch = 1;
    int32_t currentIndex = 0;
    CAudioFilterGen* currentGen = nullptr;
    CArray<double> values;
    CArray<SFilterStageState> stages;
    SAudioFilterSpec design;

private:
    void dropStages() noexcept;
    void dropDesign() noexcept;
    /// Runs a stage's init or update routine with the design stage's parameter block.
    bool runSetup(const CDCDAWRoutine* routine, double* state, const SAudioFilterStage* stage) noexcept;
    void bindValues();
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule>
{
};

class CModFilterIIRDef : public CAudioModuleDef<CModFilterIIR>
{
};

/// Selector rounding: half away from zero, then truncated to i32 (saturating; NaN gives -1, which
/// selects nothing).
int32_t qrvFilterSelectorIndex(double v) noexcept;

} // namespace qrv
