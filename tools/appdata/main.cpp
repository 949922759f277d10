// qrv_appdata <out-dir> <routing-presets.txt> <scheme.txt>...: writes the five built-in application-data
// records through the product's own save paths. A headless instance and editor run on an empty store
// (XDG_CONFIG_HOME must name an empty or missing folder); each record file the store writes is then
// copied to <out-dir> under its resource name. The first scheme is the default one; every scheme file
// is named after its scheme.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "AppDataSource.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CFileReplace.h"
#include "Core/CFileWriter.h"
#include "Core/CWriteSeqBuffer.h"
#include "Editor/CAudioWrapperVST3Editor.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CPresetBankList.h"
#include "UI/CUIParam.h"
#include "host/HostComponentHandler.h"
#include "host/HostContext.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace qrv;
namespace fs = std::filesystem;

namespace
{

constexpr uint32_t kListRecordId = qrvRecordId("alst");
constexpr uint32_t kAllGroups = ~0u;
constexpr const char* kBankName = "Built-in";

// Thrown by fail() and caught in main, which prints the text and returns 1. On the way out a fully
// built CHeadlessProduct is closed by its destructor.
struct SFailure
{
    std::string what;
};

// It does not return, so callers can test a pointer, call this and use the pointer on the next
// line without an else branch.
[[noreturn]] void fail(const std::string& what)
{
    throw SFailure{what};
}

// Binary mode keeps the bytes as they are, which copyRecord relies on as much as the text sources
// do. An empty file gives an empty string, not a failure.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

CString str(const std::string& s)
{
    CString out;
    qrvStringFromUtf8(out, s.c_str());
    return out;
}

/// The host side: a headless window system, the host's context and run loop, one product instance
/// with its editor attached.
class CHeadlessProduct
{
public:
    // The window system is installed before the instance exists, so the editor opened below finds
    // it. A failed step throws, so a finished object has a started instance and an attached view.
    CHeadlessProduct()
    {
        m_system.setScreens({plat::Screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}});
        plat::installWindowSystem(&m_system);
        Steinberg::FUnknown* unknown = CAudioWrapperVST3::createInstance(nullptr);
        if (unknown == nullptr) fail("no instance");
        unknown->queryInterface(Steinberg::Vst::IComponent::iid, reinterpret_cast<void**>(&m_component));
        unknown->queryInterface(Steinberg::Vst::IEditController::iid,
                                reinterpret_cast<void**>(&m_controller));
        // queryInterface took a reference for each member; this drops the one from createInstance,
        // and the object then lives on the two members alone.
        unknown->release();
        if (m_component == nullptr || m_controller == nullptr) fail("the instance lacks its interfaces");
        if (m_component->initialize(m_context.unknown()) != Steinberg::kResultOk)
            fail("the instance does not start");
        m_controller->setComponentHandler(&m_handler);
        m_view = m_controller->createView("editor");
        if (m_view == nullptr) fail("no editor view");
        if (m_view->attached(reinterpret_cast<void*>(uintptr_t(0x4a00007)),
                             CAudioWrapperVST3Editor::kPlatformType) != Steinberg::kResultOk)
            fail("the editor does not open");
        // Gives the new editor some turns of the run loop and painting before callers look up its
        // objects.
        pump(8);
    }
    // Both steps return at once if run() has already made them. The window system is taken out
    // last, because closing the view may still need it, and before m_system itself is destroyed.
    ~CHeadlessProduct()
    {
        closeEditor();
        shutDown();
        plat::installWindowSystem(nullptr);
    }

    // One turn runs the host's loop once and then paints, so work queued by the loop can show in
    // the same turn.
    void pump(int turns)
    {
        for (int i = 0; i < turns; ++i)
        {
            m_context.runOnce();
            m_system.pumpPaint();
        }
    }
    /// Closing the editor destroys its tree; the palette then saves its cache.
    void closeEditor()
    {
        if (m_view == nullptr) return;
        // The view must be told it is removed while its reference is still held; clearing the
        // pointer afterwards makes a second call do nothing.
        m_view->removed();
        m_view->release();
        m_view = nullptr;
    }
    /// Ends the instance: the collector's store writer writes the shared parameters' last values.
    void shutDown()
    {
        // Call closeEditor() first. After this call m_component is null and wrapper() gives null
        // too, so param() and registry() may be used only before it.
        if (m_component == nullptr) return;
        m_component->terminate();
        m_controller->release();
        m_component->release();
        m_component = nullptr;
        m_controller = nullptr;
    }

