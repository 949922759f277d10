/*
 * Runs a level meter and its listeners from XML built in the test, with time under the test's
 * control. The fixture installs its manual clock and a fresh root, build() compiles and loads the
 * tree, and deliver() passes a record to a listener directly instead of through the exchange. What
 * the listeners report reaches the meter's log as short text lines, which the test compares.
 * Because build() sets the meter pointer, it has to come before anything that reads the meter.
 */
#pragma once
// Level-meter model trees for tests: a group selector and an exchange under "ui", a recording meter
// view with listener children, meter records handed straight to the listeners, and a manual clock
// for the time-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Platform/RunLoopClock.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "ViewTestSupport.h"

namespace qrvtest
{

using namespace qrv;

/// A view base that writes every listener report into a log.
class CRecordingLevelMeter : public CLevelMeterBase
{
public:
    // Logs and then runs the base update, so the meter still does its normal work. The on...
    // handlers below only log and do not call the base.
    CError* updateMeter() override
    {
        log.push_back("update");
        return CLevelMeterBase::updateMeter();
    }
    void onBandValueChanged(int32_t index, int32_t band, double time) override
    {
        log.push_back("band " + std::to_string(index) + " " + std::to_string(band) + " " + num(time));
    }
    void onChannelValueChanged(int32_t index, int32_t channel, double time) override
    {
        log.push_back("channel " + std::to_string(index) + " " + std::to_string(channel) + " " + num(time));
    }
    void onRawValue(int32_t index, int32_t channel, double time, double level, double peak) override
    {
        log.push_back("raw " + std::to_string(index) + " " + std::to_string(channel) + " " + num(time) + " " +
                      num(level) + " " + num(peak));
    }
    void onChannelCountChanged(int32_t index) override { log.push_back("count " + std::to_string(index)); }

    static std::string num(double v)
    {
        char text[32];
        // Expected log lines must use the %g form, which has six significant digits and no
        // trailing zeros: 2.0 becomes "2" and 0.1234567 becomes "0.123457".
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }

    std::vector<std::string> log;
};

inline void registerLevelMeterTestCreators()
{
    // The table is passed on without a length, so the last entry with null functions marks its
    // end.
    static const qrvCreatorEntry table[] = {
        {"test:recording-meter", qrvCreateView<CRecordingLevelMeter>, CLevelMeterBase::classSetup},
        {"", nullptr, nullptr},
    };
    // The static initialiser runs once per process however many tests call this, and the comma
    // operator registers the shared view creators before this table.
    static const bool done = (registerViewTestCreators(), qrvRegisterCreatorTable(table), true);
    (void)done;
}

/// A meter record.
struct MeterRec
{
    // In deliver() the channel becomes the record's index, the band its element, and level and
    // peak its value1 and value2.
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t band = 0;
    double time = 0.0;
    double level = 0.0;
    double peak = 0.0;
};

class LevelMeterTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerLevelMeterTestCreators();
        // Installed before any tree is built, so timers created later find the manual clock. The
        // old clock is kept for TearDown.
        previousClock = CIntervalTimer::setClock(&clock);
        root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
    }
    void TearDown() override
    {
        // The tree goes while the manual clock is still installed. The clock is a member of the
        // fixture, so the previous one must be back before the fixture is destroyed.
        if (root != nullptr) root->destroy();
        root = nullptr;
        CIntervalTimer::setClock(previousClock);
    }

    /// Builds the tree: "ui" with the selector (group 0) and an exchange, then the meter "m" with
    /// the given attributes and children. "" or the error lines.
    std::string build(const std::string& meterAttrs, const std::string& meterChildren,
                      const std::string& uiExtra = "")
    {
        const std::string xml =
            "<tree><template name=\"test:timer\"><core:object/></template>"
            "<core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<test:view-palette name=\"palette\"/>"
            "<ui:param-group-selector name=\"groupsel\" group-index=\"0\"/>"
            "<ui:viz-exchange name=\"viz-exchange\"/>" +
            uiExtra +
            "</core:object><test:recording-meter name=\"m\" is-root-view=\"true\" "
            "group-selector=\"ui.groupsel\" " +
            meterAttrs + ">" + meterChildren + "</test:recording-meter></tree>";
        // Each build gets its own buffer, which lives until the fixture is destroyed, after the
        // tree is gone. A deque keeps references to earlier buffers valid when another is added.
        std::vector<uint8_t>& bytes = kept.emplace_back();
        std::string compiled = compileTree(xml, "level-meter-test.xml", bytes);
        // A compile error returns here, leaving the meter pointer as it was. Load errors are
        // collected below instead, and the meter is still looked up, so it can be null after a
        // failed load.
        if (!compiled.empty()) return compiled;
        CError* e = loadCompiled(root, bytes);
        std::string all;
        for (const std::string& line : viewErrorLines(e))
            all += line + "\n";
        qrvFreeError(e);
        meter = dynamic_cast<CRecordingLevelMeter*>(root->findObject(CString("m")));
        return all;
    }

    /// A listener child description.
    static std::string listenerXml(const std::string& attrs, const std::string& name = "l",
                                   const std::string& children = "")
    {
        // The viz-name matches the default name in deliver(), so records arrive without naming the
        // slot. XML allows an attribute once per element, so attrs should not repeat the ones
        // written here.
        return "<ui:level-meter-listener name=\"" + name +
               "\" viz-name=\"slot\" group-selector=\"ui.groupsel\" interval-timer-tag=\"test:timer\" " +
               attrs + ">" + children + "</ui:level-meter-listener>";
    }

    CLevelMeterListener* listener(const char* path = "m.l")
    {
        // Null when the object found at the path is not a listener; the default path is the child
        // "l" of the meter "m".
        return dynamic_cast<CLevelMeterListener*>(root->findObject(CString(path)));
    }

    static void deliver(CLevelMeterListener* l, const MeterRec& r, const char* name = "slot")
    {
        // Fields not set here keep the defaults of the record type.
        CAudioVizDataMeter record;
        record.index = r.channel;
        record.group = r.group;
        record.element = r.band;
        record.time = r.time;
        record.value1 = r.level;
        record.value2 = r.peak;
        l->onVizRecord(CString(name), record);
    }

    void setItems(const char* path, const std::vector<std::string>& items)
    {
        auto* list = dynamic_cast<CValueList*>(root->findObject(CString(path)));
        // A fatal assertion leaves only this helper, and the calling test goes on. The check on
        // the error below is non-fatal so that the error is still freed.
        ASSERT_NE(list, nullptr) << path;
        CStringList texts;
        for (const std::string& item : items)
            qrvStringListAdd(texts, CString(item.c_str()));
        CError* e = list->setValues(texts);
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
    }

    std::string attr(const char* name)
    {
        CAttrValue* v = qrvAttrMapFind(meter->attributes(), name);
        // The marker text tells a missing attribute from one that is present but blank.
        return v != nullptr ? utf8(qrvAttrGetString(*v)) : "<none>";
    }

    // Takes seconds and moves the clock in nanoseconds, so 0.25 advances it by 250000000.
    void advance(double seconds) { clock.advanceNanos(plat::secondsToNanos(seconds)); }

    plat::ManualClock clock;
    const plat::RunLoopClock* previousClock = nullptr;
    CObject* root = nullptr;
    CRecordingLevelMeter* meter = nullptr;
    std::deque<std::vector<uint8_t>> kept;
};

} // namespace qrvtest
