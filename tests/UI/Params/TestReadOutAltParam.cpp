// The alternative readout on the product's output gain: a typed value reaches the instance as one
// change group (one undo entry, one begin/end pair for the host), the field then shows the
// parameter's own text, and a change from the audio side is shown without being written back.
#include <unistd.h>

#include <cmath>

#include "ControlTestSupport.h"
#include "Core/CResources.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

class ReadOutAltParamTest : public UIParamHarness
{
protected:
    /// The field on the output gain, or on what `source` names with `extra` beside it.
    void open(const std::string& source = "bridge=\"ui.gain\" element=\"0\"", const std::string& extra = "")
    {
        static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        ASSERT_TRUE(loaded);
        openEditor(bridgeXml("gain", kOutGain) + viewSupportXml() + extra +
                   "<font name=\"font\"><core:object name=\"regular\" is-font-style=\"true\" "
                   "file=\"../../../Gfx/Fonts/base.fnt\"/></font>"
                   "<ui:view name=\"main\" is-root-view=\"true\" width=\"200\" height=\"40\">"
                   "<ui:readout-alt name=\"field\" font-name=\"ui.font\" width=\"120\" height=\"20\" "
                   "ui-param-tag=\"ui:ui-param\" " +
                   source + "/></ui:view>");
        field = at<CReadOutAlt>("main.field");
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->uiParam(), nullptr);
    }
    std::string paramText()
    {
        CString text;
        field->uiParam()->getValueText(0, text, 0, -1, 0);
        return utf8(text);
    }
    void key(int32_t code)
    {
        CAttrMap a;
        qrvAttrStore(*qrvAttrMapGet(a, "keycode"), CAttrValue::ofInt(code));
        EXPECT_EQ(firstLine(field->runEvent(CString("key-press"), a)), "");
    }
    /// Focus, select all, type, blur: what the window does for a click, typing and a click elsewhere.
    void enter(const std::string& typed)
    {
        CAttrMap none;
        EXPECT_EQ(firstLine(field->runEvent(CString("focus"), none)), "");
        key(0xE014);
        for (char c : typed)
            key(uint8_t(c));
        EXPECT_EQ(firstLine(field->runEvent(CString("blur"))), "");
        pump();
    }

    CReadOutAlt* field = nullptr;
};

TEST_F(ReadOutAltParamTest, TypedValueIsOneUndoEntryAndShowsTheParametersOwnText)
{
    open();
    EXPECT_EQ(utf8(field->editText()), paramText());
    EXPECT_FALSE(field->disabled());
    const size_t before = history().size();
    instance->begins = instance->ends = 0;
    Tap::get().lines.clear();

    enter("-6");
    // Typed in decibels, stored as a linear gain.
    EXPECT_NEAR(audioValue(kOutGain, 0), std::pow(10.0, -6.0 / 20.0), 1e-9);
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_NE(history().back().find(" change"), std::string::npos) << history().back();
    EXPECT_EQ(instance->begins, 1);
    EXPECT_EQ(instance->ends, 1);
    EXPECT_EQ(utf8(field->editText()), paramText());
    EXPECT_NE(utf8(field->editText()), "-6");

    // The parameter's own text typed again changes nothing and makes no entry.
    Tap::get().lines.clear();
    enter(paramText());
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
}

TEST_F(ReadOutAltParamTest, AudioSideChangeIsShownAndNotWrittenBack)
{
    open();
    Tap::get().lines.clear();
    setAudio(kOutGain, {0.25}); // about -12 dB
    pump();
    EXPECT_EQ(utf8(field->editText()), paramText());
    EXPECT_NE(paramText().find("12"), std::string::npos) << paramText();
    EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
    EXPECT_EQ(Tap::get().count("ui> create-undo-data"), 0u);
}

TEST_F(ReadOutAltParamTest, SharedAttributeFieldsOwnWriteComesBackThroughTheStore)
{
    // A shared attribute stores text as typed; the handle's value follows the store, not the field.
    // A record name of its own per run: the suite's config folder outlives a run.
    const std::string record = "readout-alt-param-test-" + std::to_string(::getpid());
    open("shared-attribute=\"ui.sa\" shared-attribute-name=\"value\"",
         "<core:shared-attribute name=\"sa\" storage-type=\"local\" data-name=\"" + record +
             "\" attribute=\"value\" def-value=\"0.25\"/>");
    pump();
    EXPECT_EQ(paramText(), "0.25");
    EXPECT_EQ(utf8(field->editText()), "0.25");
    enter(".5");
    EXPECT_EQ(utf8(at<CObject>("sa")->getAttrString("value")), ".5");
    EXPECT_EQ(paramText(), ".5");
    EXPECT_EQ(utf8(field->editText()), ".5");
    // A write by someone else reaches the field the same way.
    at<CSharedAttribute>("sa")->setValue(CString("0.75"));
    pump();
    EXPECT_EQ(utf8(field->editText()), "0.75");
}

} // namespace
} // namespace uitest