    CAudioWrapperVST3* wrapper() { return dynamic_cast<CAudioWrapperVST3*>(m_component); }
    CObject* uiObject(const char* path)
    {
        // A closed editor, a missing root and an unknown path all give null here and end in the
        // same failure, so callers get a valid object and need to check its type only.
        auto* editor = dynamic_cast<CAudioWrapperVST3Editor*>(m_view);
        CObject* found = editor != nullptr && editor->uiRoot() != nullptr
                             ? editor->uiRoot()->findObject(CString(path))
                             : nullptr;
        if (found == nullptr) fail(std::string("no ") + path);
        return found;
    }
    CAudioParam* param(const char* name)
    {
        CAudioParam* p = wrapper()->getCollector()->findParam(CString(name));
        // A parameter without its info counts as missing too.
        if (p == nullptr || p->getInfo() == nullptr) fail(std::string("no parameter ") + name);
        return p;
    }
    CAudioParamRegistry* registry(const char* name)
    {
        // dynamic_cast passes null through, so an unknown name and a registry of another type both
        // end in the failure below.
        auto* r =
            dynamic_cast<CAudioParamRegistry*>(wrapper()->getCollector()->findRegistryByName(CString(name)));
        if (r == nullptr) fail(std::string("no registry ") + name);
        return r;
    }

private:
    // Declared first and so destroyed last, after the context and handler that are used alongside
    // it.
    plat::HeadlessWindowSystem m_system;
    host::CHostContext m_context{true};
    host::CHostComponentHandler m_handler;
    // Two interfaces of one object, each holding its own reference until shutDown().
    Steinberg::Vst::IComponent* m_component = nullptr;
    Steinberg::Vst::IEditController* m_controller = nullptr;
    Steinberg::IPlugView* m_view = nullptr;
};

// The value of group 0, element 0 is an id, which is looked up in the parameter's data for the raw
// bytes. The lock is held until they are in the local array. A parameter with no format, group or
// element gives an empty array.
CArray<uint8_t> rawValue(CAudioParam* param)
{
    param->lockValueMutex();
    const CAudioParamStorage& values = param->getValues();
    CArray<uint8_t> bytes;
    if (values.isFormatSet() && values.getGroupCount() > 0 && values.getElementCount(0) > 0)
        bytes = values.getData().getRawItem(qrvParamValueToId(values.getGroupValues(0)[0]));
    param->unlockValueMutex();
    return bytes;
}

