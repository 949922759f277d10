#pragma once
// The user's global UI preferences as factors and switches ("ui.global-settings").
#include <cstdint>

#include "Core/CObject.h"

namespace qrv
{

class CClassRecord;

/// Tag "ui:global-settings". Each attribute handler converts its value and stores one field; the
/// tree binds every attribute live to the shared attribute of the same name under
/// "ui.global-data". Readers reach it through a CTarget link and read the fields. Main thread.
class CGlobalSettings : public CObject
{
public:
    static CObject* create();
    static void classSetup(CClassRecord* record);

    /// The factor rules, exposed for the drag defaults and for tests. The inputs are not clamped;
    /// a value that is not a number counts as 0.
    static double dragFactorFor(double precision);
    static double wheelFactorFor(double precision);
    static double shiftFactorFor(double precision);

    double dragFactor = 0.0;
    int32_t framesPerSecond = 0;
    bool isCurveDragAddsPoints = true;
    bool isMouseWheelOnLists = false;
    bool isRadialKnobMode = false;
    bool showKnobLabels = true;
    bool showPresetSelector = false;
    bool showVirtualKeyboard = true;
    bool isTabletMode = false;
    double wheelFactor = 0.0;
    double shiftFactor = 0.0;
};

} // namespace qrv
