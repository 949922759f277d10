// The editor's description as the plug-in embeds it: it opens and paints with a clean log, its
// services and bridges are where the code looks for them, and every creator tag of the module's
// tables builds its own class.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <typeinfo>

#include "EditorTestSupport.h"
#include "Core/CClassRecord.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Audio/CAudioParamCollector.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"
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

TEST(CreatorTables, EveryTagBuildsItsOwnClass)
{
    std::set<std::string> tags;
    int rows = 0;
    for (const qrv::qrvCreatorEntry* const* table = qrvCreatorTables; *table != nullptr; ++table)
        for (const qrv::qrvCreatorEntry* row = *table; row->create != nullptr; ++row)
        {
            ++rows;
            EXPECT_TRUE(tags.insert(row->tag).second) << "tag in two tables: " << row->tag;
            const qrv::SCreatorInfo* info = qrv::qrvFindCreator(qrv::CString(row->tag));
            ASSERT_NE(info, nullptr) << row->tag;
            EXPECT_EQ(info->create, row->create) << row->tag;
        }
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
    // Every row of the core, audio and UI tables as they stand.
    EXPECT_EQ(rows, 145);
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
    // Below the meters, which show hints of their own.
    system->injectMouseMove(*window, {frame.x + 700, frame.y + 240});
    pump();
    EXPECT_EQ(qrv::qrvStringToUtf8(status->getAttrString("title")),
              "Output: dry mix, oversampling, bypass and the level meters.");
}

} // namespace

namespace
{

void collectListeners(qrv::CObject* object, std::vector<qrv::CLevelMeterListener*>& out)
{
    if (auto* l = dynamic_cast<qrv::CLevelMeterListener*>(object)) out.push_back(l);
    for (int32_t i = 0; i < object->children().count(); ++i)
        collectListeners(object->children()[i], out);
}

TEST_F(EditorHost, MetersListenToTheProductsSlotsOverTheirRanges)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* root = editor()->uiRoot();
    std::vector<qrv::CLevelMeterListener*> listeners;
    collectListeners(root, listeners);
    ASSERT_EQ(listeners.size(), 4u);
    const auto listenerOf = [&](const char* slot) -> qrv::CLevelMeterListener*
    {
        for (qrv::CLevelMeterListener* l : listeners)
            if (qrv::qrvStringToUtf8(l->getAttrString("viz-name")) == slot) return l;
        return nullptr;
    };
    for (qrv::CLevelMeterListener* l : listeners)
    {
        const std::string name = qrv::qrvStringToUtf8(l->getFullName());
        EXPECT_EQ(l->getAttrDouble("inactive-timeout"), 0.35) << name;
        EXPECT_EQ(qrv::qrvStringToUtf8(l->getAttrString("interval-timer-tag")), "ui:interval-timer") << name;
        EXPECT_EQ(qrv::qrvStringToUtf8(l->getAttrString("group-selector")), "ui.groupsel") << name;
        EXPECT_EQ(l->getAttrInt("init-band-count"), 1) << name;
        EXPECT_NE(l->findObject(qrv::CString(".group-per-channel-values")), nullptr) << name;
    }

    struct SMeterFact
    {
        const char* slot;
        const char* range;
        double min, max;
        bool peaks;
    };
    // The three panels: the meter's and the value ruler's relative range paths land on the
    // ranges under "ui"; only the output meter marks peaks.
    const SMeterFact meters[] = {
        {"plugin.modMain.modPelorix.modBand.mod.modValveSaturator.modMeter", "ui.meter-min-max-valve", -36,
         36, false},
        {"plugin.modMain.modPelorix.modBand.mod.modDigitalSaturator.modMeter", "ui.meter-min-max", -54, 6,
         false},
        {"plugin.modMain.modMeterOut", "ui.meter-min-max-out", -48, 6, true},
    };
    for (const SMeterFact& f : meters)
    {
        qrv::CLevelMeterListener* l = listenerOf(f.slot);
        ASSERT_NE(l, nullptr) << f.slot;
        auto* meter = dynamic_cast<qrv::CLevelMeter*>(l->parent());
        ASSERT_NE(meter, nullptr) << f.slot;
        qrv::CObject* range = root->findObject(qrv::CString(f.range));
        ASSERT_NE(range, nullptr) << f.range;
        EXPECT_EQ(meter->findObject(meter->getAttrString("min-max")), range) << f.slot;
        EXPECT_TRUE(meter->isRangeValid()) << f.slot;
        EXPECT_DOUBLE_EQ(meter->zeroPosition(), -f.min / (f.max - f.min)) << f.slot;
        EXPECT_EQ(meter->getAttrBool("is-peak-shown"), f.peaks) << f.slot;

        auto* scale = dynamic_cast<qrv::CRuler*>(meter->findObject(meter->getAttrString("ruler-scale")));
        auto* channels =
            dynamic_cast<qrv::CRuler*>(meter->findObject(meter->getAttrString("ruler-channels")));
        ASSERT_NE(scale, nullptr) << f.slot;
        ASSERT_NE(channels, nullptr) << f.slot;
        EXPECT_EQ(scale->range.find(), dynamic_cast<qrv::CMinMax*>(range)) << f.slot;
        EXPECT_EQ(scale->ruledView.find(), meter) << f.slot;
        EXPECT_EQ(channels->ruledView.find(), meter) << f.slot;
        EXPECT_NE(channels->labelArea.find(), nullptr) << f.slot;
        EXPECT_NE(scale->labelArea.find(), nullptr) << f.slot;
        EXPECT_EQ(meter->lampCount(), 25) << f.slot;
    }

    // Under the pointer, a meter and its value ruler show their hints.
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    qrv::CObject* status = root->findObject(qrv::CString("ui.main-window.window-status"));
    ASSERT_NE(status, nullptr);
    auto* outMeter = dynamic_cast<qrv::CView*>(listenerOf("plugin.modMain.modMeterOut")->parent());
    ASSERT_NE(outMeter, nullptr);
    const auto hintAt = [&](qrv::CObject* object)
    {
        auto* v = dynamic_cast<qrv::CView*>(object);
        if (v == nullptr || v->viewArea() == nullptr) return std::string("<no view>");
        const qrv::SViewAreaRect r = v->viewArea()->totalRect();
        const qrv::plat::Rect frame = window->frame();
        system->injectMouseMove(*window,
                                {frame.x + int(r.x + r.width / 2), frame.y + int(r.y + r.height / 2)});
        pump();
        return qrv::qrvStringToUtf8(status->getAttrString("title"));
    };
    EXPECT_EQ(hintAt(outMeter), "Output level, dB.");
    EXPECT_EQ(hintAt(outMeter->findObject(outMeter->getAttrString("ruler-scale"))),
              "Output level scale, dB.");

    // The out/in readout: a hidden view base whose summary the caption beside it shows.
    qrv::CLevelMeterListener* diff = listenerOf("plugin.modMain.modMeterIODiff");
    ASSERT_NE(diff, nullptr);
    auto* base = dynamic_cast<qrv::CLevelMeterBase*>(diff->parent());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(dynamic_cast<qrv::CLevelMeter*>(base), nullptr);
    EXPECT_TRUE(base->getAttrBool("is-hidden"));
    qrv::CObject* caption = base->findObject(qrv::CString("^value"));
    ASSERT_NE(caption, nullptr);
    ASSERT_EQ(base->setAttributeText(qrv::CString("sum-value"), qrv::CString("-3.5"), true), nullptr);
    EXPECT_EQ(qrv::qrvStringToUtf8(caption->getAttrString("title")), "-3.5");
}

} // namespace
