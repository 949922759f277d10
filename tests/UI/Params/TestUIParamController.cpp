// The drag and wheel controller against the product's instance: shift and scale drags from pointer
// positions, Shift, sensitivity, overflow, discrete snapping, wheel steps, several groups, resets,
// the update timer's batching and what the host and the undo history see.
#include <cmath>

#include "UI/CGlobalSettings.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CUIParamController.h"
#include "ControlTestSupport.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Fixture for driving one controller by hand. open() builds the editor, setNorm() gives the
// instance its start values, pointer() places the mouse, and the tests then call ctl directly or
// through event(). Values set on the controller reach the instance only after pump(), so the
// checks come in two kinds: getElementValue() for what the controller holds now, audioNorm() for
// what arrived.
class ControllerTest : public UIParamHarness
{
protected:
    /// A knob-like view holding a handle on `param` and its controller; groups list "groups".
    void open(const std::string& param, const std::string& ctlAttrs = "", const std::string& groups = "",
              const std::string& settings = "", const std::string& extraXml = "")
    {
        // One text node per group entry, in the given order and with duplicates kept, because the
        // multi-group test relies on a group that is listed twice.
        std::string list = "<ui:value-list-manual name=\"groups\">";
        for (const std::string& g : split(groups))
            list += "<ui:textview-p><content value=\"" + g + "\"/></ui:textview-p>";
        list += "</ui:value-list-manual>";
        // All three precisions are 0, which fixes the factors that the expected numbers are built
        // on: 0.05 per dragged pixel, 0.2 per wheel step, divided by 1.5 with Shift. The readout
        // box starts hidden so that the scale test can see it appear. is-vertical is added only
        // when ctlAttrs does not set it, since the attribute must not occur twice in one tag.
        openEditor(
            bridgeXml("b", std::string(kModule) + param) +
            bridgeXml("count", std::string(kModule) + "band-count") + viewSupportXml() + extraXml +
            ""
            "<ui:global-settings name=\"global-settings\" drag-precision=\"0\" mouse-wheel-precision=\"0\" "
            "shift-key-precision=\"0\" " +
            settings + "/>" + list +
            "<ui:view name=\"knob\" is-root-view=\"true\" width=\"200\" height=\"100\"><test:owner "
            "name=\"owner\"><ui:ui-param name=\"ui-param\" bridge=\"ui.b\"/>"
            "<ui:ui-param name=\"count\" bridge=\"ui.count\"/></test:owner>"
            "<ui:view name=\"readout-box\" is-hidden=\"true\"><ui:view name=\"readout\"/></ui:view>"
            "<ui:ui-param-controller name=\"ctl\" ui-param=\"^owner.ui-param\" "
            "active-audio-groups=\"ui.groups\" scale-readout=\"^readout-box.readout\" " +
            (ctlAttrs.find("is-vertical") == std::string::npos ? "is-vertical=\"true\" " : "") + ctlAttrs +
            "/></ui:view>");
        ctl = at<CUIParamController>("knob.ctl");
        ASSERT_NE(ctl, nullptr);
        bridge = at<CParamBridge>("b");
        ASSERT_NE(bridge, nullptr);
        // Drops the lines logged while the editor was being built, so that later counts cover only
        // what the test does.
        Tap::get().lines.clear();
    }
    // Cuts at commas and leaves semicolons alone: "1;1,3;3,1;1" is cut at 3 and 7 and gives "1;1",
    // "3;3" and "1;1". An empty string gives no entries, and a trailing comma adds none.
    static std::vector<std::string> split(const std::string& s)
    {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < s.size())
        {
            size_t end = s.find(',', start);
            if (end == std::string::npos) end = s.size();
            out.push_back(s.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    /// Moves the pointer to window pixels, as the window's motion events do.
    void pointer(double x, double y)
    {
        // Both coordinate pairs get the same position, so a drag sees the same movement whichever
        // pair is read.
        CHIDInfo& hid = at<CWindowSharedData>("window-shared-data")->hidInfo;
        hid.x = hid.dragX = x;
        hid.y = hid.dragY = y;
    }
    /// Sets the instance's values of the controlled parameter in a group and lets the editor hear them.
    void setNorm(const std::vector<double>& norms, uint32_t group = 0)
    {
        // Element 0's conversion is used for all values here and again in audioNorm(), so a value
        // written and read back goes through the same scale.
        std::vector<double> plain;
        for (double n : norms)
            plain.push_back(bridge->toPlain(0, n));
        setAudio(utf8(bridge->getAttrString("param")), plain, group);
        pump();
    }
    // Reads the instance, not the controller, and so sees a change only once it has been pumped
    // through.
    double audioNorm(uint32_t group, uint32_t element)
    {
        return bridge->toNormalized(0, audioValue(utf8(bridge->getAttrString("param")), group, element));
    }
    // Passes the arguments as strings, as attributes in the XML would be, and returns the event's
    // error; nullptr means that it succeeded.
    CError* event(const char* name, std::initializer_list<std::pair<const char*, std::string>> args)
    {
        CAttrMap map;
        for (const auto& [key, value] : args)
            qrvAttrStore(*qrvAttrMapGet(map, key), CAttrValue::ofString(CString(value.c_str())));
        return ctl->runEvent(CString(name), map);
    }

    // Both pointers refer to the editor opened last. open() sets them anew, so a copy taken before
    // closeEditor() must not be used afterwards.
    CUIParamController* ctl = nullptr;
    CParamBridge* bridge = nullptr;
};

TEST_F(ControllerTest, ShiftDragsMoveByFactorSensitivityAndFine)
{
    // Drag factor 0.05 per pixel at precision 0; Shift gives 1/1.5 at Shift precision 0.
    struct Case
    {
        const char* attrs;
        bool fine;
        double dx;
        double dy;
        double expect;
    };
    // All cases start at 0.4. Two pixels up give 0.4 + 2 * 0.05 = 0.5, and with sensitivity 2 they
    // give 0.6. With Shift, three pixels give 0.15 / 1.5 = 0.1, which ends at 0.5 as well.
    const Case cases[] = {
        {"", false, 0, -2, 0.5},                     // up raises
        {"", false, 0, 2, 0.3},                      // down lowers
        {"sensitivity=\"2\"", false, 0, -2, 0.6},    // twice as far
        {"", true, 0, -3, 0.4 + 0.15 / 1.5},         // fine steps
        {"", false, 5, 0, 0.4},                      // off-axis movement does nothing
        {"is-vertical=\"false\"", false, 2, 0, 0.5}, // horizontal: right raises
        {"is-vertical=\"false\"", false, -2, 0, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.attrs) + " " + std::to_string(c.dx) + "," + std::to_string(c.dy));
        open("valve-fx", c.attrs);
        setNorm({0.4, 0.4});
        pointer(100, 100);
        // The first argument picks the kind of drag, 1 for shift and 0 for scale; then come the
        // first element and the count. Here only element 0 moves; -1, -1 stands for the whole
        // range.
        ctl->beginDrag(1, 0, 1, nullptr, false, false);
        EXPECT_TRUE(ctl->isGestureActive());
        pointer(100 + c.dx, 100 + c.dy);
        ctl->dragTo(c.fine, false, false);
        EXPECT_NEAR(ctl->getElementValue(0), c.expect, 1e-9);
        EXPECT_NEAR(ctl->getElementValue(1), 0.4, 1e-9); // outside the gesture's range
        // Counted before endDrag(), because ending the gesture is what submits the entry.
        const size_t before = history().size();
        ctl->endDrag();
        pump();
        EXPECT_FALSE(ctl->isGestureActive());
        EXPECT_NEAR(audioNorm(0, 0), c.expect, 1e-6);
        // The off-axis case ends where it began and must add no entry; the other cases add exactly
        // one. The small tolerance keeps rounding in the expected value from counting as a change.
        EXPECT_EQ(history().size(), before + (std::fabs(c.expect - 0.4) > 1e-12 ? 1u : 0u));
        if (history().size() > before)
        {
            // The number in brackets is the channel group counted from 1, so group 0 shows as (1).
            EXPECT_EQ(history().back(), "Valve FX change (1)");
        }
        closeEditor(editors.back());
    }
}

// The controller gets its undo id before a gesture starts. An empty gesture must leave that id
// usable, so the same number is expected afterwards.
TEST_F(ControllerTest, AGestureWithoutMovementLeavesNoEntryAndTheNextUsesThePreparedOne)
{
    open("valve-fx");
    const int32_t prepared = ctl->undoGroup().undoId();
    EXPECT_NE(prepared, -1);
    const size_t before = history().size();
    EXPECT_EQ(event("start-shift", {{"element", "0"}, {"element-count", "1"}}), nullptr);
    // Advances without any pointer movement, so the gesture runs through all its events but
    // changes nothing.
    EXPECT_EQ(event("advance-shift", {}), nullptr);
    EXPECT_EQ(event("finish-shift", {}), nullptr);
    pump();
    EXPECT_EQ(history().size(), before);
    EXPECT_EQ(ctl->undoGroup().undoId(), prepared);
    // An "element" that is no number selects the whole range: both elements move.
    setNorm({0.2, 0.6});
    pointer(0, 0);
    EXPECT_EQ(event("start-shift", {{"element", "x"}, {"element-count", "1"}}), nullptr);
    // One pixel up adds 0.05 to both elements: 0.2 becomes 0.25 and 0.6 becomes 0.65. The element
    // count of 1 has no effect once the whole range is selected.
    pointer(0, -1);
    EXPECT_EQ(event("advance-shift", {{"is-shift", "false"}}), nullptr);
    EXPECT_EQ(event("finish-shift", {}), nullptr);
    pump();
    EXPECT_NEAR(audioNorm(0, 0), 0.25, 1e-6);
    EXPECT_NEAR(audioNorm(0, 1), 0.65, 1e-6);
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Valve FX change (1)");
}

// Runs the same pointer path with and without the limit and compares the accumulated distance
// instead of the value, since that distance decides how soon a reversal takes effect.
TEST_F(ControllerTest, OverflowStopsAccumulatingSoReversalActsAtOnce)
{
    for (bool limit : {false, true})
    {
        SCOPED_TRACE(limit);
        open("valve-fx");
        setNorm({0.4, 0.4});
        pointer(0, 100);
        ctl->beginDrag(1, 0, 1, nullptr, false, false);
        // Twenty pixels up add 20 * 0.05 = 1.0 to the start value of 0.4.
        pointer(0, 80); // 1.4: past the end
        ctl->dragTo(false, false, limit);
        pointer(0, 70);
        ctl->dragTo(false, false, limit);
        pointer(0, 72); // back down two pixels
        ctl->dragTo(false, false, limit);
        // Without the limit all movement counts: -20 - 10 + 2 = -28. With it, the step that
        // crosses the end still counts, the next ten pixels outwards are dropped, and the way back
        // counts at once: -20 + 2 = -18.
        EXPECT_DOUBLE_EQ(ctl->dragInfo().first().valueY, limit ? -18.0 : -28.0);
        ctl->endDrag();
        pump();
        closeEditor(editors.back());
    }
}

TEST_F(ControllerTest, ScaleGesturePivotsOnTheMiddleAndShowsThePercentage)
{
    open("valve-fx");
    setNorm({0.2, 0.6});
    pointer(0, 0);
    EXPECT_EQ(event("start-scale", {}), nullptr);
    CObject* readout = at<CObject>("knob.readout-box.readout");
    CObject* box = at<CObject>("knob.readout-box");
    EXPECT_EQ(utf8(readout->getAttrString("title")), "100%");
    EXPECT_EQ(box->getAttrInt("is-hidden"), 0);
    pointer(0, 10); // d = 0.5
    EXPECT_EQ(event("advance-scale", {}), nullptr);
    EXPECT_NEAR(ctl->getElementValue(0), 0.3, 1e-9);
    EXPECT_NEAR(ctl->getElementValue(1), 0.5, 1e-9);
    EXPECT_EQ(utf8(readout->getAttrString("title")), "50%");
    EXPECT_EQ(event("finish-scale", {}), nullptr);
    // Checked before pump(): the readout has to be hidden by the finish event itself.
    EXPECT_EQ(box->getAttrInt("is-hidden"), 1);
    pump();
    EXPECT_NEAR(audioNorm(0, 1), 0.5, 1e-6);
    // The "scale" event: one change around the same pivot, one entry.
    const size_t before = history().size();
    // Scale 2 doubles the distances from the unchanged pivot: 0.3 and 0.5 lie 0.1 away from 0.4
    // and go back to 0.2 and 0.6.
    EXPECT_EQ(event("scale", {{"scale", "2"}}), nullptr);
    pump();
    EXPECT_NEAR(audioNorm(0, 0), 0.2, 1e-6);
    EXPECT_NEAR(audioNorm(0, 1), 0.6, 1e-6);
    EXPECT_EQ(history().size(), before + 1);
}

// Uses the same values and the same movement as the pivot test above, so only the pivot differs.
// Around 0 a scale of 0.5 gives 0.1 and 0.3, where the midpoint would have given 0.3 and 0.5.
TEST_F(ControllerTest, AxisZeroPivotsOnTheNormalizedDisplayZero)
{
    // "valve-fx" shows 0 % at normalized 0: the values shrink towards it.
    open("valve-fx", "is-axis-zero=\"true\"");
    setNorm({0.2, 0.6});
    pointer(0, 0);
    ctl->beginDrag(0, -1, -1, nullptr, false, false);
    pointer(0, 10);
    ctl->dragTo(false, false, false);
    EXPECT_NEAR(ctl->getElementValue(0), 0.1, 1e-9);
    EXPECT_NEAR(ctl->getElementValue(1), 0.3, 1e-9);
    ctl->endDrag();
    pump();
}

// Runs one drag down both paths: at 0 fps the value is set directly, at 15 fps it waits in the
// queue for the timer.
TEST_F(ControllerTest, DiscreteValuesSnapWhenSetAndGoUnsnappedThroughTheQueue)
{
    // "dgtl-mode": whole steps 0 .. 6.
    for (int fps : {0, 15})
    {
        SCOPED_TRACE(fps);
        open("dgtl-mode", "update-fps=\"" + std::to_string(fps) + "\"");
        setNorm({0.0});
        // An update timer exists only when the rate is above 0.
        EXPECT_EQ(ctl->updateTimer() != nullptr, fps > 0);
        pointer(0, 0);
        ctl->beginDrag(1, 0, 1, nullptr, false, false);
        pointer(0, -3); // 0.15 normalized = 0.9 steps
        ctl->dragTo(false, false, false);
        if (fps == 0)
        {
            // 0.15 * 6 = 0.9 steps, which snaps to the whole step 1.
            EXPECT_NEAR(ctl->getElementPlainValue(0), 1.0, 1e-9);
        }
        else
        {
            // The queue keeps the raw 0.15, so rounding must not be expected before the value is
            // sent.
            EXPECT_NEAR(ctl->pendingQueue().at(0), 0.15, 1e-12);
        }
        ctl->endDrag();
        // Ending the gesture empties the queue at once, without waiting for a tick or for pump().
        EXPECT_TRUE(ctl->pendingQueue().empty());
        pump();
        closeEditor(editors.back());
    }
}

// Covers the wheel on its own first, then the wheel during a drag, where the outcome depends on
// whether the drag has already opened its change.
TEST_F(ControllerTest, WheelStepsAreOneEntryEachAndShiftARunningGesture)
{
    struct Case
    {
        const char* param;
        bool fine;
        double delta;
        double startNorm;
        double expectNorm;
    };
    const double sixth = 1.0 / 6.0;
    // Discrete parameters move by one unit whatever the size of the delta, so -3 goes from 2/6 to
    // 1/6 only. For the continuous one, 0.9 + 0.2 = 1.1 stops at 1.0 and 0.1 - 0.2 stops at 0.
    const Case cases[] = {
        {"dgtl-mode", false, 1.0, 0.0, sixth},       // one plain unit up
        {"dgtl-mode", false, 0.0, 2 * sixth, sixth}, // zero counts as down
        {"dgtl-mode", true, -3.0, 2 * sixth, sixth}, // still one unit
        {"valve-fx", false, 1.0, 0.4, 0.6},          // wheel factor 0.2 at precision 0
        {"valve-fx", true, 1.0, 0.4, 0.4 + 0.2 / 1.5},
        {"valve-fx", false, 1.0, 0.9, 1.0}, // limited to the range
        {"valve-fx", false, -1.0, 0.1, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.delta));
        open(c.param);
        setNorm({c.startNorm});
        // setNorm() comes first, so the log is cleared again and the counts below belong to the
        // wheel step alone.
        Tap::get().lines.clear();
        ctl->applyWheel(0, 1, c.fine, c.delta);
        pump();
        EXPECT_NEAR(audioNorm(0, 0), c.expectNorm, 1e-6);
        // Its own entry (the history may merge neighbouring wheel entries of one parameter).
        EXPECT_EQ(Tap::get().count("ui> create-undo-data"), 1u);
        EXPECT_EQ(Tap::get().count("ui> submit-undo-data"), 1u);
        closeEditor(editors.back());
    }

