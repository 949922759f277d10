// The editor's description as the plug-in embeds it: it opens and paints with a clean log, its
// services and bridges are where the code looks for them, and every creator tag of the module's
// tables builds its own class.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "EditorTestSupport.h"
#include "Core/CClassRecord.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Audio/CAudioParamCollector.h"
#include "UI/CDynamicPalette.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "Audio/CAudioParam.h"
#include "tests/UI/SurfacePng.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

extern "C" const qrv::qrvCreatorEntry* const qrvCreatorTables[];

using namespace Steinberg;
using namespace edtest;

namespace
{

/// The only lines an editor that opens cleanly writes: timings ("... time: 0.0095 s @ 0.0470 s",
/// "Open window on: 0.0254 s").
bool isTimingLine(const std::string& line)
{
    return (line.find(" time") != std::string::npos && line.find(" s @ ") != std::string::npos) ||
           line.rfind("Open window on: ", 0) == 0;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

TEST_F(EditorHost, MainWindowOpensAndPaintsWithACleanLog)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump(8);
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_GT(window->paintCount(), 0);
    EXPECT_EQ(window->frame().width, wrapper()->getWindowWidth());
    EXPECT_EQ(window->frame().height, wrapper()->getWindowHeight());
    // The whole window was painted (the framebuffer starts black).
    const std::vector<uint8_t>& bytes = window->framebuffer().framebuffer();
    size_t black = 0;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        black += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0;
    EXPECT_LT(black, bytes.size() / 4 / 50);

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

TEST_F(EditorHost, MainWindowPicturesAtThreeScales)
{
    ASSERT_NE(makeView(), nullptr);
    IPlugViewContentScaleSupport* scale = nullptr;
    view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale));
    ASSERT_NE(scale, nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    // The description's own tones as the scheme, as a stored scheme would arrive.
    auto* palette =
        dynamic_cast<qrv::CDynamicPalette*>(editor()->uiRoot()->findObject(qrv::CString("ui.palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->storeScheme(), nullptr);
    pump();
    for (const auto& [factor, name] : {std::pair{1.0f, "s1"}, std::pair{1.5f, "s1_5"}, std::pair{2.0f, "s2"}})
    {
        ASSERT_EQ(scale->setContentScaleFactor(factor), kResultTrue);
        pump(6);
        qrv::plat::CHeadlessSurface& surface = mainWindow()->framebuffer();
        EXPECT_EQ(surface.width(), int32_t(std::lround(wrapper()->getWindowWidth() * double(factor))));
        const std::string path = std::string(QRV_SHOTS_DIR) + "/editor-main-" + name + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
    scale->release();
}

TEST_F(EditorHost, ServicesAndBridgesAreWhereTheCodeLooks)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    qrv::CObject* root = editor()->uiRoot();
    struct SFact
    {
        const char* path;
        const char* className;
    };
    // Paths and classes that other code and the Parts name.
    const SFact facts[] = {
        {"ui", "CStdEventBridge"},
        {"ui.interface-client-connector", "CParamInterfaceClientConnectorUni"},
        {"ui.interface-client", "CAudioInterfaceClient"},
        {"ui.viz-exchange", "CVizExchange"},
        {"ui.window-shared-data", "CWindowSharedData"},
        {"ui.window-shared-data.window-closer", "CWindowCloser"},
        {"ui.window-shared-data.window-opener", "CWindowOpener"},
        {"ui.global-settings", "CGlobalSettings"},
        {"ui.style", "CStyle"},
        {"ui.palette", "CDynamicPalette"},
        {"ui.color-swatch", "CColorSwatch"},
        {"ui.color-swatch-spectrum", "CColorSwatch"},
        {"ui.groupsel", "CParamGroupSelector"},
        {"ui.plugin-control", "CPluginControl"},
        {"ui.param-group-controller", "CParamGroupController"},
        {"ui.uicolor-controller", "CParamGroupController"},
        {"ui.meter-min-max-out", "CMinMax"},
        {"ui.meter-min-max", "CMinMax"},
        {"ui.meter-min-max-valve", "CMinMax"},
        {"ui.main-window", "CView"},
        {"ui.main-window.window-renderer", "CWindowRenderer"},
        {"ui.main-window.status-line", "CStatusLineController"},
        {"ui.main-window.background.title.ab", "CButtonAB"},
        {"ui.main-window.background.title.ab.ui-param-ab-state", "CUIParam"},
        {"ui.main-window.background.title.ab-copy", "CButton"},
        {"ui.main-window.background.title.selector-group-minimal2", "CSelectorGroupMinimal"},
        {"ui.main-window.background.title.selector-group-minimal2.value-selector", "CControlArray"},
        {"ui.main-window.background.title.copy", "CButtonOK"},
        {"ui.main-window.background.output.meters-area.meters", "CView"},
        {"ui.main-window.band-count-switch", "CStateSwitch"},
        {"ui.main-window.valve-bypass-switch", "CStateSwitch"},
        {"ui.main-window.dgtl-bypass-switch", "CStateSwitch"},
    };
    for (const SFact& f : facts)
    {
        qrv::CObject* o = root->findObject(qrv::CString(f.path));
        ASSERT_NE(o, nullptr) << f.path;
        EXPECT_NE(std::string(typeid(*o).name()).find(f.className), std::string::npos)
            << f.path << " is " << typeid(*o).name();
    }
    // Every bridge names a parameter of the instance.
    int bridges = 0;
    qrv::CObject* ui = root->findObject(qrv::CString("ui"));
    for (int32_t i = 0; i < ui->children().count(); ++i)
    {
        auto* bridge = dynamic_cast<qrv::CParamBridge*>(ui->children()[i]);
        if (bridge == nullptr) continue;
        ++bridges;
        const qrv::CString param = bridge->getAttrString("param");
        EXPECT_NE(wrapper()->getCollector()->findParam(param), nullptr)
            << qrv::qrvStringToUtf8(bridge->getName()) << " names " << qrv::qrvStringToUtf8(param);
    }
    EXPECT_EQ(bridges, 29);
}

/// The creator tags of the module, in sorted order.
const std::vector<std::string>& moduleTags()
{
    static const std::vector<std::string> tags = []
    {
        std::istringstream text(R"(
audio:audio-env audio:cctable audio:cvt-bw audio:cvt-enum audio:cvt-freq audio:cvt-gain
audio:cvt-percent audio:cvt-real audio:cvt-text audio:cvt-time audio:ext-param audio:ext-param-list
audio:fltgen-array audio:fltgen-array-item audio:fltgen-bypass audio:fltgen-firlp audio:fltgen-hbf
audio:fltgen-lphp1 audio:fltgen-magnus audio:fltgen-rbj audio:fltgen-serial audio:fltgen-serial-item
audio:interface-base audio:interface-client audio:modBypass audio:modDecimator audio:modFilterFIR
audio:modFilterIIR audio:modGain audio:modInterpolator audio:modLatencyUniformer audio:modMSCoder
audio:modMeter audio:modMix audio:modMult audio:modMute audio:modNode audio:modOutput
audio:modProcessSwitch audio:modResampler audio:modRouter audio:modSatPX audio:modSatTanh
audio:modSatThirdF audio:modTriode audio:modWSSmoother audio:param audio:param-alloc
audio:param-collector audio:param-filter-bypass-group-solo audio:param-filter-bypass-ms
audio:param-filter-bypass-os audio:param-filter-fx audio:param-registry audio:param-remap
audio:param-shared-storage audio:process-bypass-state audio:process-def audio:process-link
audio:viz-collector core:attr-doubler core:object core:shared-attribute core:timer font imageset
other:param-interface-base-connector-uni other:param-interface-client-connector-uni ui:button-ab
ui:button-base ui:button-ok ui:caption ui:color-fill ui:color-picker ui:color-swatch ui:control-array
ui:dynamic-color ui:dynamic-palette ui:dynlist-presets ui:dynlist-value-list ui:dynlist-whats-new
ui:frame-base ui:global-settings ui:gradient-base ui:history ui:instance-preset-selector
ui:interval-timer ui:knob ui:knob-labels ui:last-check-date ui:level-meter ui:level-meter-base
ui:level-meter-listener ui:min-max ui:mouse-move-notifier ui:multichange-display
ui:multichange-display-item ui:param-bridge ui:param-data ui:param-group-controller
ui:param-group-selector ui:picture ui:plugin-control ui:preset-manager ui:quick-preset-selector
ui:readout ui:readout-alt ui:ruler ui:ruler-area ui:scroller-bar ui:selector-fps
ui:selector-group-minimal2 ui:selector-scale ui:selector-shared-attr ui:shadow ui:simple-slider
ui:spotlight-base ui:state-data ui:state-switch ui:status-line-controller ui:style ui:textview
ui:textview-p ui:ui-event-bridge ui:ui-param ui:ui-param-controller ui:ui-param-converter
ui:update-timer ui:update-timer-group ui:url-opener ui:value-list ui:value-list-manual ui:view
ui:view-color-slot ui:view-command ui:view-state ui:viz-exchange ui:win-error-message ui:window-closer
ui:window-drag ui:window-opener ui:window-renderer ui:window-shared-data
)");
        return std::vector<std::string>(std::istream_iterator<std::string>(text), {});
    }();
    return tags;
}

TEST(CreatorTables, EveryTagBuildsItsOwnClass)
{
    std::set<std::string> tags;
    std::set<const qrv::CClassRecord*> records;
    for (const qrv::qrvCreatorEntry* const* table = qrvCreatorTables; *table != nullptr; ++table)
        for (const qrv::qrvCreatorEntry* row = *table; row->create != nullptr; ++row)
        {
            EXPECT_TRUE(tags.insert(row->tag).second) << "tag in two tables: " << row->tag;
            const qrv::SCreatorInfo* info = qrv::qrvFindCreator(qrv::CString(row->tag));
            ASSERT_NE(info, nullptr) << row->tag;
            EXPECT_EQ(info->create, row->create) << row->tag;
            EXPECT_TRUE(records.insert(info->record).second) << "class record shared: " << row->tag;
        }
    // The tables and the registry both hold exactly the module's tags.
    ASSERT_EQ(moduleTags().size(), 143u);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end()), moduleTags());
    std::vector<std::string> registered;
    for (const auto& node : qrv::qrvCreatorMap())
        registered.push_back(qrv::qrvStringToUtf8(node.key));
    EXPECT_EQ(registered, moduleTags());

    // Built through a description's load path, each tag gives the object of its own class.
    auto* root = new qrv::CObject();
    root->initAsRoot(qrv::qrvEventRegistryInit());
    for (const qrv::qrvCreatorEntry* const* table = qrvCreatorTables; *table != nullptr; ++table)
        for (const qrv::qrvCreatorEntry* row = *table; row->create != nullptr; ++row)
        {
            qrv::CObject* made = nullptr;
            ASSERT_EQ(root->addChild(qrv::CString(row->tag), qrv::CString("o"), false, &made), nullptr)
                << row->tag;
            qrv::CObject* reference = row->create();
            EXPECT_EQ(typeid(*made), typeid(*reference)) << row->tag;
            delete reference;
        }
    root->destroy();
}

TEST(CreatorTables, ATagRegisteredAgainIsLoggedAndTheFirstStays)
{
    CLogLines log;
    qrv::qrvConsole = &log;
    // Two of the module's tags again, with another class: both rows are refused on their own.
    static const qrv::qrvCreatorEntry again[] = {
        {"ui:knob", qrv::qrvCreateObject<qrv::CObject>, qrv::CObject::classSetup},
        {"core:object", qrv::qrvCreateObject<qrv::CParamBridge>, qrv::CObject::classSetup},
        {"", nullptr, nullptr},
    };
    const qrv::SCreatorInfo before = *qrv::qrvFindCreator(qrv::CString("ui:knob"));
    EXPECT_EQ(qrv::qrvRegisterCreatorTable(again), 2);
    qrv::qrvConsole = nullptr;
    const std::vector<std::string> lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Creator for 'ui:knob' has already been registered."),
              lines.end())
        << joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Creator for 'core:object' has already been registered."),
              lines.end())
        << joined(lines);
    const qrv::SCreatorInfo* after = qrv::qrvFindCreator(qrv::CString("ui:knob"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->create, before.create);
    EXPECT_EQ(after->record, before.record);
    EXPECT_EQ(qrv::qrvFindCreator(qrv::CString("core:object"))->create, &qrv::qrvCreateObject<qrv::CObject>);
    EXPECT_EQ(qrv::qrvCreatorMap().count(), int32_t(moduleTags().size()));
}

} // namespace

