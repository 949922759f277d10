/*
 * Maps each source element linearly onto a range given as text in the definition. init resolves
 * the parameters through the base, then has the first destination's converter turn the two bounds
 * into numbers. Afterwards the base's apply calls computeElement, which uses only these stored
 * bounds.
 */
#include "Audio/ParamFilters/CAudioParamFilterFX.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

namespace qrv
{

namespace
{

// The attribute read by the destination's first converter; false when it cannot be read.
bool readBound(const CAudioParamInfo& info, CObject* definition, const char* name, double& out)
{
    CAudioParamConverter* converter = info.converters.count() > 0 ? info.converters[0] : nullptr;
    if (converter == nullptr || definition == nullptr) return false;
    bool ok = false;
    // out is assigned even when the text cannot be read, so callers must go by the returned flag.
    out = converter->textToValue(info, 0, definition->getAttrStringC(name), &ok);
    return ok;
}

} // namespace

CError* CAudioParamFilterFX::init(CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                                  const CStringList& sourceNames, const CStringList& destinationNames)
{
    if (CError* error = CAudioParamFilter::init(definition, collector, sourceNames, destinationNames))
        return QRV_PASS_ERROR(error, qrvEmptyString);
    // Without a destination there is no converter to ask; both bounds stay 0.0.
    if (getDestinations().count() == 0) return nullptr;
    CAudioParam* destination = getDestinations()[0];
    // The lock covers the reading of the description and the use of its converter. Failures are
    // therefore collected in error instead of returned at once, so that every path from here
    // reaches the unlock.
    SParamLock lock;
    qrvParamLock(lock, destination, nullptr);
    CError* error = nullptr;
    const CAudioParamInfo* info = destination->getInfo();
    const CString definitionName = definition != nullptr ? definition->getFullName() : CString();
    // Tested first because readBound takes the description by reference.
    if (info == nullptr)
        error =
            QRV_ERROR(nullptr, qrvEmptyString,
                      "@qrvstr_CAudioParamFilterFX_init_DstParamUndefined Destination parameter '%1' is not "
                      "defined.",
                      destination->getName());
    else if (!readBound(*info, definition, "min", m_min))
        error =
            QRV_ERROR(nullptr, qrvEmptyString,
                      "@qrvstr_CAudioParamFilterFX_init_InvalidMin Invalid minimum value specified in '%1'.",
                      definitionName);
    else if (!readBound(*info, definition, "max", m_max))
        error =
            QRV_ERROR(nullptr, qrvEmptyString,
                      "@qrvstr_CAudioParamFilterFX_init_InvalidMax Invalid maximum value specified in '%1'.",
                      definitionName);
    qrvParamUnlock(lock);
    return error;
}

int32_t CAudioParamFilterFX::computeElement(SParamFilterEntry* sources, uint32_t group, uint32_t element,
                                            double* out)
{
    const double v = sources[0].isFormatSet() ? sources[0].read(group, element) : 0.0;
    // With min -2 and max 6, a source of 0.25 gives 8 × 0.25 - 2 = 0, and 1.5 gives 10, beyond
    // max. A source without a format gives min. A min above max simply reverses the direction.
    out[0] = (m_max - m_min) * v + m_min;
    return 1;
}

} // namespace qrv