    open("valve-fx");
    setNorm({0.4, 0.4});
    pointer(0, 0);
    ctl->beginDrag(1, 0, 1, nullptr, false, false);
    // The step lifts the start value from 0.4 to 0.6. The two pixels that follow add 0.1 to that,
    // hence 0.7; had the drag kept its old start, it would end at 0.5.
    ctl->applyWheel(0, 1, false, 1.0); // no change open yet: the start value follows
    pointer(0, -2);
    ctl->dragTo(false, false, false);
    EXPECT_NEAR(ctl->getElementValue(0), 0.7, 1e-9);
    const size_t before = history().size();
    ctl->applyWheel(0, 1, false, 1.0); // the drag's change is open: ignored
    EXPECT_NEAR(ctl->getElementValue(0), 0.7, 1e-9);
    ctl->endDrag();
    pump();
    // The ignored wheel step must not leave an entry of its own; only one is added from the count
    // taken above.
    EXPECT_EQ(history().size(), before + 1);
}

// Group numbers in the list count from 1, while setNorm(), audioNorm() and activeGroups() count
// from 0. The list names group 1 twice to show that a duplicate does not move it twice.
TEST_F(ControllerTest, MultiGroupChangesFollowTheListAndResetsReadItAfresh)
{
    open("valve-fx", "", "1;1,3;3,1;1");
    setNorm({0.3, 0.3}, 0);
    setNorm({0.1, 0.1}, 2);
    // Group 1 is not in the list and serves as the control: a drag that reached it would leave 0.7
    // instead of 0.5.
    setNorm({0.5, 0.5}, 1);
    ctl->setMultiGroup(true);
    pointer(0, 0);
    ctl->beginDrag(1, 0, 1, nullptr, false, false);
    // Four pixels up add 0.2 to each listed group: 0.3 becomes 0.5 in group 0 and 0.1 becomes 0.3
    // in group 2. Applying the duplicate as well would give 0.7 in group 0.
    pointer(0, -4);
    ctl->dragTo(false, false, false);
    ctl->endDrag();
    pump();
    // The duplicate stays in the active groups, so code that walks them must expect repeats.
    EXPECT_EQ(ctl->activeGroups(), (std::vector<int32_t>{0, 2, 0}));
    EXPECT_NEAR(audioNorm(0, 0), 0.5, 1e-6); // own group once
    EXPECT_NEAR(audioNorm(2, 0), 0.3, 1e-6);
    EXPECT_NEAR(audioNorm(1, 0), 0.5, 1e-6); // not listed
    // The entry names both groups the drag moved.
    EXPECT_EQ(history().back(), "Valve FX change (1) (3)");

    // Hidden display: a reset touches the own group only, whatever the last drag reached.
    ctl->setMultiGroup(false);
    ctl->resetToDefault(0, 1);
    pump();
    // 0.4 is the parameter's default; group 2 keeps the 0.3 from the drag.
    EXPECT_NEAR(audioNorm(0, 0), 0.4, 1e-6);
    EXPECT_NEAR(audioNorm(2, 0), 0.3, 1e-6);

    // Shown over a list without the own group: the own group is reset as well.
    closeEditor(editors.back());
    open("valve-fx", "", "3;3");
    setNorm({0.9, 0.9}, 0);
    setNorm({0.1, 0.1}, 2);
    ctl->setMultiGroup(true);
    // No drag has run in this editor, so the reset has to read the list itself and cannot rely on
    // groups remembered from a gesture.
    ctl->resetToDefault(0, 1);
    pump();
    EXPECT_NEAR(audioNorm(0, 0), 0.4, 1e-6);
    EXPECT_NEAR(audioNorm(2, 0), 0.4, 1e-6);
}