namespace
{

TEST_F(EditorHost, OfflineNoticeFollowsTheHostsProcessMode)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* notice =
        editor()->uiRoot()->findObject(qrv::CString("ui.main-window.background.title.offline-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->getAttrBool("is-hidden"));

    Vst::IAudioProcessor* processor = nullptr;
    component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    ASSERT_NE(processor, nullptr);
    for (const bool offline : {true, false})
    {
        Vst::ProcessSetup setup{offline ? Vst::kOffline : Vst::kRealtime, Vst::kSample32, 512, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        pump(6);
        EXPECT_EQ(notice->getAttrBool("is-hidden"), !offline) << offline;
    }
    processor->release();
}

} // namespace

namespace
{

TEST_F(EditorHost, StatusLineShowsTheHintUnderThePointer)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    qrv::CObject* status = editor()->uiRoot()->findObject(qrv::CString("ui.main-window.window-status"));
    ASSERT_NE(status, nullptr);
    const qrv::plat::Rect frame = window->frame();
    struct SCase
    {
        int x, y;
        const char* hint;
    };
    // Panel backgrounds, a control, and a control whose hint its class rewrites.
    const SCase cases[] = {
        {60, 150, "Crossover: frequency, gain, filter type and band count."},
        {789, 154, "Output: dry mix, oversampling, bypass and the level meters."},
        {351, 175, "Mutes the low band."},
        {156, 21, "Channel group selector. Channels in the current group: "},
    };
    for (const SCase& c : cases)
    {
        system->injectMouseMove(*window, {frame.x + c.x, frame.y + c.y});
        pump();
        const std::string shown = qrv::qrvStringToUtf8(status->getAttrString("title"));
        // The group selector's hint goes on with the channel names.
        const bool prefix = std::string(c.hint).ends_with(": ");
        EXPECT_EQ(prefix ? shown.substr(0, std::strlen(c.hint)) : shown, c.hint) << c.x << "," << c.y;
    }
}

} // namespace

namespace
{

void collectKnobs(qrv::CObject* o, std::vector<qrv::CKnob*>& out)
{
    if (auto* knob = dynamic_cast<qrv::CKnob*>(o)) out.push_back(knob);
    for (int32_t i = 0; i < o->children().count(); ++i)
        collectKnobs(o->children()[i], out);
}

/// The view or an ancestor has the attribute set: what the user sees of "is-hidden"/"is-disabled".
bool inherited(qrv::CObject* o, const char* attr)
{
    for (; o != nullptr; o = o->parent())
        if (o->getAttrBoolC(attr)) return true;
    return false;
}

/// The knobs of the main window, by their bridge without "ui." and "-bridge", and element.
std::map<std::pair<std::string, int>, qrv::CKnob*> knobsOf(qrv::CObject* root)
{
    std::vector<qrv::CKnob*> knobs;
    collectKnobs(root->findObject(qrv::CString("ui.main-window")), knobs);
    std::map<std::pair<std::string, int>, qrv::CKnob*> byParam;
    for (qrv::CKnob* k : knobs)
    {
        std::string bridge = qrv::qrvStringToUtf8(k->getAttrString("bridge"));
        if (bridge.rfind("ui.", 0) == 0 && bridge.size() > 10 && bridge.ends_with("-bridge"))
            bridge = bridge.substr(3, bridge.size() - 10);
        byParam[{bridge, int(k->getAttrInt("element"))}] = k;
    }
    return byParam;
}

TEST_F(EditorHost, EveryKnobIsOnABridgeInAContainerNamedAfterIt)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* root = editor()->uiRoot();
    std::vector<qrv::CKnob*> knobs;
    collectKnobs(root->findObject(qrv::CString("ui.main-window")), knobs);
    ASSERT_FALSE(knobs.empty());
    std::set<std::pair<std::string, int>> seen;
    for (qrv::CKnob* k : knobs)
    {
        const std::string bridge = qrv::qrvStringToUtf8(k->getAttrString("bridge"));
        SCOPED_TRACE(qrv::qrvStringToUtf8(k->getFullName()) + " on " + bridge);
        EXPECT_NE(dynamic_cast<qrv::CParamBridge*>(root->findObject(qrv::CString(bridge.c_str()))), nullptr);
        ASSERT_NE(k->parent(), nullptr);
        EXPECT_EQ("ui." + qrv::qrvStringToUtf8(k->parent()->getName()) + "-bridge", bridge);
        EXPECT_TRUE(seen.insert({bridge, int(k->getAttrInt("element"))}).second) << "twice";
    }
    std::set<std::pair<std::string, int>> expected = {
        {"ui.xover-freq-bridge", 0}, {"ui.xover-gain-bridge", 0}, {"ui.drymix-bridge", 0}};
    for (const char* p : {"valve-pregain", "valve-fx", "dgtl-pregain", "dgtl-fx", "outgain"})
        for (int element : {0, 1})
            expected.insert({std::string("ui.") + p + "-bridge", element});
    EXPECT_EQ(seen, expected);
}

/// Sets an exported parameter, found by its title, as the host would.
void setExported(Vst::IEditController* controller, const char16_t* title, double normalized)
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk) continue;
        if (std::u16string(reinterpret_cast<const char16_t*>(info.title)) != title) continue;
        ASSERT_EQ(controller->setParamNormalized(info.id, normalized), kResultOk);
        return;
    }
    FAIL() << "no exported parameter";
}

