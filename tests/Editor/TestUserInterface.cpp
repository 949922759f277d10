// The editor's description as the plug-in embeds it: it opens and paints with a clean log, its
// services and bridges are where the code looks for them, and every creator tag of the module's
// tables builds its own class.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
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
    system->injectMouseMove(*window, {frame.x + 60, frame.y + 150});
    pump();
    EXPECT_EQ(qrv::qrvStringToUtf8(status->getAttrString("title")),
              "Crossover: frequency, gain, filter type and band count.");
    system->injectMouseMove(*window, {frame.x + 700, frame.y + 150});
    pump();
    EXPECT_EQ(qrv::qrvStringToUtf8(status->getAttrString("title")),
              "Output: dry mix, oversampling, bypass and the level meters.");
}

} // namespace
