// The instance preset selector against the product's instance: the readout follows the session
// bank's current program, the arrows wrap, a rename reaches the registry.
#include "Audio/CAudioParamRegistry.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

// Builds a window holding one selector with a readout nested in it, feeds it program lists and
// reads back what it shows and sends. update() calls the selector's registry callback directly, so
// a test picks names and current index without changing the registry itself. sends() fires an
// arrow event and picks the answer out of the tapped log. open() sets the selector pointer, so it
// has to run before the other helpers.
class InstancePresetSelectorTest : public ControlWindowHarness
{
protected:
    void open(const char* registry = "plugin.param-registry")
    {
        openWindow(
            std::string("<ui:instance-preset-selector name=\"ips\" interface-client=\"ui.interface-client\" "
                        "param-registry=\"") +
            registry +
            "\" preset-name-readout=\".readout\" width=\"120\" height=\"20\"><ui:readout name=\"readout\" "
            "width=\"110\" height=\"20\" font-name=\"shared::font.compact\" ui-param-tag=\"ui:ui-param\" "
            "ui-param-controller-tag=\"ui:ui-param-controller\"/></ui:instance-preset-selector>");
        selector = at<CInstancePresetSelector>("main.ips");
        ASSERT_NE(selector, nullptr);
    }
    std::string shown() { return utf8(at<CReadOut>("main.ips.readout")->getAttrString("title")); }
    void update(bool factory, std::initializer_list<const char*> names, uint32_t current)
    {
        CStringList list;
        for (const char* name : names)
            qrvStringListAdd(list, CString(name));
        selector->onRegistryUpdate(factory, CString("QRPX"), list, current);
    }
    /// The program index the event asks for, or "none".
    std::string sends(const char* event)
    {
        // Lines left by an earlier event would otherwise be taken for this one's answer.
        Tap::get().lines.clear();
        EXPECT_EQ(firstLine(selector->runEvent(CString(event))), "");
        const std::vector<std::string> sent = Tap::get().named("ui> set-current-program");
        // The index is whatever follows the last space of the newest logged line.
        return sent.empty() ? "none" : sent.back().substr(sent.back().rfind(' ') + 1);
    }

    CInstancePresetSelector* selector = nullptr;
};

TEST_F(InstancePresetSelectorTest, ArrowsWrapAroundTheSessionBank)
{
    open();
    struct Case
    {
        uint32_t current;
        const char* next;
        const char* prev;
        const char* shown;
    };
    // With three names the last index is 2, so next from 2 wraps to 0 and prev from 0 wraps to 2.
    // 0xFFFFFFFF stands for no current program: next then enters at 0, prev at 2, and the readout
    // is empty.
    for (const Case& c : {Case{2, "0", "1", "C"}, Case{0, "1", "2", "A"}, Case{0xFFFFFFFFu, "0", "2", ""}})
    {
        update(false, {"QRPX:A", "QRPX:B", "C"}, c.current);
        // Sending does not move the selector's own current index: after next from 2 asks for 0,
        // prev still counts from 2 and asks for 1.
        EXPECT_EQ(sends("next-preset"), c.next) << c.current;
        EXPECT_EQ(sends("prev-preset"), c.prev) << c.current;
        EXPECT_EQ(shown(), c.shown) << c.current;
    }
    // A factory update must leave the session list alone, so the three names stay.
    update(true, {"QRPX:Factory"}, 0);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(selector->presetNames().count(), 3);

    update(false, {}, 0xFFFFFFFFu);
    EXPECT_EQ(sends("next-preset"), "none");
}

TEST_F(InstancePresetSelectorTest, ShowsTheCurrentProgramAndRenamesIt)
{
    open();
    EXPECT_EQ(shown(), "Default");
    EXPECT_EQ(selector->currentIndex(), 0);

    // Stands in for typing: the title changes first, then the text-changed event makes the
    // selector pick it up.
    qrvFreeError(at<CReadOut>("main.ips.readout")->setAttributeText(CString("title"), CString("Warm"), true));
    Tap::get().lines.clear();
    EXPECT_EQ(firstLine(selector->runEvent(CString("text-changed"))), "");
    EXPECT_EQ(Tap::get().count("ui> rename-preset"), 1u);
    pump();
    EXPECT_EQ(shown(), "Warm");
    auto* registry =
        dynamic_cast<CAudioParamRegistry*>(instanceRoot->findObject(CString("plugin.param-registry")));
    ASSERT_NE(registry, nullptr);
    CStringList names;
    int32_t current = -1;
    registry->getPresetNames(false, names, current);
    ASSERT_GT(names.count(), 0);
    // The registry holds the name with its prefix, while the readout shows the bare "Warm".
    EXPECT_EQ(utf8(*names[0]), "QRPX:Warm");

    // No current program: a rename sends nothing.
    update(false, {"QRPX:A"}, 0xFFFFFFFFu);
    Tap::get().lines.clear();
    EXPECT_EQ(firstLine(selector->runEvent(CString("text-changed"))), "");
    EXPECT_EQ(Tap::get().count("ui> rename-preset"), 0u);
}

TEST_F(InstancePresetSelectorTest, WithoutRegistryNothingGoesOut)
{
    open("");
    update(false, {"A", "B"}, 0);
    EXPECT_EQ(shown(), "A");
    EXPECT_EQ(sends("next-preset"), "none");
    Tap::get().lines.clear();
    EXPECT_EQ(firstLine(selector->runEvent(CString("text-changed"))), "");
    // Counting on the bare "ui> " marker catches every logged UI line, not just a rename.
    EXPECT_EQ(Tap::get().count("ui> "), 0u);
}

} // namespace
} // namespace uitest
