// The editor's global settings on the product's tree: the fields hold the user's shared values as
// soon as the editor is open, and follow a change of those values.
#include <string>

#include "Core/CSharedAttribute.h"
#include "EditorTestSupport.h"
#include "UI/CGlobalSettings.h"

using namespace edtest;

namespace
{

class EditorGlobalSettings : public EditorHost
{
protected:
    qrv::CSharedAttribute* shared(const char* name)
    {
        return dynamic_cast<qrv::CSharedAttribute*>(
            editor()->uiRoot()->findObject(qrv::CString((std::string("ui.global-data.") + name).c_str())));
    }
    std::string value(const char* name) { return qrv::qrvStringToUtf8(shared(name)->getAttrStringC(name)); }
};

TEST_F(EditorGlobalSettings, FieldsHoldTheSharedValuesFromTheStartAndFollowThem)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), Steinberg::kResultOk);
    pump();
    auto* settings = dynamic_cast<qrv::CGlobalSettings*>(
        editor()->uiRoot()->findObject(qrv::CString("ui.global-settings")));
    ASSERT_NE(settings, nullptr);
    for (const char* name : {"drag-precision", "show-virtual-keyboard", "frames-per-second"})
        ASSERT_NE(shared(name), nullptr) << name;

    // Whatever the user's store holds, the fields are those values turned into factors and switches.
    const auto check = [&](const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_DOUBLE_EQ(settings->dragFactor,
                         qrv::CGlobalSettings::dragFactorFor(std::stod(value("drag-precision"))));
        EXPECT_EQ(settings->showVirtualKeyboard,
                  value("show-virtual-keyboard") == "true" || value("show-virtual-keyboard") == "1");
        EXPECT_EQ(settings->framesPerSecond, std::stoi(value("frames-per-second")));
        EXPECT_GT(settings->framesPerSecond, 0);
    };
    check("at open");

    const std::string drag = value("drag-precision"), keyboard = value("show-virtual-keyboard");
    shared("drag-precision")->setValue(qrv::CString(drag == "0.25" ? "0.75" : "0.25"));
    shared("show-virtual-keyboard")->setValue(qrv::CString(settings->showVirtualKeyboard ? "false" : "true"));
    pump();
    EXPECT_NE(value("drag-precision"), drag);
    check("after a change");

    // The store is the user's: leave it as it was.
    shared("drag-precision")->setValue(qrv::CString(drag.c_str()));
    shared("show-virtual-keyboard")->setValue(qrv::CString(keyboard.c_str()));
    pump();
    check("restored");
}

} // namespace
