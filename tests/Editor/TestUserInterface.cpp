// The editor's description as the plug-in embeds it: it opens and paints with a clean log, its
// services and bridges are where the code looks for them, and every creator tag of the module's
// tables builds its own class.
#include <algorithm>
#include <cmath>
#include <chrono>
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
#include "Audio/CAudioInterfaceClient.h"
#include "UI/CDynamicPalette.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "Audio/CAudioParam.h"
#include <tuple>
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/CTextView.h"
#include "UI/CPresetManager.h"
#include "UI/CPresetBankList.h"
#include "UI/CTextWrapper.h"
#include "UI/UIKeyCodes.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"
#include "UI/CDynList.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "tests/UI/SurfacePng.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include <unistd.h>
#include "UI/CDynamicColor.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSimpleViews.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CQuickPresetSelector.h"

// Drives the plug-in's editor in a headless window system and compares what a user would see
// (windows, titles, hints, pixels) with what the instance holds (parameters, stored records, log
// lines). A typical test creates and attaches the view, pumps the loops, injects input or raises
// an event, pumps again and reads attributes back by object path. The fixtures build on one
// another: TitleRow clicks and waits for windows, ChildWindows opens windows from title buttons,
// and the routing, preset and colour fixtures extend that. The creator-table tests need no editor
// and walk this array up to its null entry.
extern "C" const qrv::qrvCreatorEntry* const qrvCreatorTables[];

using namespace Steinberg;
using namespace edtest;

namespace
{

/// The only lines an editor that opens cleanly writes: timings ("... time: 0.0095 s @ 0.0470 s",
/// "Open window on: 0.0254 s").
bool isTimingLine(const std::string& line)
{
    // Two shapes pass: a line holding both " time" and " s @ ", or one that begins with "Open
    // window on: ". The rfind with position 0 can match at the very start of the line and nowhere
    // else, so it is a prefix test.
    return (line.find(" time") != std::string::npos && line.find(" s @ ") != std::string::npos) ||
           line.rfind("Open window on: ", 0) == 0;
}

// Feeds the failure messages, so that a log that isn't clean shows its lines in the test report.
// An empty log gives an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    // Each line gets its own newline, the last one included, so the text can be streamed after a
    // message that ends in one.
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// The frame is compared with the wrapper's size without a factor, since this test sets no content
// scale. The three-scale test below covers the multiplied sizes.
TEST_F(EditorHost, MainWindowOpensAndPaintsWithACleanLog)
{
    // The view has to exist before it can be attached, and both steps are fatal on failure,
    // because the later lines use the window and the object tree.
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
    // Four bytes make one pixel, and the first three are its colour. The fourth is left out of the
    // test, so a pixel counts as black whatever its alpha is.
    size_t black = 0;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        black += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0;
    // size / 4 is the number of pixels and the further / 50 allows two percent of them to be
    // black. A window of 800 x 400 has 320000 pixels, so fewer than 6400 may be black.
    EXPECT_LT(black, bytes.size() / 4 / 50);

    // The view is removed before the log is taken, so that lines written while the editor closes
    // are judged as well.
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    // all_of is true for an empty range. Without this check a log that received nothing would pass
    // as a clean one.
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

// One editor is rescaled in place three times, so a picture also depends on the editor having
// followed the change from the previous factor.
TEST_F(EditorHost, MainWindowPicturesAtThreeScales)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    // A fatal assertion inside a helper leaves just the helper. The wrapper macro stops the test
    // here too, before scale is used as a null pointer.
    ASSERT_NO_FATAL_FAILURE(openWithDescriptionScheme(scale));
    for (const auto& [factor, name] : {std::pair{1.0f, "s1"}, std::pair{1.5f, "s1_5"}, std::pair{2.0f, "s2"}})
    {
        ASSERT_EQ(scale->setContentScaleFactor(factor), kResultTrue);
        pump(6);
        qrv::plat::CHeadlessSurface& surface = mainWindow()->framebuffer();
        // The surface is measured in pixels and the wrapper's width in unscaled units, so the
        // factor is applied and rounded to the nearest whole pixel. A width of 801 at 1.5 gives
        // 1201.5, and lround makes that 1202.
        EXPECT_EQ(surface.width(), int32_t(std::lround(wrapper()->getWindowWidth() * double(factor))));
        const std::string path = std::string(QRV_SHOTS_DIR) + "/editor-main-" + name + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
    // The interface pointer came with a reference of its own, which has to be given back before
    // the view goes away.
    scale->release();
}

// Code finds these objects by path, so moving or renaming one in the description breaks its users
// without a compile error. A change there needs the same change in the table.
TEST_F(EditorHost, ServicesAndBridgesAreWhereTheCodeLooks)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    qrv::CObject* root = editor()->uiRoot();
    struct SFact
    {
        // A full path from the root object, with names separated by dots. The service objects
        // stand directly under "ui" and the visible ones under "ui.main-window".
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
        // The lookup result is checked with a fatal assertion, because typeid on the next line
        // dereferences it.
        qrv::CObject* o = root->findObject(qrv::CString(f.path));
        ASSERT_NE(o, nullptr) << f.path;
        // typeid gives the dynamic class of the object, but its name is in the compiler's mangled
        // form, with the namespace and lengths around it. The test therefore looks for the class
        // name inside that text instead of comparing the whole.
        EXPECT_NE(std::string(typeid(*o).name()).find(f.className), std::string::npos)
            << f.path << " is " << typeid(*o).name();
    }
    // Every bridge names a parameter of the instance.
    int bridges = 0;
    // The scan takes the direct children of "ui" and doesn't descend, so a bridge placed deeper
    // wouldn't be counted.
    qrv::CObject* ui = root->findObject(qrv::CString("ui"));
    for (int32_t i = 0; i < ui->children().count(); ++i)
    {
        auto* bridge = dynamic_cast<qrv::CParamBridge*>(ui->children()[i]);
        if (bridge == nullptr) continue;
        ++bridges;
        const qrv::CString param = bridge->getAttrString("param");
        // findParam is asked for the name in the bridge's "param" attribute. A misspelt name in
        // the description gives null here, and the message tells which bridge it was.
        EXPECT_NE(wrapper()->getCollector()->findParam(param), nullptr)
            << qrv::qrvStringToUtf8(bridge->getName()) << " names " << qrv::qrvStringToUtf8(param);
    }
    // The exact count guards the loop above, which would pass without a single bridge. Adding or
    // removing a bridge in the description means changing this number.
    EXPECT_EQ(bridges, 29);
}

/// The creator tags of the module, in sorted order.
const std::vector<std::string>& moduleTags()
{
    // Built by the lambda on the first call and kept for the rest of the run, so the reference
    // handed out stays valid for the callers.
    static const std::vector<std::string> tags = []
    {
        // The list is split at white space, so line breaks and the number of tags in a row don't
        // matter, but the order does: it is compared with the contents of a std::set. Byte order
        // puts capitals first, so "audio:modMSCoder" stands before "audio:modMeter", as 'S' is
        // less than 'e'.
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
        // The empty braces make a default istream_iterator, which is the end marker for reading
        // words until the stream runs out.
        return std::vector<std::string>(std::istream_iterator<std::string>(text), {});
    }();
    return tags;
}

// First the tables are compared with the registry and with the written list, then an object is
// built for each row. A new class needs its tag in the list above, in its sorted place, and the
// count below raised.
TEST(CreatorTables, EveryTagBuildsItsOwnClass)
{
    // The set does two jobs: insert reports a repeated tag through its second member, and
    // iteration gives the tags sorted for the comparison with moduleTags().
    std::set<std::string> tags;
    std::set<const qrv::CClassRecord*> records;
    // Two kinds of end marker are in use: the array of tables ends with a null pointer, and a
    // table ends with a row whose create function is null. A table without that last row would be
    // read past its end.
    for (const qrv::qrvCreatorEntry* const* table = qrvCreatorTables; *table != nullptr; ++table)
        for (const qrv::qrvCreatorEntry* row = *table; row->create != nullptr; ++row)
        {
            EXPECT_TRUE(tags.insert(row->tag).second) << "tag in two tables: " << row->tag;
            // The registry is asked by tag and must hand back the create function of this very
            // row. If another row had been registered under the tag first, the functions would
            // differ.
            const qrv::SCreatorInfo* info = qrv::qrvFindCreator(qrv::CString(row->tag));
            ASSERT_NE(info, nullptr) << row->tag;
            EXPECT_EQ(info->create, row->create) << row->tag;
            // A class record stands for one class. Two tags that yield the same record would mean
            // that one of the classes is registered with another's setup.
            EXPECT_TRUE(records.insert(info->record).second) << "class record shared: " << row->tag;
        }
    // The tables and the registry both hold exactly the module's tags.
    ASSERT_EQ(moduleTags().size(), 143u);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end()), moduleTags());
    // These keys are compared in the order in which the map yields them, without sorting. The test
    // thus also requires that the registry iterates in tag order.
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
            // addChild returns null on success and hands the new object back through made. The
            // name "o" is used again for each row, so the children are told apart by the pointer
            // and not by name.
            ASSERT_EQ(root->addChild(qrv::CString(row->tag), qrv::CString("o"), false, &made), nullptr)
                << row->tag;
            // A second object comes straight from the row's create function, without the tree, to
            // supply the expected dynamic type.
            qrv::CObject* reference = row->create();
            EXPECT_EQ(typeid(*made), typeid(*reference)) << row->tag;
            // The reference object never joined the tree, so it is deleted by hand. The object in
            // made stays under root and goes with it in destroy().
            delete reference;
        }
    root->destroy();
}

// A tag that is registered twice must leave the registry as it was. The second table uses other
// create functions on purpose, so that an overwritten entry would be noticed.
TEST(CreatorTables, ATagRegisteredAgainIsLoggedAndTheFirstStays)
{
    CLogLines log;
    // The console pointer is global and log lives on this stack frame. It is set back to null
    // right after the call under test, before the frame ends, or later log output would go to a
    // dead object.
    qrv::qrvConsole = &log;
    // Two of the module's tags again, with another class: both rows are refused on their own.
    static const qrv::qrvCreatorEntry again[] = {
        {"ui:knob", qrv::qrvCreateObject<qrv::CObject>, qrv::CObject::classSetup},
        {"core:object", qrv::qrvCreateObject<qrv::CParamBridge>, qrv::CObject::classSetup},
        {"", nullptr, nullptr},
    };
    // A copy, not a pointer: if the registration changed the stored entry, a pointer would show
    // the changed values on both sides and the comparison below would pass.
    const qrv::SCreatorInfo before = *qrv::qrvFindCreator(qrv::CString("ui:knob"));
    // The return value is the number of refused rows. Both are refused, which shows that the first
    // refusal doesn't end the walk through the table.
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
    // The refused row for this tag would have created a CParamBridge. The function still in place
    // is the one for CObject.
    EXPECT_EQ(qrv::qrvFindCreator(qrv::CString("core:object"))->create, &qrv::qrvCreateObject<qrv::CObject>);
    // The size is compared with the written list, so a refused row must not have left an extra
    // entry behind.
    EXPECT_EQ(qrv::qrvCreatorMap().count(), int32_t(moduleTags().size()));
}

} // namespace

namespace
{

// The mode travels from the audio component to the editor, so the test sets it on the processor
// and reads the result from the notice in the title row.
TEST_F(EditorHost, OfflineNoticeFollowsTheHostsProcessMode)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* notice =
        editor()->uiRoot()->findObject(qrv::CString("ui.main-window.background.title.offline-notice"));
    ASSERT_NE(notice, nullptr);
    // The starting state is checked first. Without it, a notice that was visible from the start
    // would pass the offline case.
    EXPECT_TRUE(notice->getAttrBool("is-hidden"));

    Vst::IAudioProcessor* processor = nullptr;
    // queryInterface hands out a counted reference, which the release at the end of the test
    // returns.
    component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    ASSERT_NE(processor, nullptr);
    // Offline first, then real time again: the second pass shows that the notice also goes away.
    for (const bool offline : {true, false})
    {
        // The mode is the one field that differs between the passes. The rest is constant: 32-bit
        // samples, blocks of at most 512 samples and 48 kHz.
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

// The pointer is moved without a click. The hint has to follow from the position alone, and each
// case starts where the previous one left the pointer.
TEST_F(EditorHost, StatusLineShowsTheHintUnderThePointer)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    qrv::CObject* status = editor()->uiRoot()->findObject(qrv::CString("ui.main-window.window-status"));
    ASSERT_NE(status, nullptr);
    // Mouse positions are injected in screen coordinates, while the cases are given relative to
    // the window. The frame's origin is added to convert them.
    const qrv::plat::Rect frame = window->frame();
    struct SCase
    {
        // Positions inside the main window at scale 1. A change of the layout that moves these
        // controls needs new numbers here.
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

// Visits the object before its children, so the knobs come out in tree order. The vector is
// appended to and not cleared, which lets the recursion share it.
void collectKnobs(qrv::CObject* o, std::vector<qrv::CKnob*>& out)
{
    if (auto* knob = dynamic_cast<qrv::CKnob*>(o)) out.push_back(knob);
    for (int32_t i = 0; i < o->children().count(); ++i)
        collectKnobs(o->children()[i], out);
}

/// The view or an ancestor has the attribute set: what the user sees of "is-hidden"/"is-disabled".
bool inherited(qrv::CObject* o, const char* attr)
{
    // The walk starts with the object itself and goes up to the root, so a knob counts as hidden
    // when its panel is, although its own attribute is unset.
    for (; o != nullptr; o = o->parent())
        if (o->getAttrBoolC(attr)) return true;
    return false;
}

/// The knobs of the main window, by their bridge without "ui." and "-bridge", and element.
std::map<std::pair<std::string, int>, qrv::CKnob*> knobsOf(qrv::CObject* root)
{
    // The map is keyed by parameter and element, so a test can ask for {"outgain", 1} without
    // knowing where the knob sits in the tree.
    std::vector<qrv::CKnob*> knobs;
    collectKnobs(root->findObject(qrv::CString("ui.main-window")), knobs);
    std::map<std::pair<std::string, int>, qrv::CKnob*> byParam;
    for (qrv::CKnob* k : knobs)
    {
        std::string bridge = qrv::qrvStringToUtf8(k->getAttrString("bridge"));
        // Cuts 3 characters in front and 7 behind. "ui.outgain-bridge" has 17 characters, so
        // substr(3, 7) leaves "outgain". The size must exceed 10 for anything to remain, and a
        // name of another form is kept as it is.
        if (bridge.rfind("ui.", 0) == 0 && bridge.size() > 10 && bridge.ends_with("-bridge"))
            bridge = bridge.substr(3, bridge.size() - 10);
        // A second knob on the same parameter and element would replace the first one here. The
        // next test rules such doubles out by inserting the pairs into a set.
        byParam[{bridge, int(k->getAttrInt("element"))}] = k;
    }
    return byParam;
}

// The rule under test ties three names together: the knob's container "outgain", its bridge
// "ui.outgain-bridge" and, through the bridge, the parameter. The other knob tests rely on it when
// they look knobs up by name.
TEST_F(EditorHost, EveryKnobIsOnABridgeInAContainerNamedAfterIt)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* root = editor()->uiRoot();
    std::vector<qrv::CKnob*> knobs;
    collectKnobs(root->findObject(qrv::CString("ui.main-window")), knobs);
    // Without knobs the loop below would check nothing, so an empty list ends the test at once.
    ASSERT_FALSE(knobs.empty());
    std::set<std::pair<std::string, int>> seen;
    for (qrv::CKnob* k : knobs)
    {
        const std::string bridge = qrv::qrvStringToUtf8(k->getAttrString("bridge"));
        SCOPED_TRACE(qrv::qrvStringToUtf8(k->getFullName()) + " on " + bridge);
        // The attribute is a path, and the object at its end has to be a bridge, not just exist.
        EXPECT_NE(dynamic_cast<qrv::CParamBridge*>(root->findObject(qrv::CString(bridge.c_str()))), nullptr);
        ASSERT_NE(k->parent(), nullptr);
        EXPECT_EQ("ui." + qrv::qrvStringToUtf8(k->parent()->getName()) + "-bridge", bridge);
        // insert tells whether the pair is new. Two knobs on one element of a parameter would be
        // reported with the full name from the trace above.
        EXPECT_TRUE(seen.insert({bridge, int(k->getAttrInt("element"))}).second) << "twice";
    }
    // Three knobs have a single element. The five parameters added below have one element for each
    // band, which makes 3 + 5 * 2 = 13 knobs in total.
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
    // Parameters are searched by title, because their ids are not written down in the tests. The
    // first match is set and ends the search.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        // An index whose info can't be read is skipped, so the title of an unfilled structure is
        // not compared.
        if (controller->getParameterInfo(i, info) != kResultOk) continue;
        if (std::u16string(reinterpret_cast<const char16_t*>(info.title)) != title) continue;
        // This assertion leaves the helper and not the calling test, which goes on and then fails
        // at its own checks.
        ASSERT_EQ(controller->setParamNormalized(info.id, normalized), kResultOk);
        return;
    }
    // Reached when the loop ends without a match, for instance after a parameter was retitled.
    // Without it the caller would go on as if the value had been set.
    FAIL() << "no exported parameter";
}

// Two independent things are checked: the band count hides the second element of the band
// parameters, and a stage's bypass greys the knobs of that stage in both bands.
TEST_F(EditorHost, BandCountAndStageBypassesHideAndGreyWhatDoesNotProcess)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    auto knobs = knobsOf(editor()->uiRoot());
    // The lambdas below use at(), which throws on a missing key. The size check catches a missing
    // knob first, with a clearer message.
    ASSERT_EQ(knobs.size(), 13u);
    // Both lambdas look at the knob and the views around it, because the attribute may be set on a
    // panel that contains the knob.
    auto hidden = [&](const char* p, int e) { return inherited(knobs.at({p, e}), "is-hidden"); };
    auto disabled = [&](const char* p, int e) { return inherited(knobs.at({p, e}), "is-disabled"); };
    struct SCase
    {
        const char16_t* title;
        const char* name;
        double value;
        // The expected state of the whole panel after the row, not just of what the row changed.
        // That is how the test sees a side effect of one switch on another.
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
        // The low band, element 0, stays visible in every row, while the high band follows the
        // band count.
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
            // The output gain belongs to neither stage, so no bypass may grey it, in either band.
            EXPECT_FALSE(disabled("outgain", e));
        }
    }
    // Removing the view first brings the closing lines into the log, and a complaint raised during
    // one of the seven switches would show there as well.
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

