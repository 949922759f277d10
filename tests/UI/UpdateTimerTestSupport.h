#pragma once
// The timer-group keeper that update timers look for at "ui.window-shared-data", as a small test
// object, and the UI tags the timer tests build.
#include "../Core/BridgeTestSupport.h"
#include "UI/CUICreatorTable.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"

namespace qrvtest
{

/// Keeps the timer groups like the window shared data does.
class CTestTimerRegistry : public CRecorder, public CUpdateTimerRegistry
{
public:
    CError* addUpdateTimer(CUpdateTimer* timer) override { return groups.addTimer(timer); }
    void removeUpdateTimer(CUpdateTimer* timer) override { groups.removeTimer(timer); }
    void wakeUpdateTimer(CUpdateTimer* timer) override { groups.wakeTimer(timer); }
    CUpdateTimerGroupMap groups{this};
};

inline void registerUITimerCreators()
{
    registerBridgeCreators();
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvUICreatorTable);
        static const qrvCreatorEntry table[] = {
            {"test:timer-registry", qrvCreateObject<CTestTimerRegistry>, CRecorder::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

inline void setText(CObject* o, const char* name, const char* text)
{
    CError* e = o->setAttributeText(CString(name), CString(text), true);
    EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
    qrvFreeError(e);
}

} // namespace qrvtest