// Two empty arrays are equal, so a caller waiting for data must first make sure that it expects
// some.
bool sameBytes(const CArray<uint8_t>& a, const CArray<uint8_t>& b)
{
    if (a.count() != b.count()) return false;
    for (int32_t i = 0; i < a.count(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

/// The palette takes the scheme, writes what it holds back into its parameter (one entry per name of
/// an editable colour) and the audio side receives it; then the colour registry's preset is taken.
void captureScheme(CHeadlessProduct& product, const std::string& name, const std::vector<uint8_t>& scheme,
                   const std::vector<std::string>& colours, CAudioPreset& preset)
{
    auto* palette = dynamic_cast<CDynamicPalette*>(product.uiObject("ui.palette"));
    auto* uiParam = dynamic_cast<CUIParam*>(product.uiObject("ui.palette.ui-param-palette"));
    if (palette == nullptr || uiParam == nullptr) fail("no palette");
    // Storing keeps editable colours only, so any other name would drop out of the preset
    // unnoticed. Checking first stops with the colour's name before the palette is changed.
    for (const std::string& colour : colours)
    {
        auto found = palette->colorMap.find(str(colour));
        if (found == palette->colorMap.end() || !found->second->isEditable())
            fail("scheme " + name + ": " + colour + " is no editable colour of the palette");
    }
    if (CError* e = palette->applyScheme(scheme.data(), int32_t(scheme.size())))
    {
        // The text is copied out before the error is freed.
        const std::string text = qrvStringToUtf8(qrvErrorText(e));
        qrvFreeError(e);
        fail("scheme " + name + ": " + text);
    }
    if (CError* e = palette->storeScheme())
    {
        qrvFreeError(e);
        fail("scheme " + name + " cannot be stored");
    }
    const CArray<uint8_t>* item = uiParam->getDataItem(0, 0);
    // An empty item has to stop here: rawValue also gives an empty array for an unset parameter,
    // and the wait below would then succeed with nothing transferred.
    if (item == nullptr || item->count() == 0) fail("scheme " + name + " was not written");
    // A copy: the item is replaced when the value comes back from the instance.
    const CArray<uint8_t> written = *item;
    CAudioParam* paletteParam = product.param("plugin.modMain.uicolor-params.palette");
    // Waits for the palette value to cross to the instance, at most 400 turns. If the bytes match
    // after three turns it pumps three times; if they match already it does not pump.
    for (int turn = 0; turn < 400 && !sameBytes(rawValue(paletteParam), written); ++turn)
        product.pump(1);
    // The loop ends on arrival and on running out of turns alike; this second comparison tells
    // them apart.
    if (!sameBytes(rawValue(paletteParam), written)) fail("scheme " + name + " did not reach the instance");
    SParamChangeContext context;
    // The name must be set before the registry is stored, since the preset takes its title from
    // it. For a scheme "Dark" the check below expects "QRUS:Dark".
    product.param("plugin.modMain.uicolor-params.mode-name")
        ->setStringValue(0, 0, str(name), nullptr, nullptr, &context);
    product.registry("plugin.param-registry-uicolor")->storePresetStates(preset, kAllGroups);
    if (!(preset.name == qrvStringConcat(CString("QRUS:"), str(name))))
        fail("scheme " + name + ": preset named " + qrvStringToUtf8(preset.name));
    product.pump(2);
}

/// Sets the routing parameters of group 0 and takes the routing registry's preset.
void captureRouting(CHeadlessProduct& product, const appdata::SRoutingPreset& source, CAudioPreset& preset)
{
    // Nothing is reset here between presets, and one instance serves them all in turn, so a source
    // should list each key whose value matters.
    for (const auto& v : source.values)
    {
        // The key "in-routing" becomes "plugin.modMain.io-params.in-routing".
        const std::string full = "plugin.modMain.io-params." + v.key;
        CAudioParam* p = product.param(full.c_str());
        SParamChangeContext context;
        if (!v.texts.empty())
        {
            // Texts are set one element at a time, the index in the list being the element number;
            // numbers go in a single call below.
            for (size_t i = 0; i < v.texts.size(); ++i)
                p->setStringValue(0, uint32_t(i), str(v.texts[i]), nullptr, nullptr, &context);
            continue;
        }
        // The span borrows the numbers from the source and takes its single-group and
        // single-element flags from the parameter's present values, so its shape fits the
        // parameter. The list "1,2" gives an element count of 2.
        CAudioParamValueSpan span;
        span.elementCount = int32_t(v.numbers.size());
        span.values = v.numbers.data();
        span.isSingleGroup = p->getValues().isSingleGroup();
        span.isSingleElement = p->getValues().isSingleElement();
        p->setValue(span, nullptr, &context);
    }
    product.pump(2);
    product.registry("plugin.param-registry-io")->storePresetStates(preset, kAllGroups);
    // The routing registry names no title parameter: the title is given here.
    preset.name = str("QRIO:" + source.title);
}

// Writes the banks to a sequential buffer, joins that into one array and hands it to the global
// store. The record name is also the file name that run() later looks for under the store's
// folder.
void storeList(const char* record, const CObjArray<CAudioPresetBank>& banks)
{
    CWriteSeqBuffer buffer;
    CArray<uint8_t> bytes;
    if (CError* e = qrvWritePresetBankList(buffer, banks))
    {
        qrvFreeError(e);
        fail(std::string(record) + ": cannot write the list");
    }
    if (!buffer.copyTo(bytes)) fail("out of memory");
    if (!qrvAppDataGlobal()->setData(CString(record), bytes, nullptr, kListRecordId))
        fail(std::string(record) + ": cannot store");
}

// The whole record is read before the target is replaced. Its size passes through int32_t, so a
// record must stay below 2 GiB.
void copyRecord(const fs::path& from, const fs::path& to)
{
    const std::string bytes = readText(from.string());
    CError* e = qrvReplaceFile(str(to.string()), [&](CFileWriter& writer)
                               { return writer.write(bytes.data(), int32_t(bytes.size())); });
    if (e != nullptr)
    {
        const std::string text = qrvStringToUtf8(qrvErrorText(e));
        qrvFreeError(e);
        fail(to.string() + ": " + text);
    }
}

void run(int argc, char** argv)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty value fails as well, its first character being the terminator rather than a slash.
    if (config == nullptr || config[0] != '/') fail("XDG_CONFIG_HOME must name the temporary store's folder");
    const fs::path store(config);
    // Settings left from an earlier run would be loaded by the instance and could end up in the
    // records, so this comes before the product is built.
    if (fs::exists(store / "Qorvant")) fail(store.string() + " is not empty");
    const fs::path out(argv[1]);

    // All sources are parsed before the product starts, so a faulty line ends the run with no
    // instance to close.
    std::vector<appdata::SRoutingPreset> routing;
    std::string error;
    if (!appdata::buildRoutingPresets(readText(argv[2]), routing, error))
        fail(std::string(argv[2]) + ": " + error);
    struct SScheme
    {
        std::string name;
        std::vector<uint8_t> data;
        std::vector<std::string> colours;
    };
    std::vector<SScheme> schemes;
    // main requires at least one scheme argument, which schemes.front() below depends on.
    for (int i = 3; i < argc; ++i)
    {
        // The stem drops the folder and the last extension: "schemes/Dark.txt" is named "Dark".
        SScheme s{fs::path(argv[i]).stem().string(), {}, {}};
        if (!appdata::buildScheme(readText(argv[i]), s.data, error, &s.colours))
            fail(std::string(argv[i]) + ": " + error);
        schemes.push_back(std::move(s));
    }

    {
        CHeadlessProduct product;
        CObjArray<CAudioPresetBank> colourBanks;
        CAudioPresetBank* schemeBank = colourBanks.addNew();
        // One slot per scheme, so at(i) is valid for each index used below.
        if (schemeBank == nullptr || !schemeBank->resize(int32_t(schemes.size()))) fail("out of memory");
        schemeBank->name = CString(kBankName);
        // The default scheme goes last, so the editor closes on it and its cache holds its ramps.
        for (size_t i = schemes.size(); i-- > 0;)
            captureScheme(product, schemes[i].name, schemes[i].data, schemes[i].colours,
                          *schemeBank->at(int32_t(i)));
        // The captures ran backwards but each preset went to its own slot: with three schemes the
        // order was 2, 1, 0, while the list still reads 0, 1, 2 as on the command line.
        storeList("uicolor-presets", colourBanks);

        CObjArray<CAudioPresetBank> routingBanks;
        CAudioPresetBank* presets = routingBanks.addNew();
        if (presets == nullptr || !presets->resize(int32_t(routing.size()))) fail("out of memory");
        presets->name = CString(kBankName);
        for (size_t i = 0; i < routing.size(); ++i)
            captureRouting(product, routing[i], *presets->at(int32_t(i)));
        storeList("routing-presets-sys", routingBanks);

        // Some of the files gathered below are written only by these two steps, so they must come
        // before the copying.
        product.closeEditor();
        product.shutDown();
    }
    // Set once the instance has ended, so nothing it saves while closing can replace the default
    // scheme's name.
    qrvAppDataSetString(qrvAppDataLocal(), CString("uicolor-name"), str(schemes.front().name), nullptr);

    const fs::path global = store / "Qorvant";
    const fs::path local = global / "Audio Plug-Ins" / "Pelorix";
    // Pairs each store file with its resource name, whose prefix tells the global folder from the
    // product's local one.
    const std::pair<fs::path, const char*> records[] = {
        {global / "routing-presets-sys", "AppDataGlobal_routing-presets-sys"},
        {global / "uicolor-presets", "AppDataGlobal_uicolor-presets"},
        {local / "ui-palette-cache", "AppDataLocal_ui-palette-cache"},
        {local / "uicolor-name", "AppDataLocal_uicolor-name"},
        {local / "uicolor-palette", "AppDataLocal_uicolor-palette"},
    };
    fs::create_directories(out);
    for (const auto& [from, name] : records)
    {
        // Stops at the first missing record; those copied before it stay in the output folder.
        if (!fs::exists(from)) fail(from.string() + " was not written");
        copyRecord(from, out / name);
    }
}

} // namespace

// Returns 2 for a wrong command line, 1 for a failure reported through fail() and 0 when all
// records were copied.
int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: qrv_appdata <out-dir> <routing-presets.txt> <scheme.txt>...\n";
        return 2;
    }
    try
    {
        run(argc, argv);
    }
    catch (const SFailure& f)
    {
        std::cerr << "qrv_appdata: " << f.what << "\n";
        return 1;
    }
    return 0;
}