// Base for tests that work by mouse on the main window and then follow the popups. Windows are
// told apart by how many there are and by the object that opened them.
class TitleRow : public EditorHost
{
protected:
    // Coordinates are relative to the window w and converted to screen coordinates with its frame.
    // The move comes first, so the view under the pointer is known before the button goes down.
    void click(qrv::plat::HeadlessWindow& w, int x, int y)
    {
        const qrv::plat::Rect f = w.frame();
        system->injectMouseMove(w, {f.x + x, f.y + y});
        system->injectMouseButton(w, 1, true, {f.x + x, f.y + y});
        system->injectMouseButton(w, 1, false, {f.x + x, f.y + y});
        // The loops are turned after the release, so that what the click set off has run when the
        // caller reads its result.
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
        // The count includes the main window, so 1 means that no popup is left. The loop makes at
        // most 100 rounds of 20 ms, about two seconds of sleeping, and ends as soon as the count
        // fits.
        for (int i = 0; i < 100 && system->windows().size() != n; ++i)
        {
            // Real time has to pass between the rounds, because the opener's check runs on an
            // interval. Pumping without a pause would use up the rounds before it is due.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump(1);
        }
        // The count is read again instead of assumed, so running out of rounds gives false.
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

// Covers the three title-row controls that act on groups or on the A/B state. Positions are passed
// as x alone, since the row has the common height y = 21.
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
        // Two windows are the main window and the popup. The assertion is fatal, because there
        // would be no popup to ask for its source.
        ASSERT_TRUE(waitForWindows(2));
        const std::string source = popupSource(opener);
        EXPECT_NE(source.find("selector-group-minimal2."), std::string::npos) << source;
        // The source is a path. Finding an object at its end shows that the popup has a list to
        // read from and not just a plausible name.
        EXPECT_NE(editor()->uiRoot()->findObject(qrv::CString(source.c_str())), nullptr) << source;
        // A second click on the same spot closes the popup again, so the next pass starts with the
        // main window alone.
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
    // The map imitates what the list sends to its opener. "1;1" has the form title;value, as the
    // list's rows do, and index 0 is its first row. No popup needs to be open for it.
    qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "index"), qrv::CAttrValue::ofInt(0));
    qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "text"), qrv::CAttrValue::ofString(qrv::CString("1;1")));
    // runEvent returns an error object or null, so null means that the button accepted the choice.
    EXPECT_EQ(copyButton->runEvent(qrv::CString("popup-result"), result), nullptr);
    // Read without pumping in between, because the confirmation stands for a moment only and the
    // loops could already take it away.
    EXPECT_EQ(attr(copy, "title"), "OK");

    // A/B: a click shows B on both buttons; the copy button then reads "B" then "A".
    const char* abCopy = "ui.main-window.background.title.ab-copy";
    // The starting title is checked, so that the change to "B" after the click can be put down to
    // the click.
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
    // The counterpart of setExported for reading. Normalised values lie in 0..1, so the -1 for an
    // unknown title can't be confused with a real value.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk &&
            std::u16string(reinterpret_cast<const char16_t*>(info.title)) == title)
            return controller->getParamNormalized(info.id);
    }
    return -1.0;
}

// The result is read from the host's side, so the whole way is covered: click, history, parameter
// and edit controller.
TEST_F(TitleRow, UndoAndRedoButtonsReachTheHistory)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    // The click toggles, so the expected 1 after it holds only if the mute is off to begin with.
    ASSERT_EQ(exportedValue(controller, u"OMuteL"), 0.0);
    click(*window, 351, 175); // the low band's mute
    EXPECT_EQ(exportedValue(controller, u"OMuteL"), 1.0);
    // The high band's mute has its own exported parameter and must stay untouched by a click on
    // the low band's button.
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
    // The search ends at the first history object, even if that one has no "button-undo" child:
    // the result is then null and its subtree isn't searched further.
    if (dynamic_cast<qrv::CHistory*>(object) != nullptr)
        return dynamic_cast<qrv::CView*>(object->findChild(qrv::CString("button-undo")));
    // Depth first, in child order. A null result from one branch lets the search go on with the
    // next.
    for (int32_t i = 0; i < object->children().count(); ++i)
        if (qrv::CView* found = findHistoryUndo(object->children()[i])) return found;
    return nullptr;
}

// Base for drags and clicks that go the whole way from the mouse to the audio side. It moves the
// system's clock by hand, so the time between clicks doesn't depend on how fast the test runs.
class EditorRoad : public EditorHost
{
protected:
    /// Screen point of a spot of a view, given as fractions of its size.
    qrv::plat::Point at(qrv::CView* v, double fx, double fy, double dy = 0)
    {
        // The view's rectangle is in scaled pixels relative to the window. Dividing by the
        // window's scale gives the units of the frame. With r.x = 100, r.width = 40, fx = 0.5 and
        // a scale of 2 the offset is (100 + 20) / 2 = 60.
        const qrv::SViewAreaRect r = v->lastTotal();
        const double s = v->viewArea()->windowScale();
        const qrv::plat::Rect frame = mainWindow()->frame();
        // dy is added before the division, so it counts in the view's own pixels. At scale 2, a dy
        // of -24 moves the pointer by 12 units.
        return {frame.x + (r.x + r.width * fx) / s, frame.y + (r.y + r.height * fy + dy) / s};
    }
    /// A click well apart in time from the last one.
    void click(qrv::plat::Point p)
    {
        // The clock moves on by two seconds, given in nanoseconds, before the press. Two clicks at
        // the same spot would otherwise be close enough to count as a double click.
        system->setNowNanos(m_now += 2000000000);
        system->injectMouseMove(*mainWindow(), p);
        system->injectMouseButton(*mainWindow(), 1, true, p);
        pump();
        system->injectMouseButton(*mainWindow(), 1, false, p);
        pump();
    }

    // Nanoseconds on the injected clock. It starts at one second, and each gesture adds two before
    // it begins, so times never run backwards.
    int64_t m_now = 1000000000;
};

// One gesture is followed to three places: the audio side's value, the calls the host receives and
// the knob's own display. Undo then has to bring all three back.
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
    // The centre is stored as fractions of the knob's size, which is the form at() takes.
    const double cx = knob->getAttrDouble("center-x");
    const double cy = knob->getAttrDouble("center-y");

    const double before = audioValue(param, 0, 0);
    const double shownBefore = knob->value();
    // Drops the calls recorded while the editor was opening, so the list below holds this gesture
    // and nothing before it.
    handler.clear();
    system->setNowNanos(m_now += 2000000000);
    system->injectMouseMove(*mainWindow(), at(knob, cx, cy));
    system->injectMouseButton(*mainWindow(), 1, true, at(knob, cx, cy));
    pump();
    // Twelve steps of two pixels upwards end at -24, the same point at which the button is
    // released. The release therefore adds no movement of its own.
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
    // Three is the least a gesture can have: a begin, one value and an end. The assertion also
    // makes the access to the second last call valid.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, qrv::host::EHandlerCall::beginEdit);
    EXPECT_EQ(calls.back().kind, qrv::host::EHandlerCall::endEdit);
    const Vst::ParamID id = Vst::ParamID(calls.front().id);
    // i + 1 < size leaves out the last call, and starting at 1 leaves out the first. What lies
    // between must be values, so a second begin or end inside the drag would fail.
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].kind, qrv::host::EHandlerCall::performEdit) << i;
    // The id is taken from the first call and must be the same in the rest, which shows that the
    // drag touched one parameter only.
    for (const qrv::host::SHandlerCall& c : calls)
        EXPECT_EQ(Vst::ParamID(c.id), id);
    // The host's handler is called on the thread that runs the editor, here the test's own thread.
    // No call may come from another one.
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

// Each band knob is linked to the other band's knob of the same parameter: a drag with Ctrl moves
// both bands, a plain drag only its own.
TEST_F(EditorRoad, BandKnobsAreLinkedLowToHighAndCtrlDragsBoth)
{
    // Two parts: first the links are read from the knobs, then two drags on one knob show that a
    // link takes effect with Ctrl and stays idle without it.
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    auto knobs = knobsOf(editor()->uiRoot());
    for (const char* p : {"valve-pregain", "valve-fx", "dgtl-pregain", "dgtl-fx", "outgain"})
        for (int e : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << p << " " << e);
            const std::vector<qrv::CKnob*> linked = knobs.at({p, e})->linkedKnobs();
            ASSERT_EQ(linked.size(), 1u);
            // The linked knob is the other element of the same parameter: 1 - e turns 0 into 1 and
            // 1 into 0. Checking both directions shows that the link is mutual.
            EXPECT_EQ(linked[0], knobs.at({p, 1 - e}));
        }
    // The crossover frequency has a single element and so no partner in another band.
    EXPECT_TRUE(knobs.at({"xover-freq", 0})->linkedKnobs().empty());

    const char* const param = "plugin.modMain.modPelorix.valve-fx";
    qrv::CKnob* knob = knobs.at({"valve-fx", 0});
    const double cx = knob->getAttrDouble("center-x");
    const double cy = knob->getAttrDouble("center-y");
    // The modifier is passed with each event, from the first move to the release, so the knob sees
    // Ctrl held for the whole gesture. Eight steps of two pixels end at -16, where the button goes
    // up.
    auto drag = [&](bool ctrl)
    {
        system->setNowNanos(m_now += 2000000000);
        system->injectMouseMove(*mainWindow(), at(knob, cx, cy), false, ctrl);
        system->injectMouseButton(*mainWindow(), 1, true, at(knob, cx, cy), false, ctrl);
        pump();
        for (int dy = 1; dy <= 8; ++dy)
        {
            system->injectMouseMove(*mainWindow(), at(knob, cx, cy, -2.0 * dy), false, ctrl);
            pump(2);
        }
        system->injectMouseButton(*mainWindow(), 1, false, at(knob, cx, cy, -16), false, ctrl);
        pump();
    };
    // Both bands are read before the first drag. The high band's value is the reference for both
    // drags, since the plain one must leave it exactly as it is.
    const double low = audioValue(param, 0, 0), high = audioValue(param, 0, 1);
    drag(false);
    // The second drag starts from here and not from the first value, so the low band has to rise
    // again to pass.
    const double lowAfterPlain = audioValue(param, 0, 0);
    EXPECT_GT(lowAfterPlain, low);
    EXPECT_EQ(audioValue(param, 0, 1), high) << "a plain drag leaves the other band";
    drag(true);
    EXPECT_GT(audioValue(param, 0, 0), lowAfterPlain);
    EXPECT_GT(audioValue(param, 0, 1), high) << "Ctrl takes the other band along";
}

} // namespace