// Runs the timer's event by hand, so the batching is checked without any dependence on the clock.
TEST_F(ControllerTest, TheUpdateTimerSendsOneChangePerElementPerTick)
{
    open("valve-fx", "update-fps=\"15\"");
    ASSERT_NE(ctl->updateTimer(), nullptr);
    EXPECT_EQ(ctl->setUpdateFps(30), nullptr); // retuned, not replaced
    EXPECT_EQ(ctl->updateTimer()->getAttrInt("fps"), 30);
    pointer(0, 0);
    ctl->beginDrag(1, -1, -1, nullptr, false, false);
    for (int tick = 0; tick < 3; ++tick)
    {
        Tap::get().lines.clear();
        for (int move = 1; move <= 7; ++move)
        {
            // The position carries on across ticks in steps of 0.1 pixel: the last one is (2 * 7 +
            // 7) * 0.1 = 2.1 pixels up.
            pointer(0, -(tick * 7 + move) * 0.1);
            ctl->dragTo(false, false, false);
        }
        EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
        EXPECT_EQ(ctl->runEvent(CString("update-timer")), nullptr); // what the timer's "tick" runs
        // Seven moves over two elements collapse into two changes, one per element, each with the
        // latest value.
        EXPECT_EQ(Tap::get().count("ui> change-param"), 2u) << "tick " << tick;
    }
    ctl->endDrag();
    pump();
    // No start value was set, so the drag begins at the default of 0.4 and ends at 0.4 + 2.1 *
    // 0.05 = 0.505.
    EXPECT_NEAR(audioNorm(0, 1), 0.4 + 21 * 0.1 * 0.05, 1e-6);
    // A rate of 0 takes the timer away altogether, both from the accessor and from the
    // controller's children.
    EXPECT_EQ(ctl->setUpdateFps(0), nullptr);
    EXPECT_EQ(ctl->updateTimer(), nullptr);
    EXPECT_EQ(ctl->findChild(CString("update-timer")), nullptr);
    // Values are set at once again.
    pointer(0, 0);
    ctl->beginDrag(1, 0, 1, nullptr, false, false);
    Tap::get().lines.clear();
    pointer(0, -1);
    ctl->dragTo(false, false, false);
    EXPECT_EQ(Tap::get().count("ui> change-param"), 1u);
    ctl->endDrag();
    pump();
}

