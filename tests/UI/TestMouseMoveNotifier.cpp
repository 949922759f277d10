// The mouse-move notifier: raw events to the parent under their own names, renamed events to the
// target, parent first, and no commands or hover state of its own.
#include <string>
#include <vector>

#include "UI/Controls/CMouseMoveNotifier.h"
#include "ViewTestSupport.h"

using namespace qrv;

namespace qrvtest
{
namespace
{

// Loads a parent view holding a target and the notifier, raises mouse events on the notifier and
// compares the exact lines that the other two views received. Both recording views write to one
// shared list, so it shows the order between parent and target as well as the content. The list
// outlives a single test and is emptied in SetUp, after the view class is registered and before a
// tree is loaded.
std::vector<std::string>& receivedMoves()
{
    static std::vector<std::string> lines;
    return lines;
}

// Each argument is written with a leading space, so a map with x = 7 gives " x=7" and can be
// appended straight to the event name. Without a map the result is empty. Several arguments would
// come out in the map's own order.
std::string argsOf(CAttrMap* arguments)
{
    if (arguments == nullptr) return "";
    std::string out;
    for (auto& node : *arguments)
        out += " " + qrvStringToUtf8(node.key) + "=" + qrvStringToUtf8(qrvAttrGetString(node.value));
    return out;
}

/// Records every mouse event and the renamed events it gets; "fail-press" makes its press fail.
class CRecordingView : public CView
{
public:
    // The line is stored before the failure is decided, so a refused press still appears in the
    // list. Only the raw mouse-press can fail; button-press comes in under another name and
    // succeeds even with "fail-press" set.
    CError* record(const char* name, CAttrMap* arguments)
    {
        receivedMoves().push_back(qrvStringToUtf8(getName()) + " " + name + argsOf(arguments));
        if (std::string(name) == "mouse-press" && getAttrBool("fail-press"))
            return QRV_ERROR(nullptr, getFullName(), CString("press refused"));
        return nullptr;
    }
    CError* onMouseEnter() override { return record("mouse-enter", nullptr); }
    CError* onMouseExit() override { return record("mouse-exit", nullptr); }
    CError* onMouseCancel() override { return record("mouse-cancel", nullptr); }
    CError* onMousePress(CAttrMap& a) override { return record("mouse-press", &a); }
    CError* onMouseRelease(CAttrMap& a) override { return record("mouse-release", &a); }
    CError* onMouseWheel(CAttrMap& a) override { return record("mouse-wheel", &a); }

    // The event table holds plain function pointers, hence the static handlers. The cast holds
    // because they are registered only for this class.
    static CError* readoutEnter(CObject* o)
    {
        return static_cast<CRecordingView*>(o)->record("readout-enter", nullptr);
    }
    static CError* buttonPress(CObject* o, CAttrMap& a)
    {
        return static_cast<CRecordingView*>(o)->record("button-press", &a);
    }
    // CView's own setup runs first, then the two renamed events join its table. The one without
    // arguments fills the first handler slot, the one with a map fills the second, and the last
    // number tells the two kinds apart.
    static void classSetup(CClassRecord* record)
    {
        CView::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("readout-enter")) =
            SEventEntry{readoutEnter, nullptr, 0};
        *qrvClassEventMapGet(record->eventHandlers, CString("button-press")) =
            SEventEntry{nullptr, buttonPress, 1};
    }
};

class MouseMoveNotifierTest : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        static const qrvCreatorEntry table[] = {
            {"test:recording-view", qrvCreateView<CRecordingView>, CRecordingView::classSetup},
            {"", nullptr, nullptr},
        };
        // The static initialiser runs once per process, so the table is not registered again for
        // each test. It has to be done before loading, because the XML names test:recording-view.
        static const bool done = (qrvRegisterCreatorTable(table), true);
        (void)done;
        ViewTreeTest::SetUp();
        receivedMoves().clear();
    }

    /// A parent "p" holding a target "t" and the notifier "n" with the given attributes.
    CMouseMoveNotifier* build(const std::string& notifierAttrs, const std::string& parentAttrs = "")
    {
        // Target and notifier are siblings below "p", which is why the tests write the target as
        // "^t".
        EXPECT_EQ(
            loadViews("<test:recording-view name=\"p\" is-root-view=\"true\" width=\"40\" height=\"20\" " +
                      parentAttrs +
                      "><test:recording-view name=\"t\"/>"
                      "<ui:mouse-move-notifier name=\"n\" " +
                      notifierAttrs + "/></test:recording-view>"),
            "");
        return view<CMouseMoveNotifier>("p.n");
    }

    static CAttrMap pointAt(int32_t x)
    {
        CAttrMap map;
        qrvAttrStore(*qrvAttrMapGet(map, "x"), CAttrValue::ofInt(x));
        return map;
    }
};