namespace
{

// Appends to out in tree order, like the knob collector. The listeners sit below the meters, so
// the search goes through the whole tree.
void collectListeners(qrv::CObject* object, std::vector<qrv::CLevelMeterListener*>& out)
{
    if (auto* l = dynamic_cast<qrv::CLevelMeterListener*>(object)) out.push_back(l);
    for (int32_t i = 0; i < object->children().count(); ++i)
        collectListeners(object->children()[i], out);
}

// Joins the description's meter settings with the objects they resolve to. Paths are compared by
// the object found and not by their text, so a relative path may be written in different ways.
TEST_F(EditorHost, MetersListenToTheProductsSlotsOverTheirRanges)
{
    ASSERT_NE(makeView(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    pump();
    qrv::CObject* root = editor()->uiRoot();
    std::vector<qrv::CLevelMeterListener*> listeners;
    collectListeners(root, listeners);
    // Four listeners: one for each of the three meter panels and one for the out/in readout.
    ASSERT_EQ(listeners.size(), 4u);
    // Searches the collected listeners by slot name. An unknown slot gives null, which the callers
    // check before they use it.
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
        // The path is looked up from the listener itself, so each listener needs its own object of
        // that name.
        EXPECT_NE(l->findObject(qrv::CString(".group-per-channel-values")), nullptr) << name;
    }

    struct SMeterFact
    {
        // The slot finds the listener, and its parent is the meter. The range is the object under
        // "ui" that the meter's own path must lead to.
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
        // The place of 0 dB as a fraction of the range, counted from its lower end. From -48 to 6
        // that is 48 / 54, about 0.89; from -36 to 36 it is 0.5, the middle; and from -54 to 6 it
        // is 0.9.
        EXPECT_DOUBLE_EQ(meter->zeroPosition(), -f.min / (f.max - f.min)) << f.slot;
        EXPECT_EQ(meter->getAttrBool("is-peak-shown"), f.peaks) << f.slot;

        auto* scale = dynamic_cast<qrv::CRuler*>(meter->findObject(meter->getAttrString("ruler-scale")));
        auto* channels =
            dynamic_cast<qrv::CRuler*>(meter->findObject(meter->getAttrString("ruler-channels")));
        ASSERT_NE(scale, nullptr) << f.slot;
        ASSERT_NE(channels, nullptr) << f.slot;
        // The ruler and the meter must share one range object. With two equal copies, a change of
        // the range would move one and leave the other.
        EXPECT_EQ(scale->range.find(), dynamic_cast<qrv::CMinMax*>(range)) << f.slot;
        EXPECT_EQ(scale->ruledView.find(), meter) << f.slot;
        EXPECT_EQ(channels->ruledView.find(), meter) << f.slot;
        EXPECT_NE(channels->labelArea.find(), nullptr) << f.slot;
        EXPECT_NE(scale->labelArea.find(), nullptr) << f.slot;
        // The lamp count is the same for the three meters, although their ranges in dB differ.
        EXPECT_EQ(meter->lampCount(), 25) << f.slot;
    }

    // Under the pointer, a meter and its value ruler show their hints.
    qrv::plat::HeadlessWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    qrv::CObject* status = root->findObject(qrv::CString("ui.main-window.window-status"));
    ASSERT_NE(status, nullptr);
    auto* outMeter = dynamic_cast<qrv::CView*>(listenerOf("plugin.modMain.modMeterOut")->parent());
    ASSERT_NE(outMeter, nullptr);
    // Moves the pointer to the middle of the object's area and returns the status line's text. An
    // object that is no view, or has no area yet, gives "<no view>" instead of a crash.
    const auto hintAt = [&](qrv::CObject* object)
    {
        auto* v = dynamic_cast<qrv::CView*>(object);
        if (v == nullptr || v->viewArea() == nullptr) return std::string("<no view>");
        const qrv::SViewAreaRect r = v->viewArea()->totalRect();
        const qrv::plat::Rect frame = window->frame();
        // The area is added to the frame's origin without dividing by a scale, which fits because
        // this test leaves the editor at scale 1.
        system->injectMouseMove(*window,
                                {frame.x + int(r.x + r.width / 2), frame.y + int(r.y + r.height / 2)});
        pump();
        return qrv::qrvStringToUtf8(status->getAttrString("title"));
    };
    EXPECT_EQ(hintAt(outMeter), "Output level, dB.");
    EXPECT_EQ(hintAt(outMeter->findObject(outMeter->getAttrString("ruler-scale"))),
              "Output level scale, dB.");

    // Flat and density mode follow the shared settings on every meter (and go back: they are stored).
    for (const auto& [path, attr] :
         {std::pair{"ui.global-data.ui-flat-meters", "ui-flat-meters"},
          std::pair{"ui.local-data.is-meter-density-mode", "is-meter-density-mode"}})
    {
        qrv::CObject* setting = root->findObject(qrv::CString(path));
        ASSERT_NE(setting, nullptr) << path;
        // On first, then off: the second pass shows that the meters follow in both directions.
        for (const char* value : {"true", "false"})
        {
            // Null means that the setting took the text. The value is written to the shared
            // setting and not to the meters, which have to pick it up on their own.
            ASSERT_EQ(setting->setAttributeText(qrv::CString(attr), qrv::CString(value), true), nullptr);
            pump();
            for (const SMeterFact& f : meters)
            {
                auto* meter = dynamic_cast<qrv::CLevelMeter*>(listenerOf(f.slot)->parent());
                const bool on = std::string(value) == "true";
                // The two settings have a getter each on the meter, and the attribute's name
                // decides which one is asked.
                EXPECT_EQ(std::string(attr) == "ui-flat-meters" ? meter->isFlat() : meter->isDensityMode(),
                          on)
                    << f.slot << " " << attr << " " << value;
            }
        }
    }

    // The out/in readout: a hidden view base whose summary the caption beside it shows.
    qrv::CLevelMeterListener* diff = listenerOf("plugin.modMain.modMeterIODiff");
    ASSERT_NE(diff, nullptr);
    auto* base = dynamic_cast<qrv::CLevelMeterBase*>(diff->parent());
    ASSERT_NE(base, nullptr);
    // The cast has to fail: the readout uses the base class alone, which gathers the values and
    // draws no lamps.
    EXPECT_EQ(dynamic_cast<qrv::CLevelMeter*>(base), nullptr);
    EXPECT_TRUE(base->getAttrBool("is-hidden"));
    // The caption is found through a relative path from the hidden view, the same way the
    // description links the two.
    qrv::CObject* caption = base->findObject(qrv::CString("^value"));
    ASSERT_NE(caption, nullptr);
    // The summary is set by hand, so the link to the caption is tested without audio. The caption
    // is read straight afterwards, without pumping, so it has to follow at once.
    ASSERT_EQ(base->setAttributeText(qrv::CString("sum-value"), qrv::CString("-3.5"), true), nullptr);
    EXPECT_EQ(qrv::qrvStringToUtf8(caption->getAttrString("title")), "-3.5");
}

} // namespace

namespace
{

/// The settings and help windows, opened from the title row's buttons.
class ChildWindows : public TitleRow
{
protected:
    static constexpr const char* kSettings = "ui.main-window.background.title.settings";
    static constexpr const char* kHelp = "ui.main-window.background.title.help";

    // The base fixture is set up first, then the editor is opened. A failed assertion here makes
    // the test framework skip the test body, so the tests may rely on an open main window.
    void SetUp() override
    {
        TitleRow::SetUp();
        ASSERT_NE(makeView(), nullptr);
        ASSERT_EQ(attach(), kResultOk);
        pump();
        ASSERT_NE(mainWindow(), nullptr);
    }
    /// The root view of the window that the button at path opened, or null.
    qrv::CView* windowOf(const char* opener)
    {
        // A window's root view is a child of the button that opened it, marked with
        // "is-root-view". A missing opener or a closed window gives null, which the tests also use
        // to see that a window has gone.
        qrv::CObject* o = editor()->uiRoot()->findObject(qrv::CString(opener));
        for (int32_t i = 0; o != nullptr && i < o->children().count(); ++i)
            if (auto* v = dynamic_cast<qrv::CView*>(o->children()[i]);
                v != nullptr && v->getAttrBoolC("is-root-view"))
                return v;
        return nullptr;
    }
    qrv::plat::HeadlessWindow* nativeOf(qrv::CView* root)
    {
        // The null check at each step lets a caller pass the result of windowOf straight in. A
        // root without a renderer gives null as well.
        qrv::CWindowRenderer* r = root != nullptr ? root->getWindowRenderer() : nullptr;
        return r != nullptr ? dynamic_cast<qrv::plat::HeadlessWindow*>(r->nativeWindow()) : nullptr;
    }
    /// Opens the window of a title-row button (x in the main window) and returns its root view.
    qrv::CView* open(int x, const char* opener)
    {
        // Expects the main window to be the only one, because it waits for exactly two. With
        // another window open, the count would already fit or never get there.
        click(*mainWindow(), x, 21);
        if (!waitForWindows(2))
        {
            // A function that returns a value can't use a fatal assertion, so the failure is
            // recorded with the log and null is returned for the caller to check.
            ADD_FAILURE() << "no window; log:\n" << joined(logLines->take());
            return nullptr;
        }
        pump(6);
        return windowOf(opener);
    }
    // Attributes give their truth value as text, and both spellings occur, so the tests compare
    // the result of this and not the text.
    static bool isOn(const std::string& text) { return text == "true" || text == "1"; }
    std::string full(qrv::CView* root, const char* path)
    {
        // Window names are made when a window opens, so paths inside one are built from the root's
        // full name and not written out.
        return qrv::qrvStringToUtf8(root->getFullName()) + "." + path;
    }
    /// Pixels a window left black: its framebuffer starts black, so a painted window has few.
    static size_t blackPixels(qrv::plat::HeadlessWindow* native)
    {
        // Counts pixels whose first three bytes are zero. The callers allow a fiftieth of the
        // window, which leaves room for dark lines and text.
        const std::vector<uint8_t>& bytes = native->framebuffer().framebuffer();
        size_t black = 0;
        for (size_t i = 0; i + 3 < bytes.size(); i += 4)
            black += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0;
        return black;
    }
    /// Views below root that take input where neither they nor a view around them, up to boundary
    /// (root unless given), explain themselves in the status line; controls counts the views looked at.
    static std::vector<std::string> unhinted(qrv::CView* root, int& controls,
                                             const qrv::CView* boundary = nullptr)
    {
        // The boundary is where the upward search for a hint stops. A nearer one than root makes
        // the test stricter, as a hint on the boundary itself doesn't count.
        if (boundary == nullptr) boundary = root;
        std::vector<std::string> out;
        // An explicit stack replaces recursion. Children are pushed for each object, also for
        // those that aren't views, so controls below them are reached.
        std::vector<qrv::CObject*> pending{root};
        controls = 0;
        while (!pending.empty())
        {
            qrv::CObject* o = pending.back();
            pending.pop_back();
            for (int32_t i = 0; i < o->children().count(); ++i)
                pending.push_back(o->children()[i]);
            auto* v = dynamic_cast<qrv::CView*>(o);
            // Two kinds of view count as controls: those marked as intercepting input, and
            // buttons, whatever their mark says. The boundary itself is left out.
            if (v == nullptr || v == boundary ||
                !(v->getAttrBoolC("is-intercepting") || dynamic_cast<qrv::CButton*>(v) != nullptr))
                continue;
            ++controls;
            bool hinted = false;
            // Climbs from the control through the views around it until a hint is found or the
            // boundary is reached. One hint on a panel can thus serve the controls inside it.
            for (qrv::CView* p = v; p != nullptr && p != boundary && !hinted; p = p->parentView())
                hinted = !p->getAttrStringC("hint").isEmpty();
            if (!hinted) out.push_back(qrv::qrvStringToUtf8(v->getFullName()));
        }
        return out;
    }
};

// Goes through the life of each window: opening, the first paint, the hints, a picture and closing
// by the same button. The log is judged once at the end for both windows.
TEST_F(ChildWindows, SettingsAndHelpOpenPaintAndCloseWithACleanLog)
{
    const struct
    {
        // The horizontal position of the title-row button. The opener's path is needed as well,
        // because the window is found as a child of the button.
        int x;
        const char* opener;
        const char* title;
        const char* shot;
    } windows[] = {{769, kSettings, "Settings", "editor-settings-s1.png"},
                   {797, kHelp, "Help", "editor-help-s1.png"}};
    auto* palette =
        dynamic_cast<qrv::CDynamicPalette*>(editor()->uiRoot()->findObject(qrv::CString("ui.palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->storeScheme(), nullptr);
    pump();
    for (const auto& w : windows)
    {
        SCOPED_TRACE(w.opener);
        qrv::CView* root = open(w.x, w.opener);
        ASSERT_NE(root, nullptr);
        qrv::plat::HeadlessWindow* native = nativeOf(root);
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(native->params().title, w.title);
        // The limit is again a fiftieth of the pixels: size counts bytes, so it is divided by 4
        // first.
        EXPECT_GT(native->paintCount(), 0);
        // Painted all over: the framebuffer starts black.
        EXPECT_LT(blackPixels(native), native->framebuffer().framebuffer().size() / 4 / 50);
        // Every control explains itself in the status line: it or a view around it has a hint.
        int controls = 0;
        const std::vector<std::string> missing = unhinted(root, controls);
        EXPECT_EQ(missing, std::vector<std::string>{});
        // An empty list of missing hints would also come from a window without controls. The lower
        // limit makes sure that something was looked at.
        EXPECT_GT(controls, 5);
        const std::string path = std::string(QRV_SHOTS_DIR) + "/" + w.shot;
        EXPECT_TRUE(qrvtest::writeSurfacePng(native->framebuffer(), path)) << path;
        // The same button closes it.
        click(*mainWindow(), w.x, 21);
        EXPECT_TRUE(waitForWindows(1));
        // The window count alone could fit for another reason. That the button has no window child
        // left shows that this one was closed.
        EXPECT_EQ(windowOf(w.opener), nullptr);
    }
    // The scale drop-down's list, from inside the settings window.
    qrv::CView* settings = open(769, kSettings);
    ASSERT_NE(settings, nullptr);
    const std::string scaleButton = full(settings, "background.display.ui-scale-selector2.button");
    qrv::CObject* button = editor()->uiRoot()->findObject(qrv::CString(scaleButton.c_str()));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(attr(scaleButton.c_str(), "title"), "100%");
    // The event is raised on the button directly, because the drop-down sits in the settings
    // window and its position isn't needed here.
    ASSERT_EQ(button->runEvent(qrv::CString("mouse-press")), nullptr);
    // Three windows: the main window, the settings and the list.
    ASSERT_TRUE(waitForWindows(3));
    const std::string source = popupSource(scaleButton.c_str());
    // The list must read from the titles object next to the button. The full name contains the
    // window's own name, so it is put together at run time.
    EXPECT_EQ(source, full(settings, "background.display.ui-scale-selector2.ui-scale-titles"));
    ASSERT_EQ(button->runEvent(qrv::CString("mouse-press")), nullptr);
    EXPECT_TRUE(waitForWindows(2));

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

// Works through the settings window by mouse and reads the result from the shared settings under
// "ui". Each group of controls is put back at its end, as the settings are shared with the whole
// editor.
TEST_F(ChildWindows, SettingsControlsWriteTheSharedSettings)
{
    qrv::CView* settings = open(769, kSettings);
    ASSERT_NE(settings, nullptr);
    qrv::plat::HeadlessWindow* native = nativeOf(settings);
    ASSERT_NE(native, nullptr);

    // Each switch inverts its setting and shows it; a second click restores it.
    const struct
    {
        const char* button;
        // The setting's object path and, separately, the attribute on it that holds the value. The
        // two have the same last name but are looked up one after the other.
        const char* setting;
        const char* attribute;
    } switches[] = {
        {"switches.shadows", "ui.global-data.ui-shadows", "ui-shadows"},
        {"switches.knob-labels", "ui.global-data.show-knob-labels", "show-knob-labels"},
        {"switches.meter-density", "ui.local-data.is-meter-density-mode", "is-meter-density-mode"},
        {"switches.window-positions", "ui.global-data.winpos-store", "winpos-store"},
        {"processing.force-auto-oversampling", "ui.local-data.force-auto-oversampling",
         "force-auto-oversampling"},
    };
    for (const auto& s : switches)
    {
        SCOPED_TRACE(s.button);
        const std::string path = full(settings, (std::string("background.") + s.button).c_str());
        auto* view = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString(path.c_str())));
        ASSERT_NE(view, nullptr);
        const qrv::SViewAreaRect& r = view->viewArea()->totalRect();
        // The state is read and not assumed, so the test holds whichever way the setting stood.
        // The button has to agree with it before the first click.
        const bool before = isOn(attr(s.setting, s.attribute));
        EXPECT_EQ(isOn(attr(path.c_str(), "is-active")), before);
        // The middle of the button, relative to the settings window. The click helper adds the
        // window's position on the screen.
        click(*native, int(r.x + r.width / 2), int(r.y + r.height / 2));
        EXPECT_EQ(isOn(attr(s.setting, s.attribute)), !before);
        EXPECT_EQ(isOn(attr(path.c_str(), "is-active")), !before);
        click(*native, int(r.x + r.width / 2), int(r.y + r.height / 2));
        EXPECT_EQ(isOn(attr(s.setting, s.attribute)), before) << "restored";
    }

    // The status line shows the hint of the control under the pointer.
    {
        // The settings window has a status line of its own, so the hint is read from that window
        // and not from the main one.
        auto* view = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(
            qrv::CString(full(settings, "background.switches.shadows").c_str())));
        ASSERT_NE(view, nullptr);
        const qrv::SViewAreaRect& r = view->viewArea()->totalRect();
        const qrv::plat::Rect f = native->frame();
        system->injectMouseMove(*native, {f.x + int(r.x + r.width / 2), f.y + int(r.y + r.height / 2)});
        pump(4);
        EXPECT_EQ(attr(full(settings, "window-status").c_str(), "title"),
                  "Draws shadows under buttons and panels.");
    }

    // Selectors: a click on a button stores its value (the oversampling buttons are offset by one).
    const struct
    {
        const char* button;
        const char* setting;
        const char* attribute;
        const char* value;
        // The button that brings back the value from before, given by its name because a selector
        // has no off state.
        const char* restore;
    } choices[] = {
        {"display.selector-fps.button4", "ui.global-data.frames-per-second", "frames-per-second", "60",
         "display.selector-fps.button2"},
        {"processing.selector-phase.button1", "ui.local-data.lp-oversampling-enable",
         "lp-oversampling-enable", "1", "processing.selector-phase.button0"},
        {"processing.selector-oversampling.button3", "ui.group-data.oversampling-level", "oversampling-level",
         "2", "processing.selector-oversampling.button2"},
    };
    for (const auto& c : choices)
    {
        SCOPED_TRACE(c.button);
        // Two clicks for each row: the tested button, then the one that restores. Both must show
        // as active after their click.
        for (const char* button : {c.button, c.restore})
        {
            const std::string path = full(settings, (std::string("background.") + button).c_str());
            auto* view =
                dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString(path.c_str())));
            ASSERT_NE(view, nullptr) << path;
            const qrv::SViewAreaRect& r = view->viewArea()->totalRect();
            click(*native, int(r.x + r.width / 2), int(r.y + r.height / 2));
            EXPECT_TRUE(isOn(attr(path.c_str(), "is-active")));
            // Compares pointers, which is enough here because the loop variable holds a copy of
            // the very pointer in c. The value behind the restoring button is checked further
            // down.
            if (button == c.button)
            {
                EXPECT_EQ(attr(c.setting, c.attribute), c.value);
            }
        }
    }
    // The selectors are exclusive: after the restoring click the button tested first must have
    // gone dark.
    for (const auto& c : choices)
    {
        const std::string path = full(settings, (std::string("background.") + c.button).c_str());
        EXPECT_FALSE(isOn(attr(path.c_str(), "is-active"))) << c.button;
    }
    EXPECT_EQ(attr("ui.global-data.frames-per-second", "frames-per-second"), "40");
    EXPECT_EQ(attr("ui.local-data.lp-oversampling-enable", "lp-oversampling-enable"), "0");
    // Shows the offset in the button names: button3 stored 2 and button2 stores 1.
    EXPECT_EQ(attr("ui.group-data.oversampling-level", "oversampling-level"), "1");