TEST_F(EditorHost, BandCountAndStageBypassesHideAndGreyWhatDoesNotProcess)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    auto knobs = knobsOf(editor()->uiRoot());
    ASSERT_EQ(knobs.size(), 13u);
    auto hidden = [&](const char* p, int e) { return inherited(knobs.at({p, e}), "is-hidden"); };
    auto disabled = [&](const char* p, int e) { return inherited(knobs.at({p, e}), "is-disabled"); };
    struct SCase
    {
        const char16_t* title;
        const char* name;
        double value;
        bool highHidden, valveOff, dgtlOff;
    };
    // Each row starts from the previous one's state.
    const SCase cases[] = {
        {u"Bands", "Bands", 1.0, false, false, false},     {u"Bands", "Bands", 0.0, true, false, false},
        {u"VBypass", "VBypass", 1.0, true, true, false},   {u"Bands", "Bands", 1.0, false, true, false},
        {u"DBypass", "DBypass", 1.0, false, true, true},   {u"VBypass", "VBypass", 0.0, false, false, true},
        {u"DBypass", "DBypass", 0.0, false, false, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.value);
        setExported(controller, c.title, c.value);
        pump(6);
        for (const char* p : {"valve-pregain", "valve-fx", "dgtl-pregain", "dgtl-fx", "outgain"})
        {
            EXPECT_FALSE(hidden(p, 0)) << p;
            EXPECT_EQ(hidden(p, 1), c.highHidden) << p;
        }
        EXPECT_FALSE(hidden("xover-freq", 0));
        for (int e : {0, 1})
        {
            EXPECT_EQ(disabled("valve-pregain", e), c.valveOff);
            EXPECT_EQ(disabled("valve-fx", e), c.valveOff);
            EXPECT_EQ(disabled("dgtl-pregain", e), c.dgtlOff);
            EXPECT_EQ(disabled("dgtl-fx", e), c.dgtlOff);
            EXPECT_FALSE(disabled("outgain", e));
        }
    }
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

