// One scripted editing session on the product's instance, written as a readable trace: every
// message each way and every host call, one per line.
#include <filesystem>

#include "UI/Controls/CParamGroupController.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Runs one fixed sequence of edits through a group selector, a group controller and a knob handle,
// and saves what the tap recorded to a file. Lines starting with "#" are headings added just
// before each step, so the messages that step causes stand below them. The pumps after the steps
// keep late messages from slipping under the next heading. Only a few results are asserted; the
// file is the main product.
class TraceTest : public UIParamHarness
{
};

TEST_F(TraceTest, AScriptedSessionWritesItsTrace)
{
    Tap::get().lines.clear();
    std::string xml = bridgeXml("groupsel-bridge", "plugin.modMain.groupsel");
    std::string items;
    // A parameter gets both a bridge and an entry in the group controller, so the later copy
    // covers all three.
    for (const char* name : {"outgain", "valve-fx", "xover-freq"})
    {
        xml += bridgeXml(name, std::string(kModule) + name);
        items += "<core:object name=\"item\" bridge=\"ui." + std::string(name) + "\"/>";
    }
    xml +=
        "<ui:param-group-selector name=\"groupsel\" interface-client=\"ui.interface-client\">"
        "<ui:ui-param name=\"ui-param-group\" bridge=\"ui.groupsel-bridge\"/></ui:param-group-selector>"
        "<ui:param-group-controller name=\"param-group-controller\" interface-client=\"ui.interface-client\" "
        "group-selector=\"ui.groupsel\">" +
        items +
        "</ui:param-group-controller>"
        "<test:owner name=\"knob\"><ui:ui-param name=\"p\" bridge=\"ui.outgain\" "
        "group-selector=\"ui.groupsel\"/>"
        "</test:owner>";
    Tap::get().add("# open the editor");
    openEditor(xml);
    CUIParam* p = at<CUIParam>("knob.p");
    ASSERT_NE(p, nullptr);

    Tap::get().add("# switch to group 2");
    // Groups count from 0 in code but from 1 in the headings: index 1 is "group 2".
    ASSERT_EQ(at<CParamGroupSelector>("groupsel")->setGroup(1), nullptr);
    pump();
    EXPECT_EQ(p->group(), 1);

    Tap::get().add("# drag the output gain knob: one change group, three values");
    p->openChangeGroup(0, -1, nullptr, false);
    // Pumping after a value sends it through on its own, so the trace shows three steps inside one
    // open change group.
    for (double v : {0.55, 0.6, 0.65})
    {
        SUIParamValues values;
        values[0] = v;
        p->setNormValues(0, -1, values);
        pump();
    }
    p->endChange(false);
    pump();

    Tap::get().add("# switch back to group 1 and edit the exported element");
    ASSERT_EQ(at<CParamGroupSelector>("groupsel")->setGroup(0), nullptr);
    pump();
    p->openChangeGroup(0, -1, nullptr, false);
    SUIParamValues values;
    values[0] = 0.7;
    p->setNormValues(0, -1, values);
    p->endChange(false);
    pump();

    Tap::get().add("# reset the knob's element");
    p->resetToDefault(0, true, false, -1, -1);
    pump();

    Tap::get().add("# copy group 2 into group 1");
    CAttrMap args;
    qrvAttrStore(*qrvAttrMapGet(args, "text"), CAttrValue::ofString(CString("2;2")));
    ASSERT_EQ(at<CParamGroupController>("param-group-controller")->runEvent(CString("copy-group-from"), args),
              nullptr);
    pump();

    Tap::get().add("# close the editor");
    closeEditor(editors.back());
    // Added after closing, so the undo titles form the end of the trace.
    for (const std::string& title : history())
        Tap::get().add("# history: " + title);
    EXPECT_EQ(base->getPendingUndoCount(), 0);

    const std::filesystem::path file(QRV_UI_TRACE_FILE);
    // An output stream does not create missing folders, so this comes first.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    for (const std::string& line : Tap::get().lines)
        out << line << '\n';
    EXPECT_TRUE(out.good());
    EXPECT_GE(Tap::get().count("host begin"), 1u);
}

} // namespace
} // namespace uitest
