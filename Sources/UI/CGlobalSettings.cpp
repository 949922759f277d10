/*
 * Turns preference attributes into the fields that readers use. classSetup puts one handler per
 * attribute into the class record, and a handler run with a new value converts it and overwrites
 * its field. Switches and the frame rate are stored as read, while the three precision values go
 * through exponential rules that give multiplying factors. No handler depends on another, so
 * attributes may arrive in any order.
 */
#include "UI/CGlobalSettings.h"

#include <cmath>

#include "Core/CClassRecord.h"

namespace qrv
{

namespace
{

// Full-precision logarithms of the factor rules' end points.
constexpr double kLnDragAtZero = -2.995732273553991;   // ln 0.05
// Adding logarithms multiplies the end points: precision 0 gives 0.05 and precision 1 gives 0.05 x
// 0.02 = 0.001.
constexpr double kLnDragSpan = -3.912023005428146;     // ln 0.02
constexpr double kLnWheelAtZero = -1.6094379124341003; // ln 0.2
// Precision 0 gives 0.2 and precision 1 gives 0.2 x 0.025 = 0.005.
constexpr double kLnWheelSpan = -3.6888794541139363;   // ln 0.025
constexpr double kLnShiftAtZero = 0.4054651081081644;  // ln 1.5
// These describe a divisor running from 1.5 to 10; shiftFactorFor returns its reciprocal.
constexpr double kLnShiftSpan = 1.8971199848858813;    // ln (10 / 1.5)

double precisionOf(CAttrValue& value)
{
    double x = qrvAttrGetDouble(value);
    return std::isnan(x) ? 0.0 : x;
}

CGlobalSettings& self(CObject* object)
{
    // The cast is unchecked: the handlers may only be installed for CGlobalSettings objects, as
    // classSetup does.
    return *static_cast<CGlobalSettings*>(object);
}

CError* attrDragPrecision(CObject* o, CAttrValue& v)
{
    self(o).dragFactor = CGlobalSettings::dragFactorFor(precisionOf(v));
    return nullptr;
}

CError* attrFramesPerSecond(CObject* o, CAttrValue& v)
{
    self(o).framesPerSecond = qrvAttrGetInt(v);
    return nullptr;
}

CError* attrCurveDragAddsPoints(CObject* o, CAttrValue& v)
{
    self(o).isCurveDragAddsPoints = qrvAttrGetBool(v);
    return nullptr;
}

CError* attrMouseWheelOnLists(CObject* o, CAttrValue& v)
{
    self(o).isMouseWheelOnLists = qrvAttrGetBool(v);
    return nullptr;
}

CError* attrWheelPrecision(CObject* o, CAttrValue& v)
{
    self(o).wheelFactor = CGlobalSettings::wheelFactorFor(precisionOf(v));
    return nullptr;
}

CError* attrRadialKnobMode(CObject* o, CAttrValue& v)
{
    self(o).isRadialKnobMode = qrvAttrGetBool(v);
    return nullptr;
}

CError* attrShiftPrecision(CObject* o, CAttrValue& v)
{
    self(o).shiftFactor = CGlobalSettings::shiftFactorFor(precisionOf(v));
    return nullptr;
}

CError* attrShowKnobLabels(CObject* o, CAttrValue& v)
{
    self(o).showKnobLabels = qrvAttrGetBool(v);
    return nullptr;
}

CError* attrShowPresetSelector(CObject* o, CAttrValue& v)
{
    self(o).showPresetSelector = qrvAttrGetBool(v);
    return nullptr;
}

CError* attrShowVirtualKeyboard(CObject* o, CAttrValue& v)
{
    self(o).showVirtualKeyboard = qrvAttrGetBool(v);
    return nullptr;
}

CError* attrTabletMode(CObject* o, CAttrValue& v)
{
    self(o).isTabletMode = qrvAttrGetBool(v);
    return nullptr;
}

} // namespace

CObject* CGlobalSettings::create()
{
    return qrvCreateObject<CGlobalSettings>();
}

void CGlobalSettings::classSetup(CClassRecord* record)
{
    // The base class fills the record first, so that the handlers below replace whatever it set
    // for the same names.
    CObject::classSetup(record);
    static constexpr struct
    {
        const char* name;
        AttrHandler handler;
    } kHandlers[] = {
        {"drag-precision", attrDragPrecision},
        {"frames-per-second", attrFramesPerSecond},
        {"is-curve-drag-adds-points", attrCurveDragAddsPoints},
        {"is-mouse-wheel-on-lists", attrMouseWheelOnLists},
        {"mouse-wheel-precision", attrWheelPrecision},
        {"radial-knob-mode", attrRadialKnobMode},
        {"shift-key-precision", attrShiftPrecision},
        {"show-knob-labels", attrShowKnobLabels},
        {"show-preset-selector", attrShowPresetSelector},
        {"show-virtual-keyboard", attrShowVirtualKeyboard},
        {"tablet-mode", attrTabletMode},
    };
    // A name for which the record gives no slot is passed over silently, so a misspelt row would
    // leave its field at the default.
    for (const auto& row : kHandlers)
        if (AttrHandler* slot = qrvClassAttrMapGet(record->attrHandlers, CString(row.name)))
            *slot = row.handler;
}

double CGlobalSettings::dragFactorFor(double precision)
{
    if (std::isnan(precision)) precision = 0.0;
    return std::exp(kLnDragAtZero + kLnDragSpan * precision);
}

double CGlobalSettings::wheelFactorFor(double precision)
{
    // These functions are public, so they test for NaN themselves and do not count on precisionOf
    // having done it.
    if (std::isnan(precision)) precision = 0.0;
    return std::exp(kLnWheelAtZero + kLnWheelSpan * precision);
}

double CGlobalSettings::shiftFactorFor(double precision)
{
    if (std::isnan(precision)) precision = 0.0;
    // The result falls from about 0.667 at precision 0 through 0.258 at 0.5 to 0.1 at 1.
    return 1.0 / std::exp(kLnShiftAtZero + kLnShiftSpan * precision);
}

} // namespace qrv