class TitleRow : public EditorHost
{
protected:
    void click(qrv::plat::HeadlessWindow& w, int x, int y)
    {
        const qrv::plat::Rect f = w.frame();
        system->injectMouseMove(w, {f.x + x, f.y + y});
        system->injectMouseButton(w, 1, true, {f.x + x, f.y + y});
        system->injectMouseButton(w, 1, false, {f.x + x, f.y + y});
        pump(6);
    }
    std::string attr(const char* path, const char* name)
    {
        qrv::CObject* o = editor()->uiRoot()->findObject(qrv::CString(path));
        return o == nullptr ? "<none>" : qrv::qrvStringToUtf8(o->getAttrStringC(name));
    }
    /// Turns the loops until the window count is n: a popup opens once the last one is gone, which
    /// the window opener checks on its own interval.
    bool waitForWindows(size_t n)
    {
        for (int i = 0; i < 100 && system->windows().size() != n; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump(1);
        }
        return system->windows().size() == n;
    }
    /// The text source of the one popup window open, found by its opener.
    std::string popupSource(const char* opener)
    {
        qrv::CObject* o = editor()->uiRoot()->findObject(qrv::CString(opener));
        for (int32_t i = 0; o != nullptr && i < o->children().count(); ++i)
            if (o->children()[i]->getAttrBoolC("is-popup-window"))
                return qrv::qrvStringToUtf8(o->children()[i]->getAttrStringC("popup-text-source"));
        return "<none>";
    }
};