    // A row of the scale list stores the scale and shows it on the drop-down button.
    const std::string scaleButton = full(settings, "background.display.ui-scale-selector2.button");
    qrv::CObject* button = editor()->uiRoot()->findObject(qrv::CString(scaleButton.c_str()));
    ASSERT_NE(button, nullptr);
    // The text has the form title;value: the first part goes to the button, the second into the
    // setting. The row for 100% comes last, so the scale ends as it started.
    for (const auto& [index, text, stored, title] :
         {std::tuple{4, "125%;1.25", 1.25, "125%"}, std::tuple{2, "100%;1.0", 1.0, "100%"}})
    {
        qrv::CAttrMap result;
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "index"), qrv::CAttrValue::ofInt(index));
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "text"), qrv::CAttrValue::ofString(qrv::CString(text)));
        EXPECT_EQ(button->runEvent(qrv::CString("popup-result"), result), nullptr);
        pump();
        // Compared as a number, since the text form of the stored value may differ from the one in
        // the list, as with "1.0" and "1".
        EXPECT_DOUBLE_EQ(std::stod(attr("ui.local-data.ui-scale", "ui-scale")), stored);
        EXPECT_EQ(attr(scaleButton.c_str(), "title"), title);
    }
}

// Three things in one window: the log's headings against the entries they come from, the addresses
// the buttons ask for and the date of the last check.
TEST_F(ChildWindows, HelpShowsTheChangeLogAndOpensTheMakersPages)
{
    // Never checked: the date line stays empty until the first check.
    qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("last-check-date"), qrv::CString(),
                             nullptr);
    qrv::CView* help = open(797, kHelp);
    ASSERT_NE(help, nullptr);
    qrv::plat::HeadlessWindow* native = nativeOf(help);
    ASSERT_NE(native, nullptr);

    // The change log: one heading per "whatsnew" entry of the shared tree, newest first.
    auto* log = dynamic_cast<qrv::CTextView*>(
        editor()->uiRoot()->findObject(qrv::CString(full(help, "background.whatsnew-panel.log").c_str())));
    ASSERT_NE(log, nullptr);
    std::vector<std::string> headings;
    // The source items are the texts before layout, so the headings still carry their markup and
    // can be recognised by their beginning.
    for (const qrv::CString* item : log->sourceItems)
        if (qrv::qrvStringToUtf8(*item).rfind("[B]Version ", 0) == 0)
            headings.push_back(qrv::qrvStringToUtf8(*item));
    std::vector<std::string> entries;
    // The expected headings are built from the shared tree itself, in its order. A new entry there
    // needs no change in this test.
    for (qrv::CObject* entry : qrv::qrvSharedObject->children())
        if (qrv::qrvStringToUtf8(entry->getName()).rfind("whatsnew", 0) == 0)
            entries.push_back("[B]Version " + qrv::qrvStringToUtf8(entry->getAttrStringC("version")) + ", " +
                              qrv::qrvStringToUtf8(entry->getAttrStringC("date")) + "[/B]");
    // Two empty lists would be equal. At least two entries are needed for the comparison to say
    // something about their order.
    EXPECT_GT(entries.size(), 1u);
    EXPECT_EQ(headings, entries);

    // Buttons ask the window system for the maker's pages; the version check also shows the day.
    const std::string date = full(help, "background.update.last-check-date");
    EXPECT_EQ(attr(date.c_str(), "title"), "");
    const struct
    {
        const char* button;
        const char* url;
    } pages[] = {
        {"update.check", "https://www.qorvant.example/pelorix/version-check/?version=2.7"},
        {"links.vendor", "https://www.qorvant.example/"},
        {"links.product", "https://www.qorvant.example/pelorix/"},
        {"links.support", "https://support.qorvant.example/pelorix/"},
        {"links.survey", "https://www.qorvant.example/pelorix/survey/"},
    };
    for (const auto& p : pages)
    {
        SCOPED_TRACE(p.button);
        const std::string path = full(help, (std::string("background.") + p.button).c_str());
        auto* view = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString(path.c_str())));
        ASSERT_NE(view, nullptr);
        const qrv::SViewAreaRect& r = view->viewArea()->totalRect();
        // Cleared before each click, so the comparison with a list of one address also fails if a
        // button asks twice.
        system->urls.clear();
        click(*native, int(r.x + r.width / 2), int(r.y + r.height / 2));
        EXPECT_EQ(system->urls, std::vector<std::string>{p.url});
    }
    const std::string shown = attr(date.c_str(), "title");
    // The text comes from a template with a place for the date. It has to begin with the fixed
    // part, and the placeholder itself must be gone.
    EXPECT_EQ(shown.rfind("(last checked on ", 0), 0u) << shown;
    EXPECT_EQ(shown.find("%date%"), std::string::npos) << shown;
    // The click on the check button stored a date. It is cleared again, so that a later run finds
    // the state in which nothing was checked.
    qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("last-check-date"), qrv::CString(),
                             nullptr);
}

} // namespace

namespace
{

/// Every view below object (not object itself) that is a window's root: popups and helper windows.
void collectWindowRoots(qrv::CObject* object, std::vector<qrv::CView*>& roots)
{
    // The search goes on below a root that was found, because a window opened from inside another
    // one is its descendant.
    for (int32_t i = 0; i < object->children().count(); ++i)
    {
        qrv::CObject* child = object->children()[i];
        if (auto* v = dynamic_cast<qrv::CView*>(child); v != nullptr && v->getAttrBoolC("is-root-view"))
            roots.push_back(v);
        collectWindowRoots(child, roots);
    }
}

/// The first text view below object whose parent is named parentName, depth first.
qrv::CTextView* findReadout(qrv::CObject* object, const char* parentName)
{
    for (int32_t i = 0; i < object->children().count(); ++i)
    {
        qrv::CObject* child = object->children()[i];
        // The name belongs to object, the parent of the view under test, since many readouts have
        // the same name and are told apart by their container.
        if (auto* t = dynamic_cast<qrv::CTextView*>(child);
            t != nullptr && qrv::qrvStringToUtf8(object->getName()) == parentName)
            return t;
        if (qrv::CTextView* found = findReadout(child, parentName)) return found;
    }
    return nullptr;
}

/// The popups and helper windows of the main window that the settings and help test does not reach:
/// the history's list, the edit box of a knob readout and of the preset name with the on-screen
/// keyboard it brings, and the error window. Each opens, paints and closes; the log stays clean.
TEST_F(ChildWindows, EveryOtherPopupOfTheMainWindowOpensPaintsAndClosesWithACleanLog)
{
    auto* main = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString("ui.main-window")));
    ASSERT_NE(main, nullptr);
    // The history lists nothing until something changed.
    click(*mainWindow(), 351, 175); // the low band's mute
    qrv::CView* undo = findHistoryUndo(main);
    ASSERT_NE(undo, nullptr);
    // The list's button is a sibling of the undo button, so it is reached through the common
    // parent.
    qrv::CObject* historySelect = undo->parent()->findChild(qrv::CString("button-select"));
    ASSERT_NE(historySelect, nullptr);
    qrv::CTextView* knobReadout = findReadout(main, "knob-base");
    qrv::CTextView* presetName = findReadout(main, "preset-name");
    ASSERT_NE(knobReadout, nullptr);
    ASSERT_NE(presetName, nullptr);
    qrv::CObject* keyboardSetting =
        editor()->uiRoot()->findObject(qrv::CString("ui.global-data.show-virtual-keyboard"));
    ASSERT_NE(keyboardSetting, nullptr);
    // The on-screen keyboard depends on a shared setting. It is switched on for this test, so that
    // an edit box brings a window, and off again at the end.
    ASSERT_EQ(
        keyboardSetting->setAttributeText(qrv::CString("show-virtual-keyboard"), qrv::CString("true"), true),
        nullptr);
    pump();

    // The three ways in which a window comes up here: a press event, a request for an edit box and
    // a direct call for the error window.
    enum class How
    {
        Press,
        Editbox,
        Error
    };
    const struct
    {
        const char* what;
        How how;
        qrv::CObject* target;
        // A part of the name and not the whole, because the end of it is made up when the window
        // opens.
        const char* window; // in the opened window's full name
    } rows[] = {
        {"history list", How::Press, historySelect, ".history.button-select.popup-"},
        {"knob readout's edit box and keyboard", How::Editbox, knobReadout, ".temp-editbox.readout.popup-"},
        {"preset name's edit box and keyboard", How::Editbox, presetName, ".temp-editbox.readout.popup-"},
        {"error window", How::Error, main, "ui.main-window.popup-"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        switch (row.how)
        {
        case How::Press:
            if (qrv::CError* error = row.target->runEvent(qrv::CString("mouse-press")))
            {
                // The event returned an error that the caller has to dispose of. It is logged
                // first, so that the failure message, which prints the log, contains it.
                qrv::qrvLogAndFreeError(error);
                FAIL() << joined(logLines->take());
            }
            break;
        case How::Editbox:
            // The cast is static because the table's pointers are of the base class. The rows
            // marked Editbox hold text views, and both were checked for null above.
            ASSERT_EQ(static_cast<qrv::CTextView*>(row.target)->requestEditbox(0, false), nullptr);
            break;
        case How::Error:
            static_cast<qrv::CView*>(row.target)
                ->openErrorPopup(qrv::CString("The value was refused."), qrv::CString("Error"), true);
            break;
        }
        pump();
        // In the edit box rows the second window is the keyboard: the box itself is a child of the
        // readout inside the main window.
        ASSERT_TRUE(waitForWindows(2)) << joined(logLines->take());
        pump(6);
        if (row.how == How::Editbox)
        {
            EXPECT_NE(row.target->findChild(qrv::CString("temp-editbox")), nullptr);
        }
        if (row.how == How::Press)
        {
            const std::string opener = qrv::qrvStringToUtf8(row.target->getFullName());
            EXPECT_EQ(popupSource(opener.c_str()),
                      qrv::qrvStringToUtf8(undo->parent()->getFullName()) + ".history-list");
        }
        std::vector<qrv::CView*> roots;
        collectWindowRoots(main, roots);
        // One window below the main view and no more, so that roots[0] further down is the one
        // this row has opened.
        ASSERT_EQ(roots.size(), 1u);
        for (qrv::CView* root : roots)
        {
            qrv::plat::HeadlessWindow* native = nativeOf(root);
            ASSERT_NE(native, nullptr);
            EXPECT_GT(native->paintCount(), 0);
            const std::string name = qrv::qrvStringToUtf8(root->getFullName());
            EXPECT_NE(name.find(row.window), std::string::npos) << name;
        }
        if (row.how == How::Error)
        {
            EXPECT_EQ(nativeOf(roots[0])->params().title, "Error"); // the opener's title wins
            EXPECT_EQ(attr(full(roots[0], "background.message").c_str(), "title"), "The value was refused.");
        }
        if (row.how == How::Editbox)
        {
            // The edit box is closed before its keyboard window, so the window isn't closed under
            // a box that is still being edited.
            ASSERT_EQ(static_cast<qrv::CTextView*>(row.target)->closeEditbox(), nullptr);
        }
        for (qrv::CView* root : roots)
            ASSERT_EQ(root->runEvent(qrv::CString("close-window")), nullptr);
        EXPECT_TRUE(waitForWindows(1));
        pump();
    }
    // The setting is shared, and later tests expect edit boxes that bring no window.
    ASSERT_EQ(
        keyboardSetting->setAttributeText(qrv::CString("show-virtual-keyboard"), qrv::CString("false"), true),
        nullptr);

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

/// The routing window, opened from the title row's "I/O" button.
class RoutingWindow : public ChildWindows
{
protected:
    // The opener's path serves to find the window, the position below it to click the button.
    static constexpr const char* kRouting = "ui.main-window.background.title.routing";
    static constexpr int kRoutingX = 249;

    // The window is opened for each test, so the tests start with two windows. A list opened from
    // inside makes it three.
    void SetUp() override
    {
        ChildWindows::SetUp();
        root = open(kRoutingX, kRouting);
        ASSERT_NE(root, nullptr);
    }
    qrv::CObject* find(const std::string& path)
    {
        // Takes a full path from the root object and gives null when nothing is there. Callers
        // that need the object check it.
        return editor()->uiRoot()->findObject(qrv::CString(path.c_str()));
    }
    /// An object of the window below its background.
    qrv::CObject* part(const std::string& path) { return find(full(root, ("background." + path).c_str())); }
    std::string partAttr(const std::string& path, const char* name)
    {
        qrv::CObject* o = part(path);
        return o == nullptr ? "<none>" : qrv::qrvStringToUtf8(o->getAttrStringC(name));
    }
    double audioValue(const char* param, uint32_t element)
    {
        // Hides the three-argument version for this fixture and calls it with 0 in the middle,
        // because the routing tests vary the element alone.
        return EditorHost::audioValue(param, 0, element);
    }
    /// A press and release of a mouse button (1 left, 3 right) in the middle of a view of the window.
    void press(qrv::CObject* object, int button)
    {
        auto* v = dynamic_cast<qrv::CView*>(object);
        ASSERT_NE(v, nullptr);
        qrv::plat::HeadlessWindow* w = nativeOf(root);
        ASSERT_NE(w, nullptr);
        // The rectangle is in scaled pixels, so it is divided by the scale before the window's
        // origin is added. At scale 2 a middle at pixel 120 becomes 60.
        const qrv::SViewAreaRect r = v->lastTotal();
        const double s = v->viewArea()->windowScale();
        const qrv::plat::Point p{w->frame().x + (r.x + r.width / 2) / s,
                                 w->frame().y + (r.y + r.height / 2) / s};
        // Two seconds pass on the injected clock before the press, so two presses in a row on one
        // button stay single clicks.
        system->setNowNanos(m_now += 2000000000);
        system->injectMouseMove(*w, p);
        system->injectMouseButton(*w, button, true, p);
        system->injectMouseButton(*w, button, false, p);
        pump(6);
    }
    /// What a popup list sends back to its opener when its row index is picked.
    qrv::CError* pick(qrv::CObject* opener, int index)
    {
        // Only the message is imitated and no list is opened. The result is returned, so the
        // caller can require null for success.
        qrv::CAttrMap result;
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "list-id"), qrv::CAttrValue::ofInt(0));
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(result, "index"), qrv::CAttrValue::ofInt(index));
        return opener->runEvent(qrv::CString("popup-result"), result);
    }
    /// The user typed text into a readout and finished.
    void type(qrv::CObject* object, const char* text)
    {
        auto* readout = dynamic_cast<qrv::CTextView*>(object);
        ASSERT_NE(readout, nullptr);
        ASSERT_NE(readout->textWrapper, nullptr);
        // An empty readout has no paragraph at all. One is added, since the next line writes to
        // paragraph 0.
        if (readout->textWrapper->paragraphCount() == 0) readout->textWrapper->addParagraph(qrv::CString());
        readout->textWrapper->setParagraphText(0, qrv::CString(text));
        // Writing the text alone doesn't tell anybody. This call is what passes it on to the
        // parameter or name behind the readout.
        ASSERT_EQ(readout->onTextChanged(), nullptr);
        pump(8);
    }
    void expectCleanLogAfterClose()
    {
        // Ends the editor, so it has to be the last step of a test. After it, root and the other
        // pointers into the tree must not be used.
        view->removed();
        const std::vector<std::string> lines = logLines->take();
        EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
    }

    // Set by SetUp and not reset when the window closes, so it is valid for as long as the routing
    // window is open.
    qrv::CView* root = nullptr;
    int64_t m_now = 1000000000;
};