// The harness's "ui:update-timer" is a plain core timer; this tag makes the real one, which joins the
// window's timer groups.
void registerRealUpdateTimer()
{
    // The static initializer runs the registration once per process, however many tests call this
    // function.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:update-timer-class", CUpdateTimer::create, CUpdateTimer::setupClass},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

// Follows two states that change separately: the timer rests as soon as nothing is queued, but its
// group falls asleep only at the next tick that finds nothing to do.
TEST_F(ControllerTest, TheUpdateTimerRestsWhileNothingIsQueued)
{
    registerRealUpdateTimer();
    // timer-tag names the template passed as extra XML, which in turn creates the class registered
    // above. The registration therefore has to come before open().
    open("valve-fx", "timer-tag=\"test:real-update-timer\" update-fps=\"15\"", "", "",
         "<template name=\"test:real-update-timer\"><test:update-timer-class/></template>");
    auto* timer = dynamic_cast<CUpdateTimer*>(ctl->updateTimer());
    ASSERT_NE(timer, nullptr);
    auto* shared = at<CWindowSharedData>("window-shared-data");
    ASSERT_NE(shared, nullptr);
    // Groups are looked up by interval, so the timer's own interval finds the one it joined.
    CUpdateTimerGroup* group = shared->timerGroups.findGroup(timer->interval());
    ASSERT_NE(group, nullptr);
    const auto tickOnce = [&]
    {
        // 100 ms is longer than one interval at 15 fps, about 67 ms, so a tick is due each time.
        clock.advanceNanos(100'000'000);
        pump();
    };
    EXPECT_TRUE(timer->isResting());
    tickOnce();
    EXPECT_TRUE(group->isAsleep());
    pointer(0, 0);
    ctl->beginDrag(1, -1, -1, nullptr, false, false);
    // Starting a gesture queues nothing and must not wake the timer.
    EXPECT_TRUE(timer->isResting());
    // A queued value wakes the group; its next tick sends the value and the timer rests again.
    pointer(0, -0.5);
    ctl->dragTo(false, false, false);
    EXPECT_FALSE(timer->isResting());
    EXPECT_FALSE(group->isAsleep());
    tickOnce();
    EXPECT_TRUE(timer->isResting());
    // Half a pixel is 0.5 * 0.05 = 0.025, so the default of 0.4 becomes 0.425.
    EXPECT_NEAR(audioNorm(0, 1), 0.4 + 0.1 * 0.05 * 5, 1e-6);
    tickOnce();
    EXPECT_TRUE(group->isAsleep());
    pointer(0, -1);
    ctl->dragTo(false, false, false);
    EXPECT_FALSE(timer->isResting());
    // The end of the gesture sends what was queued and lets the timer rest again.
    ctl->endDrag();
    // Checked before pump(), so it is endDrag() and not a tick that puts the timer to rest. The
    // value sent is 0.4 + 0.05 = 0.45.
    EXPECT_TRUE(timer->isResting());
    pump();
    EXPECT_NEAR(audioNorm(0, 1), 0.4 + 0.1 * 0.05 * 10, 1e-6);
}

// Five separate moves over both elements must reach the host as one begin and one end per element,
// not one pair per move.
TEST_F(ControllerTest, TheHostSeesOneEditPerExportedElementOnTheMainThread)
{
    open("outgain");
    pump();
    // Zeroed after the pump, so edits from opening the editor are not counted.
    instance->begins = instance->ends = instance->performs = 0;
    Tap::get().lines.clear();
    pointer(0, 0);
    ctl->beginDrag(1, -1, -1, nullptr, false, false);
    for (int i = 1; i <= 5; ++i)
    {
        pointer(0, -i);
        ctl->dragTo(false, false, false);
        pump();
    }
    ctl->endDrag();
    pump();
    EXPECT_EQ(instance->begins, 2);
    EXPECT_EQ(instance->ends, 2);
    // Only a lower bound, because several moves may reach the host as one value; each of the two
    // elements needs at least one.
    EXPECT_GE(instance->performs, 2);
    const std::vector<std::string> host = Tap::get().named("host");
    ASSERT_FALSE(host.empty());
    // rfind() with position 0 tests for a prefix: the host's log has to open with a begin and
    // close with an end.
    EXPECT_EQ(host.front().rfind("host begin", 0), 0u);
    EXPECT_EQ(host.back().rfind("host end", 0), 0u);
    for (const std::string& line : host)
        EXPECT_EQ(line.find("other thread"), std::string::npos) << line;
}

// The count is read from the linked parameter: 2 at first, then 1 once the instance reports a
// plain value of 1.
TEST_F(ControllerTest, ACountParameterSetsTheRangeAndEditorsLeaveNothingPending)
{
    open("valve-fx", "ui-param-count=\"^owner.count\"");
    EXPECT_EQ(ctl->getElementCountToUse(), 2);
    setAudio(std::string(kModule) + "band-count", {1.0});
    pump();
    EXPECT_EQ(ctl->getElementCountToUse(), 1);
    closeEditor(editors.back());
    // Every controller holds a prepared undo id from the start, so opening and closing without a
    // gesture has to give it back. Twenty rounds with a timer would add up any that stayed behind.
    for (int i = 0; i < 20; ++i)
    {
        open("valve-fx", "update-fps=\"15\"");
        closeEditor(editors.back());
        pump();
    }
    pump();
    EXPECT_EQ(base->getPendingUndoCount(), 0);
}

} // namespace
} // namespace uitest