TEST_F(TitleRow, GroupSelectorCopyAndABButtonsReachTheirTargets)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    // The group selector's button and the copy button each toggle a popup listing the groups (the
    // selector's list, or the control array's wrapper around it).
    for (const auto& [x, opener] : {std::pair{156, "ui.main-window.background.title.selector-group-minimal2."
                                                   "value-selector.object0"},
                                    std::pair{212, "ui.main-window.background.title.copy"}})
    {
        SCOPED_TRACE(opener);
        click(*window, x, 21);
        ASSERT_TRUE(waitForWindows(2));
        const std::string source = popupSource(opener);
        EXPECT_NE(source.find("selector-group-minimal2."), std::string::npos) << source;
        EXPECT_NE(editor()->uiRoot()->findObject(qrv::CString(source.c_str())), nullptr) << source;
        click(*window, x, 21);
        EXPECT_TRUE(waitForWindows(1));
    }
    // The group selector shows the current group's name.
    EXPECT_EQ(attr("ui.main-window.background.title.selector-group-minimal2.value-selector.object0",
                   "object-value-title"),
              "1");

    // A choice from the copy button's list copies that group and confirms with "OK" for a moment.
    const char* copy = "ui.main-window.background.title.copy";
    qrv::CObject* copyButton = editor()->uiRoot()->findObject(qrv::CString(copy));
    ASSERT_NE(copyButton, nullptr);
    qrv::CAttrMap result;
    qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "index"), qrv::CAttrValue::ofInt(0));
    qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "text"), qrv::CAttrValue::ofString(qrv::CString("1;1")));
    EXPECT_EQ(copyButton->runEvent(qrv::CString("popup-result"), result), nullptr);
    EXPECT_EQ(attr(copy, "title"), "OK");

    // A/B: a click shows B on both buttons; the copy button then reads "B" then "A".
    const char* abCopy = "ui.main-window.background.title.ab-copy";
    EXPECT_EQ(attr(abCopy, "title-a"), "A");
    click(*window, 692, 21);
    EXPECT_EQ(attr(abCopy, "title-a"), "B");
    EXPECT_EQ(attr(abCopy, "title-b"), "A");

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