TEST_F(RoutingWindow, OpensPaintsAndClosesWithACleanLog)
{
    qrv::plat::HeadlessWindow* native = nativeOf(root);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->params().title, "Routing");
    EXPECT_GT(native->paintCount(), 0);
    EXPECT_LT(blackPixels(native), native->framebuffer().framebuffer().size() / 4 / 50);
    const std::string shot = std::string(QRV_SHOTS_DIR) + "/editor-routing-s1.png";
    EXPECT_TRUE(qrvtest::writeSurfacePng(native->framebuffer(), shot)) << shot;

    // Each row has one item per internal channel or name, showing what the parameters hold. The
    // second internal channel is routed from the second input: with one input it shows an error.
    auto* client = dynamic_cast<qrv::CAudioInterfaceClient*>(find("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    // The number of inputs comes from the instance, so the expectations for the second channel and
    // for the list of names are derived from it.
    const uint32_t inputs = client->inChannelCount();
    ASSERT_GE(inputs, 1u);
    // With two inputs the second channel shows "R". With one, its source doesn't exist, so "?" is
    // expected together with the error state below.
    const std::string second = inputs >= 2 ? "R" : "?";
    auto* secondButton = dynamic_cast<qrv::CViewBaseState*>(part("routing.in-routing.object1.button"));
    ASSERT_NE(secondButton, nullptr);
    EXPECT_EQ(secondButton->isStateActive(qrv::CString("error")), inputs < 2);
    auto* firstButton = dynamic_cast<qrv::CViewBaseState*>(part("routing.in-routing.object0.button"));
    ASSERT_NE(firstButton, nullptr);
    EXPECT_FALSE(firstButton->isStateActive(qrv::CString("error")));
    // The rows read different objects: the item carries the channel's number and the title of its
    // value, while the names sit in a label and a readout inside the item's button.
    const struct
    {
        const char* item;
        const char* attr;
        const char* expected;
    } rows[] = {
        {"routing.in-routing.object0", "object-title", "1"},
        {"routing.in-routing.object7", "object-title", "8"},
        {"routing.in-routing.object0", "object-value-title", "L"},
        {"routing.in-routing.object1", "object-value-title", second.c_str()},
        {"routing.in-routing.object2", "object-value-title", "---"},
        {"routing.grouping.object2", "object-value-title", "2"},
        {"routing.ms-pairs.object0", "object-value-title", "---"},
        {"names.inputs.object0.button.label", "title", "In 1"},
        {"names.inputs.object0.button.name.readout", "title", "L"},
        {"names.groups.object7.button.label", "title", "Group 8"},
        {"names.groups.object7.button.name.readout", "title", "8"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(partAttr(row.item, row.attr), row.expected) << row.item;
    // Eight internal channels have the indices 0 to 7, so nothing may exist at 8.
    EXPECT_EQ(part("routing.in-routing.object8"), nullptr);
    // The last name has the index inputs - 1 and the next one must be missing. With two inputs,
    // object1 exists and object2 doesn't.
    EXPECT_NE(part("names.inputs.object" + std::to_string(inputs - 1)), nullptr) << "one name per host input";
    EXPECT_EQ(part("names.inputs.object" + std::to_string(inputs)), nullptr);

    // Every control explains itself in the status line.
    int controls = 0;
    const std::vector<std::string> missing = unhinted(root, controls);
    EXPECT_EQ(missing, std::vector<std::string>{});
    // The routing window has many buttons, so the limit is higher than for the other windows. It
    // also guards against a search that saw nothing.
    EXPECT_GT(controls, 30);

    // A routing button and the preset button each toggle a list of their values.
    const struct
    {
        const char* opener;
        const char* source; // the end of the list's full name
    } lists[] = {{"routing.in-routing.object0.button", "routing.in-routing.dynlist-value-list"},
                 {"routing.ms-pairs.object3.button", "routing.ms-pairs.dynlist-value-list"},
                 {"presets.choose", "presets.preset-list"}};
    for (const auto& l : lists)
    {
        SCOPED_TRACE(l.opener);
        qrv::CObject* opener = part(l.opener);
        ASSERT_NE(opener, nullptr);
        press(opener, 1);
        ASSERT_TRUE(waitForWindows(3)) << joined(logLines->take());
        // The opener is inside a window with a name made at run time, so its full name is taken
        // from the object.
        const std::string fullOpener = qrv::qrvStringToUtf8(opener->getFullName());
        const std::string source = popupSource(fullOpener.c_str());
        EXPECT_EQ(source, full(root, (std::string("background.") + l.source).c_str()));
        press(opener, 1);
        EXPECT_TRUE(waitForWindows(2));
    }

    // The routing preset manager opens from its button, paints and closes again.
    qrv::CObject* manage = part("presets.manage");
    ASSERT_NE(manage, nullptr);
    press(manage, 1);
    ASSERT_TRUE(waitForWindows(3)) << joined(logLines->take());
    pump(6);
    const std::string manageName = qrv::qrvStringToUtf8(manage->getFullName());
    qrv::CView* manager = windowOf(manageName.c_str());
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(nativeOf(manager), nullptr);
    EXPECT_EQ(nativeOf(manager)->params().title, "Routing Presets");
    EXPECT_GT(nativeOf(manager)->paintCount(), 0);
    press(manage, 1);
    EXPECT_TRUE(waitForWindows(2));
    EXPECT_EQ(windowOf(manageName.c_str()), nullptr);

    // The opener closes it again.
    click(*mainWindow(), kRoutingX, 21);
    EXPECT_TRUE(waitForWindows(1));
    EXPECT_EQ(windowOf(kRouting), nullptr);
    expectCleanLogAfterClose();
}

// A choice from a routing button's list is one change of its parameter on the audio side; a
// right-click puts the default back and a second one the choice again.
TEST_F(RoutingWindow, ButtonsChangeTheRoutingParametersOfTheInstance)
{
    // Values are the audio side's raw numbers. A grouping of 3 is shown as "4", as groups count
    // from 0, while 1 in the input routing is the first input, because 0 stands for none and shows
    // "---".
    const struct
    {
        const char* item;
        const char* param;
        int index;      // row of the list picked
        double picked;  // the audio side's value after the choice
        double initial; // and before it, the default
        const char* shown;
    } rows[] = {
        {"routing.grouping.object1", "plugin.modMain.io-params.grouping", 3, 3.0, 0.0, "4"},
        {"routing.in-routing.object2", "plugin.modMain.io-params.in-routing", 1, 1.0, 0.0, "L"},
        {"routing.ms-pairs.object0", "plugin.modMain.io-params.ms-pairs", 1, 1.0, 0.0, "MS1"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.item);
        // The element is the last digit of the item's name: "routing.grouping.object1" gives 1.
        // That works for the indices 0 to 9.
        const int element = row.item[std::strlen(row.item) - 1] - '0';
        qrv::CObject* button = part(std::string(row.item) + ".button");
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(audioValue(row.param, uint32_t(element)), row.initial);
        // The next element is read before the change, so the test can tell that the choice wrote
        // one element and not the whole row.
        const double neighbour = audioValue(row.param, uint32_t(element + 1));
        ASSERT_EQ(pick(button, row.index), nullptr);
        pump(8);
        EXPECT_EQ(audioValue(row.param, uint32_t(element)), row.picked);
        EXPECT_EQ(partAttr(row.item, "object-value-title"), row.shown);
        EXPECT_EQ(audioValue(row.param, uint32_t(element + 1)), neighbour)
            << "the other channels keep theirs";
        // A right-click toggles between the default and the chosen value. The first one gives the
        // value from before, the second one the choice again, which needs the button to have kept
        // it.
        press(button, 3);
        EXPECT_EQ(audioValue(row.param, uint32_t(element)), row.initial);
        press(button, 3);
        EXPECT_EQ(audioValue(row.param, uint32_t(element)), row.picked);
    }
    expectCleanLogAfterClose();
}

// The name editors write the instance's names; the main window's group selector shows them.
TEST_F(RoutingWindow, RenamingAChannelOrGroupRenamesItInTheGroupSelector)
{
    // The names are entered in the routing window but read from the selector in the main window,
    // so the change must have gone through the instance and back.
    const std::string selector = "ui.main-window.background.title.selector-group-minimal2";
    auto* channels = dynamic_cast<qrv::CValueList*>(find(selector + ".audio-channel-list"));
    ASSERT_NE(channels, nullptr);
    ASSERT_GT(channels->count(), 0);
    // The title is searched and not compared in full, since it may hold more than the channel's
    // name.
    const std::string before = qrv::qrvStringToUtf8(channels->title(0));
    EXPECT_NE(before.find('L'), std::string::npos) << before;

    type(part("names.inputs.object0.button.name.readout"), "Kick");
    EXPECT_EQ(partAttr("names.inputs.object0.button.name.readout", "title"), "Kick");
    const std::string after = qrv::qrvStringToUtf8(channels->title(0));
    EXPECT_NE(after.find("Kick"), std::string::npos) << after;
    EXPECT_EQ(partAttr("routing.in-routing.object0", "object-value-title"), "Kick")
        << "the routing list follows";

    // Group names follow another way: the selector shows them as the title of its current value,
    // which is the first group here.
    type(part("names.groups.object0.button.name.readout"), "Drums");
    qrv::CObject* shown = find(selector + ".value-selector.object0");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(qrv::qrvStringToUtf8(shown->getAttrStringC("object-value-title")), "Drums");
    expectCleanLogAfterClose();
}

// A row of the routing-preset list loads that preset into the instance.
TEST_F(RoutingWindow, ChoosingARoutingPresetAppliesIt)
{
    auto* list = dynamic_cast<qrv::CDynList*>(part("presets.preset-list"));
    ASSERT_NE(list, nullptr);
    qrv::CStringList items;
    list->getListItems(0, items);
    // At least three items must be there before items[1] is used.
    ASSERT_GE(items.count(), 3);
    EXPECT_EQ(qrv::qrvStringToUtf8(*items[1]), "Mid/Side");

    // Row 1 is the "Mid/Side" item just checked, as rows count from 0.
    ASSERT_EQ(pick(part("presets.choose"), 1), nullptr);
    pump(12);
    // The preset sets both channels to the first pair and puts the second channel into a group of
    // its own, since grouping values count from 0. The window's titles and the group's name have
    // to follow.
    EXPECT_EQ(audioValue("plugin.modMain.io-params.ms-pairs", 0), 1.0);
    EXPECT_EQ(audioValue("plugin.modMain.io-params.ms-pairs", 1), 1.0);
    EXPECT_EQ(audioValue("plugin.modMain.io-params.grouping", 1), 1.0);
    EXPECT_EQ(partAttr("routing.ms-pairs.object1", "object-value-title"), "MS1");
    EXPECT_EQ(partAttr("names.groups.object0.button.name.readout", "title"), "Mid");
    expectCleanLogAfterClose();
}

// "Host names" puts back the names the host gives its inputs over a name the user typed.
TEST_F(RoutingWindow, HostNamesButtonTakesTheHostsChannelLabelsAgain)
{
    // The host names its stereo input's channels.
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    // The interface is needed for one call and released straight after it. The pointer isn't used
    // again.
    component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    ASSERT_NE(processor, nullptr);
    Steinberg::Vst::SpeakerArrangement stereo = Steinberg::Vst::SpeakerArr::kStereo;
    // The same stereo arrangement is given for one input and one output bus. This is how the
    // instance learns the names of its channels.
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), Steinberg::kResultOk);
    processor->release();
    pump(12);
    const std::string selector = "ui.main-window.background.title.selector-group-minimal2";
    auto* channels = dynamic_cast<qrv::CValueList*>(find(selector + ".audio-channel-list"));
    ASSERT_NE(channels, nullptr);
    ASSERT_GT(channels->count(), 0);
    // Taken after the arrangement was set and before the typing, so it shows the host's name and
    // can be compared in full later.
    const std::string before = qrv::qrvStringToUtf8(channels->title(0));
    const char* readout = "names.inputs.object0.button.name.readout";
    const std::string hostName = "L";

    type(part(readout), "Kick");
    // Fatal, because putting back the host's name proves nothing unless another name was there
    // first.
    ASSERT_EQ(partAttr(readout, "title"), "Kick");
    press(part("presets.import-names"), 1);
    pump(12);
    EXPECT_EQ(partAttr(readout, "title"), hostName);
    EXPECT_EQ(qrv::qrvStringToUtf8(channels->title(0)), before);
    expectCleanLogAfterClose();
}

} // namespace

