#pragma once
// The hint line of the main window, which moves out of the pointer's way.
#include "UI/Controls/CFrame.h"

namespace qrv
{

/// Tag "ui:status-line-controller". Each pointer entry flips "placement" between "bottom" and
/// "top". Main thread.
class CStatusLineController : public CFrame
{
public:
    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* onMouseEnter() override;
};

} // namespace qrv