/// The host's view of an exported parameter, found by its title; -1 when there is none.
double exportedValue(Vst::IEditController* controller, const char16_t* title)
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk &&
            std::u16string(reinterpret_cast<const char16_t*>(info.title)) == title)
            return controller->getParamNormalized(info.id);
    }
    return -1.0;
}

TEST_F(TitleRow, UndoAndRedoButtonsReachTheHistory)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(exportedValue(controller, u"OMuteL"), 0.0);
    click(*window, 351, 175); // the low band's mute
    EXPECT_EQ(exportedValue(controller, u"OMuteL"), 1.0);
    EXPECT_EQ(exportedValue(controller, u"OMuteH"), 0.0);
    click(*window, 593, 21); // undo
    EXPECT_EQ(exportedValue(controller, u"OMuteL"), 0.0);
    click(*window, 625, 21); // redo
    EXPECT_EQ(exportedValue(controller, u"OMuteL"), 1.0);
}

} // namespace

namespace
{

qrv::CView* findHistoryUndo(qrv::CObject* object)
{
    if (dynamic_cast<qrv::CHistory*>(object) != nullptr)
        return dynamic_cast<qrv::CView*>(object->findChild(qrv::CString("button-undo")));
    for (int32_t i = 0; i < object->children().count(); ++i)
        if (qrv::CView* found = findHistoryUndo(object->children()[i])) return found;
    return nullptr;
}

class EditorRoad : public EditorHost
{
protected:
    /// Screen point of a spot of a view, given as fractions of its size.
    qrv::plat::Point at(qrv::CView* v, double fx, double fy, double dy = 0)
    {
        const qrv::SViewAreaRect r = v->lastTotal();
        const double s = v->viewArea()->windowScale();
        const qrv::plat::Rect frame = mainWindow()->frame();
        return {frame.x + (r.x + r.width * fx) / s, frame.y + (r.y + r.height * fy + dy) / s};
    }
    double audioValue(const char* param, uint32_t group, uint32_t element)
    {
        qrv::CAudioParam* p = wrapper()->getCollector()->findParam(qrv::CString(param));
        if (p == nullptr) return -1e300;
        qrv::SParamLock lock;
        qrv::qrvParamLock(lock, p, nullptr);
        const double v = p->getValues().readValue(group, element);
        qrv::qrvParamUnlock(lock);
        return v;
    }
    /// A click well apart in time from the last one.
    void click(qrv::plat::Point p)
    {
        system->setNowNanos(m_now += 2000000000);
        system->injectMouseMove(*mainWindow(), p);
        system->injectMouseButton(*mainWindow(), 1, true, p);
        pump();
        system->injectMouseButton(*mainWindow(), 1, false, p);
        pump();
    }