namespace
{

/// The preset windows and the windows they open, on the product's registries.
class PresetWindows : public ChildWindows
{
protected:
    /// Opens a window template from the main window as the title row's buttons do, with extra
    /// opener attributes, and returns its root view.
    qrv::CView* openTemplate(const char* tag,
                             std::initializer_list<std::pair<const char*, const char*>> extra = {})
    {
        auto* main =
            dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString("ui.main-window")));
        if (main == nullptr) return nullptr;
        // The count is taken before opening, so the helper also works with other windows open and
        // waits for one more.
        const size_t before = system->windows().size();
        qrv::CAttrMap arguments;
        // The arguments are what a button would pass: the tag of the window template and the
        // attributes the template needs, such as a title or a registry.
        qrv::qrvAttrSetFromText(*qrv::qrvAttrMapGet(arguments, "popup-tag"), qrv::CString(tag));
        for (const auto& [key, value] : extra)
            qrv::qrvAttrSetFromText(*qrv::qrvAttrMapGet(arguments, key), qrv::CString(value));
        if (qrv::CError* error = main->runEvent(qrv::CString("popup-toggle"), arguments))
        {
            // The error is logged and freed here, and the caller prints the log together with its
            // own failure.
            qrv::qrvLogAndFreeError(error);
            return nullptr;
        }
        if (!waitForWindows(before + 1)) return nullptr;
        pump(6);
        std::vector<qrv::CView*> roots;
        collectWindowRoots(main, roots);
        // Windows are recognised by the tag they carry. If none has it, the last one found is
        // returned, and without any window the result is null.
        for (qrv::CView* root : roots)
            if (root->getAttrStringC("window-tag") == tag) return root;
        return roots.empty() ? nullptr : roots.back();
    }
    /// Clicks the middle of a view of a window.
    void clickView(qrv::CView* root, const std::string& path)
    {
        // The leading dot makes the path start at root, so callers write paths without the
        // window's run-time name.
        auto* v =
            dynamic_cast<qrv::CViewBasePlacement*>(root->findObject(qrv::CString(("." + path).c_str())));
        qrv::plat::HeadlessWindow* native = nativeOf(root);
        ASSERT_NE(v, nullptr) << path;
        ASSERT_NE(v->viewArea(), nullptr) << path;
        ASSERT_NE(native, nullptr);
        // The rectangle is used as it is, without dividing by a scale, so this works for windows
        // at scale 1.
        const qrv::SViewAreaRect r = v->viewArea()->totalRect();
        click(*native, int(r.x + r.width / 2), int(r.y + r.height / 2));
    }
    /// The one window open below a view (a popup opened from it), or null.
    static qrv::CView* windowBelow(qrv::CObject* opener)
    {
        std::vector<qrv::CView*> roots;
        if (opener != nullptr) collectWindowRoots(opener, roots);
        // More than one window below the opener gives null as well, so a caller can't pick the
        // wrong one by chance.
        return roots.size() == 1 ? roots[0] : nullptr;
    }
    /// A list's rows as it shows them.
    static std::vector<std::string> rows(qrv::CTextView* list)
    {
        std::vector<std::string> out;
        // An empty list may still hold a paragraph that says so. The flag isNoItems tells this
        // apart from a real row, and the result is then empty, as it is for a null list.
        for (int32_t i = 0; list != nullptr && !list->isNoItems && i < list->textWrapper->paragraphCount();
             ++i)
            out.push_back(qrv::qrvStringToUtf8(list->textWrapper->paragraphAt(i).text));
        return out;
    }
    /// A bank-list record as "Bank[id:Name,...]" per bank.
    static std::vector<std::string> stored(qrv::CAppData* store, const char* name)
    {
        qrv::CArray<uint8_t> bytes;
        // Records are addressed by name and by the id "alst". Reader and writer have to use the
        // same id, as clearRecords and the tests do.
        store->getData(qrv::CString(name), bytes, qrv::qrvRecordId("alst"), true);
        qrv::CObjArray<qrv::CAudioPresetBank> banks;
        qrv::CMemoryReaderStatic reader(bytes.data(), bytes.count());
        // An empty record isn't parsed and yields no banks. The reader returns an error or null,
        // which is passed on to be logged and freed.
        if (bytes.count() > 0) qrv::qrvLogAndFreeError(qrv::qrvReadPresetBankList(reader, banks));
        std::vector<std::string> out;
        for (const qrv::CAudioPresetBank* bank : banks)
        {
            std::string text = qrv::qrvStringToUtf8(bank->name) + "[";
            for (int32_t i = 0; i < bank->count(); ++i)
            {
                // The comma goes in front of each preset but the first, so a bank without presets
                // reads "Bank[]" and one with two "Bank[QRPX:Warm,QRPX:Default]".
                if (i > 0) text += ',';
                text += qrv::qrvStringToUtf8(bank->at(i)->name);
            }
            out.push_back(text + "]");
        }
        return out;
    }
    // Writes empty data over the records that these tests fill. One of them is in the global store
    // and two are in the local one.
    static void clearRecords()
    {
        qrv::qrvAppDataLocal()->setData(qrv::CString("shared-banks"), qrv::CArray<uint8_t>(), nullptr,
                                        qrv::qrvRecordId("alst"));
        qrv::qrvAppDataGlobal()->setData(qrv::CString("routing-presets"), qrv::CArray<uint8_t>(), nullptr,
                                         qrv::qrvRecordId("alst"));
        qrv::qrvAppDataSetString(qrv::qrvAppDataLocal(), qrv::CString("preset-manager-selection"),
                                 qrv::CString(), nullptr);
    }
    void TearDown() override
    {
        // The editor is torn down first and the records are cleared after it, so that nothing the
        // closing editor stores is left for the next test.
        ChildWindows::TearDown();
        clearRecords();
    }
};

// The windows are opened from their templates and not from buttons, so the attributes that a
// button would supply are given in the table.
TEST_F(PresetWindows, PresetWindowsOpenPaintAndCloseWithACleanLog)
{
    const struct
    {
        const char* tag;
        const char* title;
        // Serves as the expected registry and, when null, says that the window has no manager at
        // all.
        const char* registry; // of the preset manager inside; null: none
        bool hasBanks;
        int controls;
        const char* shot;
        // Extra attributes for the opener. The confirmation and message windows have no text of
        // their own and take title, message and button captions from here.
        std::initializer_list<std::pair<const char*, const char*>> opener;
    } windows[] = {
        {"ui:win-preset-manager",
         "Preset Manager",
         "plugin.param-registry",
         true,
         14,
         "editor-preset-manager-s1.png",
         {}},
        {"ui:win-preset-manager-routing",
         "Routing Presets",
         "plugin.param-registry-io",
         false,
         6,
         "editor-routing-presets-s1.png",
         {}},
        {"ui:presets",
         "UI Color Presets",
         "plugin.param-registry-uicolor",
         false,
         6,
         "editor-color-presets-s1.png",
         {{"param-registry", "plugin.param-registry-uicolor"}, {"store-name-user", "uicolor-presets-user"}}},
        {"ui:win-confirmation",
         "Sort presets?",
         nullptr,
         false,
         2,
         "editor-confirmation-s1.png",
         {{"title", "Sort presets?"},
          {"title-message",
           "This function sorts presets in alphabetical order.[BR]This operation cannot be undone."},
          {"title-confirm", "Sort Presets"},
          {"title-close", "Cancel"}}},
        {"ui:win-message",
         "Bank file load",
         nullptr,
         false,
         1,
         "editor-message-s1.png",
         {{"title", "Bank file load"}, {"title-message", "Unsupported file or file read error."}}},
    };
    for (const auto& w : windows)
    {
        SCOPED_TRACE(w.tag);
        qrv::CView* root = openTemplate(w.tag, w.opener);
        ASSERT_NE(root, nullptr) << joined(logLines->take());
        qrv::plat::HeadlessWindow* native = nativeOf(root);
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(native->params().title, w.title);
        EXPECT_GT(native->paintCount(), 0);
        EXPECT_LT(blackPixels(native), native->framebuffer().framebuffer().size() / 4 / 50);
        auto* manager = dynamic_cast<qrv::CPresetManager*>(root->findChild(qrv::CString("manager")));
        // Both directions count: a window listed with a registry must have a manager, and one
        // listed without must not.
        EXPECT_EQ(manager != nullptr, w.registry != nullptr);
        if (manager != nullptr)
        {
            EXPECT_EQ(manager->getAttrStringC("param-registry"), w.registry);
            // The value with all bits set is the id of a listener that isn't registered. Another
            // one shows that the manager will hear about changes of the registry.
            EXPECT_NE(manager->listenerId(), 0xFFFFFFFFu); // registered on the registry
            EXPECT_NE(manager->presetList(), nullptr);
            EXPECT_EQ(manager->bankList() != nullptr, w.hasBanks);
        }
        int controls = 0;
        EXPECT_EQ(unhinted(root, controls), std::vector<std::string>{});
        EXPECT_GE(controls, w.controls);
        const std::string path = std::string(QRV_SHOTS_DIR) + "/" + w.shot;
        EXPECT_TRUE(qrvtest::writeSurfacePng(native->framebuffer(), path)) << path;
        // The window is closed by an event on its root view, as there is no title button to press
        // again. One window has to be left before the next template is opened.
        ASSERT_EQ(root->runEvent(qrv::CString("close-window")), nullptr);
        EXPECT_TRUE(waitForWindows(1));
        pump();
    }
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

constexpr const char* kPresetManagerButton = "ui.main-window.background.title.preset-manager";

// Works on the real stores, with one editor kept open throughout. Each step builds on the banks
// and the selection left by the one before, so the order of the blocks matters.
TEST_F(PresetWindows, TheManagersButtonsListsAndWindowsReachItOnTheProductsRegistry)
{
    // Records from an earlier run would show up as extra banks and shift the rows, so they are
    // cleared before the window reads them.
    clearRecords();
    qrv::CView* root = open(381, kPresetManagerButton);
    ASSERT_NE(root, nullptr);
    auto* pm = dynamic_cast<qrv::CPresetManager*>(root->findChild(qrv::CString("manager")));
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(rows(pm->bankList()), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    EXPECT_GT(rows(pm->presetList()).size(), 1u); // the Session Bank's programs
    // "Sort" shows only over a user bank.
    auto sortHidden = [&]
    { return root->findObject(qrv::CString(".manager.c.presets.sort"))->getAttrBoolC("is-hidden"); };
    EXPECT_TRUE(sortHidden());

    // A new bank, then the current state saved into it under the current program's name.
    clickView(root, "manager.c.banks.buttons.add");
    EXPECT_EQ(stored(qrv::qrvAppDataLocal(), "shared-banks"), std::vector<std::string>{"Bank[]"});
    // Rows count from 0: the two built-in banks are 0 and 1, so the new one is row 2, and it is
    // selected at once.
    EXPECT_EQ(pm->bankList()->textWrapper->selectedParagraph, 2);
    clickView(root, "manager.c.presets.buttons.add");
    pump(6);
    // The state is captured by a request to the instance, which is answered later. None may be
    // open when the stored record is read.
    EXPECT_EQ(pm->pendingRequestCount(), 0);
    EXPECT_EQ(stored(qrv::qrvAppDataLocal(), "shared-banks"), std::vector<std::string>{"Bank[QRPX:Default]"});
    EXPECT_EQ(rows(pm->presetList()), std::vector<std::string>{"Default"});
    EXPECT_TRUE(sortHidden()); // one preset: nothing to sort
    clickView(root, "manager.c.presets.buttons.add");
    pump(6);
    // Names need not be unique: a second capture of the same program gives a second "Default".
    EXPECT_EQ(rows(pm->presetList()), (std::vector<std::string>{"Default", "Default"}));
    EXPECT_FALSE(sortHidden());

    // Renaming in place: the list asks the manager, which opens the list's edit box.
    qrv::CTextView* list = pm->presetList();
    list->textWrapper->changeSelectedParagraph(0);
    // Index -1 goes with the selection made in the line before, so the first preset is the one to
    // be renamed.
    ASSERT_EQ(list->requestEditbox(-1, true), nullptr);
    // The edit box has just been added to the list. Its area is updated before it is looked up and
    // typed into.
    qrv::qrvLogAndFreeError(list->updateViewArea());
    pump();
    auto* readout = dynamic_cast<qrv::CTextView*>(list->findObject(qrv::CString(".temp-editbox.readout")));
    ASSERT_NE(readout, nullptr) << joined(logLines->take());
    EXPECT_EQ(readout->getAttrIntC("max-paragraph-length"), 28);
    // Sends a key press with both modifiers off. The event's error, if there is one, is logged and
    // would show up in the check of the log at the end.
    auto key = [&](int32_t code)
    {
        qrv::CAttrMap a;
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(a, "keycode"), qrv::CAttrValue::ofInt(code));
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(a, "is-ctrl"), qrv::CAttrValue::ofInt(0));
        qrv::qrvAttrStore(*qrv::qrvAttrMapGet(a, "is-shift"), qrv::CAttrValue::ofInt(0));
        qrv::qrvLogAndFreeError(readout->runEvent(qrv::CString("key-press"), a));
    };
    // "Default" has seven letters, so eight presses empty the box and try once more on the empty
    // text, which must do no harm.
    for (int i = 0; i < 8; ++i)
        key(qrv::kKeyBackspace);
    for (char c : std::string("Warm"))
        key(c);
    // Return ends the editing, and the new name is then read from the store and not from the list.
    key(qrv::kKeyReturn);
    pump(6);
    EXPECT_EQ(stored(qrv::qrvAppDataLocal(), "shared-banks"),
              std::vector<std::string>{"Bank[QRPX:Warm,QRPX:Default]"});

    // Delete asks first: Cancel keeps the preset, the window's own button deletes it.
    for (const char* answer : {"close", "confirm"})
    {
        SCOPED_TRACE(answer);
        clickView(root, "manager.c.presets.buttons.delete");
        ASSERT_TRUE(waitForWindows(3)) << joined(logLines->take());
        pump(6);
        // The confirmation belongs to the delete button that opened it, so it is searched below
        // that button.
        qrv::CView* confirm =
            windowBelow(root->findObject(qrv::CString(".manager.c.presets.buttons.delete")));
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(nativeOf(confirm)->params().title, "Delete preset?");
        EXPECT_EQ(qrv::qrvStringToUtf8(
                      confirm->findObject(qrv::CString(".background.message"))->getAttrStringC("title")),
                  "Are you sure you want to delete selected preset?");
        clickView(confirm, std::string("background.") + answer);
        EXPECT_TRUE(waitForWindows(2));
        pump();
    }
    // The renamed preset was the selected one, so "Default" is what remains.
    EXPECT_EQ(stored(qrv::qrvAppDataLocal(), "shared-banks"), std::vector<std::string>{"Bank[QRPX:Default]"});

    // A failed file shows its message in a window of the manager's own.
    qrv::CAttrMap file;
    qrv::qrvAttrSetFromText(*qrv::qrvAttrMapGet(file, "filename"), qrv::CString("missing.cbf"));
    qrv::qrvAttrSetFromText(*qrv::qrvAttrMapGet(file, "path"), qrv::CString("/nonexistent-folder/"));
    // The event returns null although the file can't be read: the failure is told to the user in a
    // window and isn't an error of the event.
    ASSERT_EQ(pm->runEvent(qrv::CString("perform-bank-load"), file), nullptr);
    ASSERT_TRUE(waitForWindows(3));
    pump(6);
    qrv::CView* message = windowBelow(pm);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(nativeOf(message)->params().title, "Bank file load");
    EXPECT_EQ(qrv::qrvStringToUtf8(
                  message->findObject(qrv::CString(".background.message"))->getAttrStringC("title")),
              "Unsupported file or file read error.");
    // A failed load must leave the stored bank as it was.
    EXPECT_EQ(stored(qrv::qrvAppDataLocal(), "shared-banks"), std::vector<std::string>{"Bank[QRPX:Default]"});
    clickView(message, "background.close");
    EXPECT_TRUE(waitForWindows(2));

    click(*mainWindow(), 381, 21);
    EXPECT_TRUE(waitForWindows(1));
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

// The two managers share their class but not their registry and store. The test fills one store
// and shows that the other manager neither lists nor changes it.
TEST_F(PresetWindows, TheRoutingWindowListsAndCapturesRoutingPresetsOnly)
{
    clearRecords();
    // A user bank of the instance's presets must not show up among the routing presets.
    qrv::CObjArray<qrv::CAudioPresetBank> banks;
    banks.addNew()->name = qrv::CString("Mine");
    // A preset without a state is enough, as its name alone would give it away in the wrong list.
    banks[0]->addPreset()->name = qrv::CString("QRPX:Warm");
    qrv::CWriteSeqBuffer buffer;
    ASSERT_EQ(qrv::qrvWritePresetBankList(buffer, banks), nullptr);
    qrv::CArray<uint8_t> bytes;
    // The writer's contents are copied into one array, since setData takes a whole record.
    ASSERT_TRUE(buffer.copyTo(bytes));
    ASSERT_TRUE(qrv::qrvAppDataLocal()->setData(qrv::CString("shared-banks"), bytes, nullptr,
                                                qrv::qrvRecordId("alst")));

    qrv::CView* root = openTemplate("ui:win-preset-manager-routing");
    ASSERT_NE(root, nullptr);
    auto* pm = dynamic_cast<qrv::CPresetManager*>(root->findChild(qrv::CString("manager")));
    ASSERT_NE(pm, nullptr);
    // This manager has no bank list. It works with a single bank without a name, which the capture
    // below creates.
    EXPECT_EQ(pm->bankList(), nullptr);
    EXPECT_EQ(rows(pm->presetList()), std::vector<std::string>{});
    clickView(root, "manager.c.presets.buttons.add");
    pump(6);
    EXPECT_EQ(pm->pendingRequestCount(), 0);
    const std::vector<std::string> routing = stored(qrv::qrvAppDataGlobal(), "routing-presets");
    ASSERT_EQ(routing.size(), 1u);
    // Nothing stands in front of the bracket because the bank has no name.
    EXPECT_EQ(routing[0], "[QRIO:Preset]"); // the one bank of a manager without a bank list
    ASSERT_EQ(pm->userBanks().count(), 1);
    ASSERT_EQ(pm->userBanks()[0]->count(), 1);
    // The captured state holds the routing parameters and nothing of the sound.
    const qrv::CAudioPreset* captured = pm->userBanks()[0]->at(0);
    // States are looked up by parameter name. Routing parameters must be in the preset and sound
    // parameters must not, so that loading it leaves the sound alone.
    for (const char* routingParam : {"in-routing", "ms-pairs", "grouping"})
        EXPECT_NE(captured->findState(qrv::CString(routingParam)), nullptr) << routingParam;
    for (const char* soundParam : {"modPelorix.band-count", "modPelorix.outgain", "bypass-enable"})
        EXPECT_EQ(captured->findState(qrv::CString(soundParam)), nullptr) << soundParam;
    EXPECT_EQ(rows(pm->presetList()).size(), 1u);
    // The bank written at the start must still be there unchanged after the capture.
    EXPECT_EQ(stored(qrv::qrvAppDataLocal(), "shared-banks"), std::vector<std::string>{"Mine[QRPX:Warm]"});

    ASSERT_EQ(root->runEvent(qrv::CString("close-window")), nullptr);
    EXPECT_TRUE(waitForWindows(1));
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

// Makes pictures of the main window with the preset selector and of the history's popup, at two
// scales. The popup is opened anew at each factor, after the main window has changed.
TEST_F(PresetWindows, PicturesOfTheInstanceSelectorAndTheChangeLog)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    // The interface is counted, so it is released before the view is removed.
    view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale));
    ASSERT_NE(scale, nullptr);
    auto* palette =
        dynamic_cast<qrv::CDynamicPalette*>(editor()->uiRoot()->findObject(qrv::CString("ui.palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->storeScheme(), nullptr);
    qrv::CObject* selectorSetting =
        editor()->uiRoot()->findObject(qrv::CString("ui.global-data.show-preset-selector"));
    ASSERT_NE(selectorSetting, nullptr);
    ASSERT_EQ(
        selectorSetting->setAttributeText(qrv::CString("show-preset-selector"), qrv::CString("true"), true),
        nullptr);
    // Three changes for the log: the low band's mute on, off and on.
    for (int i = 0; i < 3; ++i)
        click(*mainWindow(), 351, 175);
    auto* main = dynamic_cast<qrv::CView*>(editor()->uiRoot()->findObject(qrv::CString("ui.main-window")));
    qrv::CView* undo = findHistoryUndo(main);
    ASSERT_NE(undo, nullptr);
    qrv::CObject* historySelect = undo->parent()->findChild(qrv::CString("button-select"));
    ASSERT_NE(historySelect, nullptr);

    for (const auto& [factor, name] : {std::pair{1.0f, "s1"}, std::pair{2.0f, "s2"}})
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(scale->setContentScaleFactor(factor), kResultTrue);
        pump(6);
        const std::string selectorShot =
            std::string(QRV_SHOTS_DIR) + "/presets-instance-selector-" + name + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(mainWindow()->framebuffer(), selectorShot)) << selectorShot;

        ASSERT_EQ(historySelect->runEvent(qrv::CString("mouse-press")), nullptr);
        ASSERT_TRUE(waitForWindows(2)) << joined(logLines->take());
        pump(6);
        qrv::CView* log = windowBelow(historySelect);
        ASSERT_NE(log, nullptr);
        auto* list = dynamic_cast<qrv::CTextView*>(log->findObject(qrv::CString(".list")));
        ASSERT_NE(list, nullptr);
        // A lower limit and not an exact count, since the list may also hold a line for its start.
        EXPECT_GE(list->textWrapper->paragraphCount(), 3);
        // The popup draws at the editor's content scale, as the main window does.
        EXPECT_DOUBLE_EQ(nativeOf(log)->pixelScale(), double(factor));
        EXPECT_DOUBLE_EQ(nativeOf(log)->pixelScale(), mainWindow()->pixelScale());
        const std::string logShot = std::string(QRV_SHOTS_DIR) + "/presets-change-log-" + name + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(nativeOf(log)->framebuffer(), logShot)) << logShot;
        // The same press that opened the list closes it, so the next factor starts with one window
        // again.
        ASSERT_EQ(historySelect->runEvent(qrv::CString("mouse-press")), nullptr);
        EXPECT_TRUE(waitForWindows(1));
    }
    scale->release();
    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

