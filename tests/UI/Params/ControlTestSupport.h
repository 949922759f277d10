#pragma once
// What views in the UI parameter tests need besides the harness: the window's shared data and a
// palette named "ui.palette", registered once.
#include <string>

#include "Core/CClassRecord.h"
#include "tests/UI/ViewTestPalette.h"

namespace uitest
{

inline std::string viewSupportXml()
{
    static const bool done = []
    {
        static const qrv::qrvCreatorEntry table[] = {
            {"test:params-palette", qrv::qrvCreateObject<qrvtest::CViewTestPalette>,
             qrv::CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrv::qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
    return "<ui:window-shared-data name=\"window-shared-data\"/><test:params-palette name=\"palette\"/>";
}

} // namespace uitest
