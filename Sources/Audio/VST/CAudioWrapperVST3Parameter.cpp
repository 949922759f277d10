/*
 * Carries normalized values between the host and the instance's exported parameters and presets.
 * When the host sets a value, the SDK's Parameter stores it in valueNormalized and calls
 * changed(); the overrides here hand it to the exported parameter or select the preset, and only
 * then let the base class notify its dependents. Both constructors fill the info record and start
 * from the current value or preset, and text conversion is left to the exported parameter or the
 * registry's preset names.
 */
#include "Audio/VST/CAudioWrapperVST3Parameter.h"

#include <cmath>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/VSTText.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qrv
{

namespace
{

// Host texts are zero-terminated; this bounds a text that is not.
constexpr int32_t kHostTextUnits = 4096;

} // namespace

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(CAudioExtParam* ext, ParamID id) : m_ext(ext)
{
    info.id = id;
    qrvStringToUtf16(ext->getExtName(), info.title, 128);
    info.shortTitle[0] = 0;
    qrvStringToUtf16(ext->getLabel(), info.units, 128);
    // Matched by exact name: this one parameter becomes an on/off switch (one step) with the
    // host's bypass flag, the others are continuous (no steps).
    const bool bypass = ext->getExtName() == "Bypass";
    info.stepCount = bypass ? 1 : 0;
    const double value = ext->getNormalized();
    // The default reported to the host is the value held at construction.
    info.defaultNormalizedValue = value;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate | (bypass ? ParameterInfo::kIsBypass : 0);
    valueNormalized = value;
}

void CAudioWrapperVST3Parameter::changed(int32 message)
{
    m_ext->setNormalizedValue(valueNormalized);
    Parameter::changed(message);
}

void CAudioWrapperVST3Parameter::toString(ParamValue normalized, String128 string) const
{
    qrvStringToUtf16(m_ext->normalizedToText(normalized), string, 128);
}

bool CAudioWrapperVST3Parameter::fromString(const TChar* string, ParamValue& normalized) const
{
    normalized = m_ext->textToNormalized(qrvStringFromUtf16(string, kHostTextUnits));
    return true;
}

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* registry,
                                                                     CAudioWrapper* instance, ParamID id)
    : m_programCount(registry->getPresetCount()), m_registry(registry), m_instance(instance)
{
    info.id = id;
    qrvStringToUtf16(CString("Program"), info.title, 128);
    info.shortTitle[0] = 0;
    info.units[0] = 0;
    // Steps lie between positions, so 8 presets give 7 steps.
    info.stepCount = m_programCount > 1 ? m_programCount - 1 : 0;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsList | ParameterInfo::kIsProgramChange;
    valueNormalized = toNormalized(registry->getCurrentPresetIndex());
}

int32 CAudioWrapperVST3ProgramParameter::programIndex(ParamValue normalized) const
{
    const double plain = toPlain(normalized);
    // lround has no defined result for NaN or infinity, so these select preset 0. With 5 presets,
    // 0.6 becomes 2.4 and gives index 2, while 0.625 becomes 2.5 and gives 3.
    if (!std::isfinite(plain)) return 0;
    return int32(std::lround(plain));
}

void CAudioWrapperVST3ProgramParameter::changed(int32 message)
{
    m_registry->selectPreset(programIndex(valueNormalized), m_instance);
    Parameter::changed(message);
}

void CAudioWrapperVST3ProgramParameter::toString(ParamValue normalized, String128 string) const
{
    CString before, after;
    // The host sees only the second part of the split name.
    qrvStringSplitAtColon(m_registry->getPresetName(programIndex(normalized)), before, after);
    qrvStringToUtf16(after, string, 128);
}

bool CAudioWrapperVST3ProgramParameter::fromString(const TChar*, ParamValue&) const
{
    // A program can't be chosen by typed text.
    return false;
}

ParamValue CAudioWrapperVST3ProgramParameter::toPlain(ParamValue normalized) const
{
    if (m_programCount < 2) return 0.0;
    return normalized * double(m_programCount - 1);
}

ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(ParamValue plain) const
{
    // One preset or none: a single position, and no division by zero.
    if (m_programCount < 2) return 0.0;
    return plain / double(m_programCount - 1);
}

} // namespace qrv