/// The colour editor, opened from the settings window's colour-scheme row, and that row's scheme
/// selector with its file buttons.
class ColourWindows : public ChildWindows
{
protected:
    // Takes a full path and returns null for an unknown one. The tests pass its result through
    // dynamic_cast, which accepts null.
    qrv::CObject* at(const std::string& path)
    {
        return editor()->uiRoot()->findObject(qrv::CString(path.c_str()));
    }
    /// Clicks the middle of the view at path inside native.
    void clickView(qrv::plat::HeadlessWindow& native, const std::string& path)
    {
        // The window is passed apart from the path, because the path is looked up in the common
        // tree and doesn't say which native window shows the view.
        auto* v = dynamic_cast<qrv::CView*>(at(path));
        ASSERT_NE(v, nullptr) << path;
        const qrv::SViewAreaRect& r = v->viewArea()->totalRect();
        click(native, int(r.x + r.width / 2), int(r.y + r.height / 2));
    }
    /// Pumps until done() holds, for at most about two seconds.
    template <typename F> bool waitUntil(F done)
    {
        // Generous: under a fully loaded test run the picker's timer can lag by seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before each pause of 20 ms, so a wait that is already fulfilled
        // costs no time.
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump(1);
        }
        // Asked once more after the loop, so a condition that came true in the last round still
        // counts.
        return done();
    }
    /// Opens the settings window, then the colour editor from its "Edit..." button.
    qrv::CView* openColourEditor()
    {
        // Leaves three windows open: the main window, the settings and the editor. The settings
        // window has to stay, because the editor's root is a child of its button.
        settings = open(769, kSettings);
        if (settings == nullptr) return nullptr;
        editButton = full(settings, "background.colors.edit");
        clickView(*nativeOf(settings), editButton);
        if (!waitForWindows(3))
        {
            ADD_FAILURE() << "no colour editor; log:\n" << joined(logLines->take());
            return nullptr;
        }
        pump(6);
        return windowOf(editButton.c_str());
    }
    // Returns a copy, so a picture taken before a change isn't altered by later painting.
    std::vector<uint8_t> mainPixels() { return mainWindow()->framebuffer().framebuffer(); }
    static size_t changedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        // Compares the three colour bytes of each pixel and ignores the fourth. With buffers of
        // different length the comparison ends with the shorter one.
        size_t n = 0;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
            n += std::memcmp(&a[i], &b[i], 3) != 0;
        return n;
    }
    std::string tone(const char* colour)
    {
        return attr((std::string("ui.palette.") + colour).c_str(), "tone");
    }

    // Both are filled when the settings window is opened, and the button's path by
    // openColourEditor alone.
    qrv::CView* settings = nullptr;
    std::string editButton;
};

// Three windows hang on one another here: settings, colour editor and colour presets. They are
// closed in the reverse order, and the window count shows each step.
TEST_F(ColourWindows, ColourEditorOpensPaintsAndClosesWithACleanLog)
{
    qrv::CView* root = openColourEditor();
    ASSERT_NE(root, nullptr);
    qrv::plat::HeadlessWindow* native = nativeOf(root);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->params().title, "UI Color Editor");
    EXPECT_GT(native->paintCount(), 0);
    EXPECT_LT(blackPixels(native), native->framebuffer().framebuffer().size() / 4 / 50);

    // Every link of the picker finds an object of its class in the window's tree.
    auto* picker = dynamic_cast<qrv::CColorPicker*>(at(full(root, "background.color-picker")));
    ASSERT_NE(picker, nullptr);
    // The links are resolved by path at run time, so a missing object in the description gives
    // null and no error. The name beside each result tells which path to look at.
    const std::pair<const char*, bool> links[] = {
        {"brightness-param", picker->brightnessParam.find() != nullptr},
        {"color-fill", picker->colorFill.find() != nullptr},
        {"color-list", picker->colorList.find() != nullptr},
        {"color-list-object", picker->colorListObject.find() != nullptr},
        {"color-readout", picker->colorReadout.find() != nullptr},
        {"contrast-param", picker->contrastParam.find() != nullptr},
        {"edit-group-brightness", picker->editGroupBrightness.find() != nullptr},
        {"edit-group-contrast", picker->editGroupContrast.find() != nullptr},
        {"edit-group-enabled", picker->editGroupEnabled.find() != nullptr},
        {"edit-group-opacity", picker->editGroupOpacity.find() != nullptr},
        {"edit-group-tone", picker->editGroupTone.find() != nullptr},
        {"enabled-checkbox", picker->enabledCheckbox.find() != nullptr},
        {"grad", picker->grad.find() != nullptr},
        {"grad-selector", picker->gradSelector.find() != nullptr},
        {"opacity-param", picker->opacityParam.find() != nullptr},
        {"spec", picker->spec.find() != nullptr},
        {"spec-selector", picker->specSelector.find() != nullptr},
        {"update-timer", picker->updateTimer.find() != nullptr},
    };
    for (const auto& [name, found] : links)
        EXPECT_TRUE(found) << name;
    EXPECT_NE(dynamic_cast<qrv::CIntervalTimer*>(picker->updateTimer.find()), nullptr);
    // The picker collects changes and writes them at this timer's ticks, which is why the next
    // test waits after a drag instead of reading at once.
    EXPECT_EQ(qrv::qrvStringToUtf8(picker->updateTimer.find()->getAttrStringC("interval")), "0.065");
    // The list starts on its first colour, which the picker has loaded.
    EXPECT_EQ(picker->colorListObject.find()->textWrapper->selectedParagraph, 1);
    qrv::CDynamicColor* first = picker->targetColor.find();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(attr(qrv::qrvStringToUtf8(picker->colorReadout.find()->getFullName()).c_str(), "title"),
              qrv::qrvStringToUtf8(first->getAttrStringC("tone")));

    // Every control explains itself in the status line: it or a view around it has its own hint.
    int controls = 0;
    // With the picker as the boundary, a hint on the picker itself doesn't count, so the controls
    // inside it need nearer ones.
    const std::vector<std::string> missing = unhinted(root, controls, picker);
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_GT(controls, 6);
    const std::string path = std::string(QRV_SHOTS_DIR) + "/editor-color-editor-s1.png";
    EXPECT_TRUE(qrvtest::writeSurfacePng(native->framebuffer(), path)) << path;
    const std::string settingsShot = std::string(QRV_SHOTS_DIR) + "/editor-settings-colors-s1.png";
    EXPECT_TRUE(qrvtest::writeSurfacePng(nativeOf(settings)->framebuffer(), settingsShot)) << settingsShot;

    // Its presets button opens the colour presets on the colour registry and the user's colour
    // presets; a second click closes them.
    const std::string presetsButton = full(root, "background.color-picker.color-editor.color-frame.presets");
    clickView(*native, presetsButton);
    // Four windows now: main, settings, colour editor and its presets.
    ASSERT_TRUE(waitForWindows(4)) << joined(logLines->take());
    pump(6);
    qrv::CView* presets = windowOf(presetsButton.c_str());
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(nativeOf(presets)->params().title, "UI Color Presets");
    auto* manager = dynamic_cast<qrv::CPresetManager*>(presets->findChild(qrv::CString("manager")));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(qrv::qrvStringToUtf8(manager->getAttrStringC("param-registry")),
              "plugin.param-registry-uicolor");
    // The store name has to be the user's own colour presets, or saved colours would end up in
    // another list.
    EXPECT_EQ(qrv::qrvStringToUtf8(manager->getAttrStringC("store-name")), "uicolor-presets-user");
    EXPECT_NE(manager->listenerId(), 0xFFFFFFFFu);
    clickView(*native, presetsButton);
    EXPECT_TRUE(waitForWindows(3));
    EXPECT_EQ(windowOf(presetsButton.c_str()), nullptr);

    // The same button closes the editor; the settings window stays.
    clickView(*nativeOf(settings), editButton);
    EXPECT_TRUE(waitForWindows(2));
    EXPECT_EQ(windowOf(editButton.c_str()), nullptr);

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

