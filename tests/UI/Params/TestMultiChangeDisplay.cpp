// The multi-change display: items per listed group with their value texts, surplus items released
// after the event, the controller's multi-group flag following the shown state.
#include "UI/CValueList.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "ControlTestSupport.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Opens an editor holding a parameter bridge, a controller and a display wired together by paths,
// then feeds the display's group list and reads back its items. List entries have the form
// "name;number" with numbers from 1, while audio groups count from 0. The display refreshes items
// only while shown, so a test calls setShown before updateItems. Items no longer needed are hidden
// at once but stay in the tree until the next pump.
class MultiChangeTest : public UIParamHarness
{
protected:
    // The path argument lets a test point the controller at a parameter object that does not
    // exist. Each call sets display, ctl and list anew, so pointers kept from an earlier call
    // belong to the earlier editor.
    void open(const std::string& uiParamPath = "^owner.ui-param")
    {
        openEditor(bridgeXml("b", std::string(kModule) + "valve-fx") + viewSupportXml() +
                   "<ui:global-settings name=\"global-settings\"/>"
                   "<ui:view name=\"knob\" is-root-view=\"true\" width=\"200\" height=\"100\"><test:owner "
                   "name=\"owner\"><ui:ui-param name=\"ui-param\" bridge=\"ui.b\"/>"
                   "</test:owner>"
                   "<ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"" +
                   uiParamPath +
                   "\" "
                   "active-audio-groups=\"^multichange-display.active-audio-groups\"/>"
                   "<ui:multichange-display name=\"multichange-display\" element=\"1\" owner-path=\"^\" "
                   "ui-param-controller-path=\"^ui-param-controller\" "
                   "multichange-item-tag=\"ui:multichange-display-item\" "
                   "active-audio-groups=\".active-audio-groups\" "
                   "offset-y=\"-50\">"
                   "<ui:value-list-manual name=\"active-audio-groups\"/>"
                   "<ui:view name=\"items\"/></ui:multichange-display></ui:view>");
        display = at<CMultiChangeDisplay>("knob.multichange-display");
        ASSERT_NE(display, nullptr);
        ctl = at<CUIParamController>("knob.ui-param-controller");
        list = at<CValueList>("knob.multichange-display.active-audio-groups");
        ASSERT_NE(list, nullptr);
    }
    void groups(const std::vector<std::string>& items)
    {
        CStringList l;
        for (const std::string& s : items)
            qrvStringListAdd(l, CString(s.c_str()));
        ASSERT_EQ(list->setValues(l), nullptr);
    }
    std::vector<std::string> shown()
    {
        std::vector<std::string> out;
        for (CObject* item : display->items())
            out.push_back(utf8(item->getAttrString("group-name")) + "=" + utf8(item->getAttrString("value")));
        return out;
    }
    // Counts what is in the container, hidden surplus items included, whereas display->items()
    // lists only those in use.
    size_t itemChildren()
    {
        return size_t(at<CObject>("knob.multichange-display.items")->children().count());
    }

    CMultiChangeDisplay* display = nullptr;
    CUIParamController* ctl = nullptr;
    CValueList* list = nullptr;
};

TEST_F(MultiChangeTest, ShownStateDrivesTheControllersMultiGroupFlag)
{
    open();
    EXPECT_EQ(display->offsetY(), -50.0);
    EXPECT_EQ(display->element(), 1);
    EXPECT_EQ(display->setShown(false), nullptr); // hidden already: nothing
    EXPECT_FALSE(ctl->isMultiGroup());
    // The second round repeats setShown(true) on a display already shown, which must leave the
    // flag set.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(display->setShown(true), nullptr);
        EXPECT_TRUE(display->isShown());
        EXPECT_TRUE(ctl->isMultiGroup());
    }
    EXPECT_EQ(display->setShown(false), nullptr);
    EXPECT_FALSE(ctl->isMultiGroup());
}

TEST_F(MultiChangeTest, ItemsFollowTheListAndSurplusOnesGoAfterTheEvent)
{
    open();
    // Two elements per group; the display is set to element 1, so 20, 40 and 60 are the values to
    // be seen.
    setAudio(std::string(kModule) + "valve-fx", {10, 20}, 0);
    setAudio(std::string(kModule) + "valve-fx", {30, 40}, 1);
    setAudio(std::string(kModule) + "valve-fx", {50, 60}, 2);
    pump();
    // "bad" has no number and yields no item, so four entries give three. "C;3" is audio group 2
    // and shows 60.
    groups({"A;1", "B;2", "bad", "C;3"});
    EXPECT_EQ(display->updateItems(), nullptr);
    EXPECT_TRUE(display->items().empty()); // hidden: nothing refreshed
    ASSERT_EQ(display->setShown(true), nullptr);
    ASSERT_EQ(display->updateItems(), nullptr);
    std::vector<std::string> items = shown();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].substr(0, 2), "A=");
    EXPECT_NE(items[0].find("20"), std::string::npos) << items[0]; // element 1 of group 0
    EXPECT_NE(items[2].find("60"), std::string::npos) << items[2];
    // These pointers stay usable past the next update only because release is put off; after the
    // pump below, the second and third must not be touched.
    std::vector<CObject*> before = display->items();

    groups({"B;2"});
    ASSERT_EQ(display->updateItems(), nullptr);
    ASSERT_EQ(display->items().size(), 1u);
    EXPECT_EQ(display->items()[0], before[0]); // reused
    EXPECT_NE(shown()[0].find("40"), std::string::npos);
    EXPECT_EQ(before[1]->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(before[2]->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(itemChildren(), 3u); // released after the event
    pump();
    EXPECT_EQ(itemChildren(), 1u);
}

// Tells two failures apart: a missing parameter gives an empty display without an error, a missing
// list gives an error.
TEST_F(MultiChangeTest, NoHandleOrNoListShowsNothing)
{
    open("^nothing-here");
    groups({"A;1"});
    ASSERT_EQ(display->setShown(true), nullptr);
    EXPECT_EQ(display->updateItems(), nullptr);
    EXPECT_TRUE(display->items().empty());

    open();
    ASSERT_EQ(display->setShown(true), nullptr);
    ASSERT_EQ(display->setAttributeText(CString("active-audio-groups"), CString(".missing"), true), nullptr);
    CError* error = display->updateItems();
    EXPECT_NE(error, nullptr);
    // The returned error belongs to the caller, so it is freed here.
    qrvFreeError(error);
}

} // namespace
} // namespace uitest