    int64_t m_now = 1000000000;
};

TEST_F(EditorRoad, AKnobDragReachesTheAudioSideAsOneHostGestureAndUndoRestoresIt)
{
    const char* const param = "plugin.modMain.modPelorix.outgain";
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* main = editor()->uiRoot()->findObject(qrv::CString("ui.main-window"));
    ASSERT_NE(main, nullptr);
    // The low band's output gain, found by its bridge and element.
    qrv::CKnob* knob = knobsOf(editor()->uiRoot())[{"outgain", 0}];
    ASSERT_NE(knob, nullptr);
    qrv::CView* undo = findHistoryUndo(main);
    ASSERT_NE(undo, nullptr);
    const double cx = knob->getAttrDouble("center-x");
    const double cy = knob->getAttrDouble("center-y");

    const double before = audioValue(param, 0, 0);
    const double shownBefore = knob->value();
    handler.clear();
    system->setNowNanos(m_now += 2000000000);
    system->injectMouseMove(*mainWindow(), at(knob, cx, cy));
    system->injectMouseButton(*mainWindow(), 1, true, at(knob, cx, cy));
    pump();
    for (int dy = 1; dy <= 12; ++dy)
    {
        system->injectMouseMove(*mainWindow(), at(knob, cx, cy, -2.0 * dy));
        pump(2);
    }
    system->injectMouseButton(*mainWindow(), 1, false, at(knob, cx, cy, -24));
    pump();

    EXPECT_GT(audioValue(param, 0, 0), before) << "an upward drag raises the gain";
    EXPECT_GT(knob->value(), shownBefore);
    const std::vector<qrv::host::SHandlerCall> calls = handler.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, qrv::host::EHandlerCall::beginEdit);
    EXPECT_EQ(calls.back().kind, qrv::host::EHandlerCall::endEdit);
    const Vst::ParamID id = Vst::ParamID(calls.front().id);
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].kind, qrv::host::EHandlerCall::performEdit) << i;
    for (const qrv::host::SHandlerCall& c : calls)
        EXPECT_EQ(Vst::ParamID(c.id), id);
    EXPECT_EQ(handler.callsOffThread(std::this_thread::get_id()), 0u);
    // The host's last value is the controller's value of the parameter.
    EXPECT_NEAR(calls[calls.size() - 2].value, controller->getParamNormalized(id), 1e-9);

    // One undo step through the history's button brings the gain back.
    click(at(undo, 0.5, 0.5));
    pump(6);
    EXPECT_NEAR(audioValue(param, 0, 0), before, 1e-9);
    EXPECT_NEAR(knob->value(), shownBefore, 1e-9);
    EXPECT_LT(controller->getParamNormalized(id), calls[calls.size() - 2].value) << "the host follows";
}

} // namespace