TEST_F(MouseMoveNotifierTest, ParentGetsRawEventsAndTargetRenamedOnes)
{
    CMouseMoveNotifier* n = build("is-send-to-parent=\"true\" target-view=\"^t\" "
                                  "mouse-enter-event=\"readout-enter\" mouse-press-event=\"button-press\"");
    ASSERT_NE(n, nullptr);
    CAttrMap args = pointAt(7);
    ASSERT_EQ(n->runEvent(CString("mouse-enter")), nullptr);
    ASSERT_EQ(n->runEvent(CString("mouse-press"), args), nullptr);
    ASSERT_EQ(n->runEvent(CString("mouse-release"), args), nullptr);
    // The release has no renamed event, so it ends at the parent. The enter and the press reach
    // the target only under their new names and always after the parent's line.
    const std::vector<std::string> expected = {"p mouse-enter", "t readout-enter", "p mouse-press x=7",
                                               "t button-press x=7", "p mouse-release x=7"};
    EXPECT_EQ(receivedMoves(), expected);
    // The notifier stands in for others: it never takes the hover state itself.
    EXPECT_FALSE(n->isStateActive(CString("hover")));
}

TEST_F(MouseMoveNotifierTest, WithoutParentOnlyNamedEventsReachTheTarget)
{
    // A renamed event may carry the raw name too; the target then gets it through its ordinary
    // mouse handler.
    CMouseMoveNotifier* n = build("target-view=\"^t\" mouse-wheel-event=\"mouse-wheel\" "
                                  "mouse-cancel-event=\"mouse-cancel\"");
    ASSERT_NE(n, nullptr);
    CAttrMap args = pointAt(3);
    // No event name is set for the press and the parent is not asked for, so this call succeeds
    // and leaves no line.
    ASSERT_EQ(n->runEvent(CString("mouse-press"), args), nullptr);
    ASSERT_EQ(n->runEvent(CString("mouse-wheel"), args), nullptr);
    ASSERT_EQ(n->runEvent(CString("mouse-cancel")), nullptr);
    const std::vector<std::string> expected = {"t mouse-wheel x=3", "t mouse-cancel"};
    EXPECT_EQ(receivedMoves(), expected);
}

TEST_F(MouseMoveNotifierTest, FailingParentStopsBeforeTheTarget)
{
    CMouseMoveNotifier* n =
        build("is-send-to-parent=\"true\" target-view=\"^t\" mouse-press-event=\"button-press\"",
              "fail-press=\"true\"");
    ASSERT_NE(n, nullptr);
    CAttrMap args = pointAt(1);
    // The parent's error comes back to the caller and ends the delivery, so the target's
    // button-press line is missing below.
    CError* error = n->runEvent(CString("mouse-press"), args);
    EXPECT_TRUE(viewErrorHas(error, "press refused"));
    // The caller owns the returned error and frees it once it has been read.
    qrvFreeError(error);
    EXPECT_EQ(receivedMoves(), std::vector<std::string>{"p mouse-press x=1"});
}

TEST_F(MouseMoveNotifierTest, UnknownTargetEventIsReported)
{
    CMouseMoveNotifier* n = build("target-view=\"^t\" mouse-exit-event=\"no-such-event\"");
    ASSERT_NE(n, nullptr);
    // The wrong name passes the build and shows only when the event is raised.
    CError* error = n->runEvent(CString("mouse-exit"));
    EXPECT_TRUE(viewErrorHas(error, "Unknown event 'no-such-event'."));
    qrvFreeError(error);
}

TEST_F(MouseMoveNotifierTest, MissingTargetIsSilent)
{
    CMouseMoveNotifier* lost = build("target-view=\"^nobody\" mouse-exit-event=\"readout-enter\"");
    ASSERT_NE(lost, nullptr);
    // A target that cannot be found counts as nothing to do, unlike an event name that the target
    // does not know.
    EXPECT_EQ(lost->runEvent(CString("mouse-exit")), nullptr);
    EXPECT_TRUE(receivedMoves().empty());
}

} // namespace
} // namespace qrvtest