/// A click on a colour of the list chooses it; a typed tone becomes that colour's tone, and the main
/// window repaints in it; a drag in the field and the checkbox of a switching colour edit the colour
/// through the picker's timer.
TEST_F(ColourWindows, ChosenColourTakesTypedTonesDragsAndSwitchesAndTheMainWindowRepaints)
{
    // The steps share one open editor: select a row, type a tone, drag in the field, then switch a
    // second colour. The tone from one step is the starting point for the next.
    qrv::CView* root = openColourEditor();
    ASSERT_NE(root, nullptr);
    qrv::plat::HeadlessWindow* native = nativeOf(root);
    ASSERT_NE(native, nullptr);
    auto* picker = dynamic_cast<qrv::CColorPicker*>(at(full(root, "background.color-picker")));
    ASSERT_NE(picker, nullptr);
    auto* list = picker->colorListObject.find();
    ASSERT_NE(list, nullptr);
    // The rows have no valid top and height before the layout is up to date, and both are used for
    // the click below.
    list->textWrapper->updateLayout();
    int32_t row = -1;
    for (int32_t i = 0; i < list->textWrapper->paragraphCount() && row < 0; ++i)
    {
        const std::string text = qrv::qrvStringToUtf8(list->textWrapper->paragraphAt(i).text);
        // " Window base" has 12 characters with its leading space. Comparing the last 12 finds the
        // row whatever stands in front, and the length check keeps the subtraction from going
        // below zero.
        if (text.size() >= 12 && text.compare(text.size() - 12, 12, " Window base") == 0) row = i;
    }
    // The editor starts on row 1, so a row beyond it makes sure that the click has to change the
    // selection.
    ASSERT_GT(row, 1);
    const qrv::SViewAreaRect& r = list->viewArea()->totalRect();
    const qrv::STextParagraph& paragraph = list->textWrapper->paragraphAt(row);
    // The vertical position is the list's top, a margin of 2, the row's top and half its height,
    // which lands in the middle of the row.
    click(*native, int(r.x + 20), int(r.y + 2 + paragraph.top + paragraph.height / 2));
    EXPECT_EQ(list->textWrapper->selectedParagraph, row);
    qrv::CDynamicColor* panel = picker->targetColor.find();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(qrv::qrvStringToUtf8(panel->name), "Panel");
    const std::string readout = qrv::qrvStringToUtf8(picker->colorReadout.find()->getFullName());
    // Kept to be put back at the end, because the test changes the colour for good.
    const std::string original = tone("Panel");
    EXPECT_EQ(attr(readout.c_str(), "title"), original);

    auto* scheme = dynamic_cast<qrv::CUIParam*>(at("ui.palette.ui-param-palette"));
    ASSERT_NE(scheme, nullptr);
    ASSERT_NE(scheme->getDataItem(0, 0), nullptr);
    // Copies the parameter's bytes, so they can be compared after the parameter has changed. A
    // missing item gives an empty vector.
    auto bytesOf = [](const qrv::CArray<uint8_t>* a) {
        return a == nullptr ? std::vector<uint8_t>{}
                            : std::vector<uint8_t>(a->data(), a->data() + a->count());
    };
    const std::vector<uint8_t> schemeBefore = bytesOf(scheme->getDataItem(0, 0));
    const std::vector<uint8_t> before = mainPixels();
    // A click starts editing in place; letters that are no hexadecimal digits are refused.
    clickView(*native, readout);
    EXPECT_TRUE(system->injectKey(0xFF57, "")); // End
    // After End the cursor stands behind the last digit, so six BackSpaces remove the six digits
    // of the old tone.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(system->injectKey(0xFF08, "")); // BackSpace
    // Of the eight letters typed, "x" and "g" are no hexadecimal digits. What remains is 2, 0, 6,
    // 0, c, 0, the tone expected below.
    for (const char* c : {"2", "x", "0", "6", "0", "c", "0", "g"})
        system->injectKey(0, c);
    EXPECT_TRUE(system->injectKey(0xFF0D, "")); // Return
    pump(6);
    EXPECT_EQ(tone("Panel"), "2060c0");
    EXPECT_EQ(attr(readout.c_str(), "title"), "2060c0");
    // The palette wrote the scheme into its parameter, and the main window follows.
    EXPECT_NE(bytesOf(scheme->getDataItem(0, 0)), schemeBefore);
    // size / 4 / 5 is a fifth of the pixels. The colour is used on large areas, so a repaint in
    // the new tone changes at least that many.
    EXPECT_TRUE(waitUntil([&] { return changedPixels(before, mainPixels()) > before.size() / 4 / 5; }))
        << changedPixels(before, mainPixels());

    // A drag from inside the field out past its top-right corner: full saturation and value of the
    // typed tone's hue (0.6), written at the picker's next timer tick.
    auto* field = picker->grad.find();
    ASSERT_NE(field, nullptr);
    const qrv::SViewAreaRect& g = field->viewArea()->totalRect();
    const qrv::plat::Rect f = native->frame();
    // The tone 2060c0 is 32, 96, 192, with the hue (4 + (32 - 96) / 160) / 6 = 0.6. At full
    // saturation and value that gives red 0, green 0.4 * 255 = 102 and blue 255, which is 0066ff.
    system->injectMouseMove(*native, {f.x + int(g.x) + 200, f.y + int(g.y) + 100});
    system->injectMouseButton(*native, 1, true, {f.x + int(g.x) + 200, f.y + int(g.y) + 100});
    // The pointer leaves the field while the button is down. The picker has to limit the position
    // to the field's corner.
    system->injectMouseMove(*native, {f.x + int(g.x) + 300, f.y + int(g.y) - 20});
    system->injectMouseButton(*native, 1, false, {f.x + int(g.x) + 300, f.y + int(g.y) - 20});
    EXPECT_TRUE(waitUntil([&] { return tone("Panel") == "0066ff"; })) << tone("Panel");
    EXPECT_EQ(attr(readout.c_str(), "title"), "0066ff");
    // A colour that switches something: the checkbox takes the brightness row's place, and a click
    // on it moves the brightness between its two ends at the next tick.
    int32_t flat = -1;
    for (int32_t i = 0; i < list->textWrapper->paragraphCount() && flat < 0; ++i)
        if (qrv::qrvStringToUtf8(list->textWrapper->paragraphAt(i).text).find(" Flat panels") !=
            std::string::npos)
            flat = i;
    ASSERT_GT(flat, 0);
    // Setting the field tells nobody, so the event that a click would have raised is posted by
    // hand.
    list->textWrapper->selectedParagraph = flat;
    ASSERT_EQ(list->postEvent(qrv::CString("selected-paragraph-changed"), false), nullptr);
    pump();
    qrv::CDynamicColor* flatPanels = picker->targetColor.find();
    ASSERT_NE(flatPanels, nullptr);
    EXPECT_EQ(qrv::qrvStringToUtf8(flatPanels->name), "FlatPanels");
    EXPECT_TRUE(picker->editGroupBrightness.find()->getAttrBoolC("is-hidden"));
    EXPECT_FALSE(picker->editGroupEnabled.find()->getAttrBoolC("is-hidden"));
    const std::string checkbox = qrv::qrvStringToUtf8(picker->enabledCheckbox.find()->getFullName());
    // The two ends belong to the colour itself, so the test reads them instead of assuming 0 and
    // 1.
    const std::string low = attr("ui.palette.FlatPanels", "editable-brightness-min");
    const std::string high = attr("ui.palette.FlatPanels", "editable-brightness-max");
    // Two clicks: the second one brings the switch back to where it stood, so this colour needs no
    // repair at the end.
    for (int i = 0; i < 2; ++i)
    {
        const bool wasOn = isOn(attr(checkbox.c_str(), "is-active"));
        EXPECT_EQ(std::stod(attr("ui.palette.FlatPanels", "brightness")), std::stod(wasOn ? high : low));
        clickView(*native, checkbox);
        EXPECT_EQ(isOn(attr(checkbox.c_str(), "is-active")), !wasOn);
        // The checkbox changes at once, but the brightness is written at the picker's next tick,
        // so it is waited for.
        EXPECT_TRUE(waitUntil(
            [&] {
                return std::stod(attr("ui.palette.FlatPanels", "brightness")) ==
                       std::stod(wasOn ? low : high);
            }))
            << attr("ui.palette.FlatPanels", "brightness");
        // wasOn is the state before the click, so the picture is taken in the pass that has just
        // switched the colour on.
        if (!wasOn)
        {
            const std::string shot = std::string(QRV_SHOTS_DIR) + "/editor-color-editor-switch-s1.png";
            EXPECT_TRUE(qrvtest::writeSurfacePng(native->framebuffer(), shot)) << shot;
        }
    }

    // The stored scheme outlives the editor: put the tone back for the tests after this one.
    ASSERT_EQ(panel->setAttributeText(qrv::CString("tone"), qrv::CString(original.c_str()), true), nullptr);
    pump();

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

/// The settings window's scheme selector lists the built-in schemes; a picked one becomes the scheme
/// of every window, and Save and Load take it through a file.
TEST_F(ColourWindows, SchemeSelectorListsTheBuiltInSchemesAndSwitchesBetweenThem)
{
    settings = open(769, kSettings);
    ASSERT_NE(settings, nullptr);
    qrv::plat::HeadlessWindow* native = nativeOf(settings);
    const std::string path = full(settings, "background.colors.selector");
    auto* selector = dynamic_cast<qrv::CQuickPresetSelector*>(at(path));
    ASSERT_NE(selector, nullptr);
    std::vector<std::string> names;
    for (const qrv::CString* name : selector->sharedNames())
        names.push_back(qrv::qrvStringToUtf8(*name));
    EXPECT_EQ(names, (std::vector<std::string>{"Gray", "Classic", "Dark"}));
    auto title = [&] { return attr(path.c_str(), "title"); };
    // The row counts from 0 in the order of the names just checked: 2 is "Dark", 1 "Classic" and 0
    // "Gray". It expects the settings window to be open, so the popup makes three windows.
    auto pickByPopup = [&](int32_t row)
    {
        clickView(*native, path);
        ASSERT_TRUE(waitForWindows(3)) << joined(logLines->take());
        pump();
        EXPECT_EQ(popupSource(path.c_str()), path + ".preset-list");
        qrv::CView* popup = nullptr;
        for (int32_t i = 0; i < selector->children().count() && popup == nullptr; ++i)
            if (selector->children()[i]->getAttrBoolC("is-popup-window"))
                popup = dynamic_cast<qrv::CView*>(selector->children()[i]);
        ASSERT_NE(popup, nullptr);
        auto* list = dynamic_cast<qrv::CTextView*>(popup->findObject(qrv::CString(".list")));
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->textWrapper->paragraphCount(), 3);
        // The built-in schemes come first in the list. More rows may follow, so just the first
        // three are compared.
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(qrv::qrvStringToUtf8(list->textWrapper->paragraphAt(i).text), names[size_t(i)]);
        const qrv::SViewAreaRect& r = list->viewArea()->totalRect();
        const qrv::STextParagraph& p = list->textWrapper->paragraphAt(row);
        click(*nativeOf(popup), int(r.x + r.width / 2), int(r.y + p.top + p.height / 2));
        EXPECT_TRUE(waitForWindows(2));
    };

    const std::string first = tone("Panel");
    const std::vector<uint8_t> before = mainPixels();
    pickByPopup(2);
    EXPECT_TRUE(waitUntil([&] { return title() == "Dark"; })) << title();
    const std::string dark = tone("Panel");
    EXPECT_NE(dark, first);
    EXPECT_TRUE(waitUntil([&] { return changedPixels(before, mainPixels()) > before.size() / 4 / 5; }));

    // Save writes the scheme to a file of the scheme files' type; Load brings it back.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qrv-schemes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "mine.ccf").string();
    auto answer = [&](const char* button, const std::string& chosen, uint32_t mode)
    {
        // The number of requests before the click shows whether the click led to a new one, so an
        // old request can't be taken for it.
        const size_t asked = system->chooserRequests.size();
        clickView(*native, full(settings, (std::string("background.colors.") + button).c_str()));
        ASSERT_TRUE(waitUntil([&] { return system->chooserRequests.size() == asked + 1; })) << button;
        // Saving asks with mode 1 and loading with mode 0. The file type offered must be the same
        // for both, or a saved file couldn't be chosen again.
        EXPECT_EQ(system->chooserRequests.back().mode, mode);
        EXPECT_EQ(system->chooserRequests.back().extensions, std::vector<std::string>{"ccf"});
        qrv::plat::ChooserAnswer reply;
        reply.cancelled = false;
        reply.paths.push_back(chosen);
        ASSERT_TRUE(system->answerChooser(reply));
        pump();
    };
    answer("save", file, 1);
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(file); }));
    // Another scheme is chosen between saving and loading. Otherwise the load would find its
    // scheme in place already and prove nothing.
    pickByPopup(1);
    EXPECT_TRUE(waitUntil([&] { return title() == "Classic"; })) << title();
    const std::string classic = tone("Panel");
    EXPECT_NE(classic, dark);
    answer("load", file, 0);
    EXPECT_TRUE(waitUntil([&] { return title() == "Dark"; })) << title();
    // The tone is compared with the one noted when the scheme was saved, so the file must carry
    // the colours and not the title alone.
    EXPECT_EQ(tone("Panel"), dark);

    pickByPopup(0);
    EXPECT_TRUE(waitUntil([&] { return title() == "Gray"; })) << title();
    EXPECT_NE(tone("Panel"), dark);
    EXPECT_NE(tone("Panel"), classic);
    std::filesystem::remove_all(folder);

    view->removed();
    const std::vector<std::string> lines = logLines->take();
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), isTimingLine)) << joined(lines);
}

} // namespace

namespace
{

// The help's change log as it is drawn: each version heading in the bold face of its font (a font
// without one would show it regular), and no rule line between the entries.
TEST_F(ChildWindows, HelpLogShowsBoldHeadingsAndNoRuleLines)
{
    qrv::CView* help = open(797, kHelp);
    ASSERT_NE(help, nullptr);
    auto* log = dynamic_cast<qrv::CTextView*>(
        editor()->uiRoot()->findObject(qrv::CString(full(help, "background.whatsnew-panel.log").c_str())));
    ASSERT_NE(log, nullptr);
    qrv::CTextWrapper* w = log->textWrapper;
    ASSERT_NE(w, nullptr);
    // The lines and glyphs examined below exist only once the layout has been made.
    w->updateLayout();
    const qrv::CFont* regular = w->fonts[qrv::kFontStyleRegular];
    const qrv::CFont* bold = w->fonts[qrv::kFontStyleBold];
    // A font without a bold face would leave this null or equal to the regular one, and the
    // headings would then look like the text below them.
    ASSERT_NE(bold, nullptr);
    EXPECT_NE(bold, regular);
    int headings = 0;
    for (int32_t i = 0; i < w->paragraphCount(); ++i)
    {
        const qrv::STextParagraph& p = w->paragraphAt(i);
        EXPECT_FALSE(p.isSeparator()) << i;
        // Text that doesn't begin with the heading's mark is passed over, but the check for rule
        // lines above has already covered it.
        if (qrv::qrvStringToUtf8(p.text).rfind("[B]Version ", 0) != 0) continue;
        ++headings;
        ASSERT_GT(p.lines.count(), 0) << i;
        const qrv::STextLine& line = *p.lines[0];
        ASSERT_GT(line.glyphs.count(), 0) << i;
        // "V" of "Version".
        EXPECT_EQ(line.glyphs[0].image, bold->images[int32_t('V')]) << i;
    }
    // Without this, a log in which no heading was recognised would pass, as the loop would have
    // skipped its checks.
    EXPECT_GT(headings, 1);
}

} // namespace
