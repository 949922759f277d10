#pragma once
// The UI parameters against the product's own instance, linked into the test executable: an editor
// tree whose interface client reaches the instance through the in-process connectors, a headless run
// loop on a manual clock, recording owners of handles, and a tap that writes down every message each
// way and every call the instance makes to its host.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceUni.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/RunLoopClock.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "tools/treec/CTreeCompiler.h"

#include "../../Core/Utf8.h"

namespace uitest
{

using namespace qrv;

using qrvtest::utf8;

/// Parameters of the product's instance that several tests drive.
const char* const kBands = "plugin.modMain.modPelorix.band-count";
inline const std::string kOutGain = "plugin.modMain.modPelorix.outgain";
inline const std::string kXFreq = "plugin.modMain.modPelorix.xover-freq";

inline std::string firstLine(CError* error)
{
    if (error == nullptr) return "";
    CString text;
    qrvTakeErrorText(error, text, false);
    std::string s = utf8(text);
    return s.substr(0, s.find('\n'));
}

/// Every message each way and every host call, one per line, in order.
struct Tap
{
    std::vector<std::string> lines;
    bool enabled = true;

    static Tap& get()
    {
        static Tap tap;
        return tap;
    }
    void add(const std::string& line)
    {
        if (enabled) lines.push_back(line);
    }
    std::vector<std::string> named(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    size_t count(const std::string& prefix) const { return named(prefix).size(); }
};

/// The name of a message and its first fields, for the tap: u32 values, or a quoted text where a
/// length is followed by that many printable bytes.
inline std::string describeMessage(const uint8_t* data, uint32_t size)
{
    if (size < 4) return "?";
    uint32_t n = 0;
    std::memcpy(&n, data, 4);
    if (4 + uint64_t(n) > size) return "?";
    std::string name(reinterpret_cast<const char*>(data) + 4, n);
    std::ostringstream out;
    out << name;
    const uint8_t* p = data + 4 + n;
    const uint8_t* end = data + size;
    for (int i = 0; i < 3 && p + 4 <= end; ++i)
    {
        uint32_t v = 0;
        std::memcpy(&v, p, 4);
        p += 4;
        bool text = v > 0 && v < 200 && p + v <= end;
        for (uint32_t k = 0; text && k < v; ++k)
            text = p[k] >= 32 && p[k] < 127;
        if (text)
        {
            out << " \"" << std::string(reinterpret_cast<const char*>(p), v) << '"';
            p += v;
        }
        else
            out << ' ' << (v == 0xFFFFFFFF ? std::string("-1") : std::to_string(v));
    }
    return out.str();
}

/// "test:tap-connector": the in-process client connector, writing down what passes.
class CTapConnector : public CParamInterfaceClientConnectorUni
{
public:
    bool sendToBase(const SParamInterfaceMessage& message) override
    {
        Tap::get().add("ui> " + describeMessage(message.data, message.size));
        return CParamInterfaceClientConnectorUni::sendToBase(message);
    }
    CError* poll() override
    {
        SParamInterfaceMessage scratch;
        while (baseConnector() != nullptr && baseConnector()->popMessage(clientNumber(), scratch))
        {
            Tap::get().add("<au " + describeMessage(scratch.data, scratch.size));
            queueIncoming(scratch);
        }
        return nullptr;
    }
    static CObject* create() { return qrvCreateObject<CTapConnector>(); }
};

/// "test:owner": an owner of handles that writes down what the mixin tells it. Attribute "register":
/// comma-separated paths to register (a leading '?' makes one optional); "allow-absent",
/// "keep-enabled-if-absent"; the owner is a disable target unless "not-a-view" is set.
class COwner : public CObject, public CUIParamUpdateHandler, public CUIParamDisableTarget
{
public:
    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        allowAbsent = getAttrBool("allow-absent");
        if (getAttrBool("keep-enabled-if-absent")) disableIfAbsent = false;
        isView = !getAttrBool("not-a-view");
        CStringList names;
        qrvStringSplit(getAttrString("register"), names, ',', true, true);
        for (int32_t i = 0; i < names.count(); ++i)
        {
            const bool optional = names[i]->charAt(0) == '?';
            registerUIParam(optional ? qrvStringMid(*names[i], 1) : *names[i], !optional);
        }
        return nullptr;
    }
    void attachUIParam(CUIParam* p) override { calls.push_back("attach " + utf8(p->getName())); }
    void onUIParamActivated(CUIParam* p) override { calls.push_back("activated " + utf8(p->getName())); }
    void onUIParamDeactivated(CUIParam* p) override { calls.push_back("deactivated " + utf8(p->getName())); }
    CError* onUIParamChanged(CUIParam* p, int32_t offset, int32_t count) override
    {
        calls.push_back("changed " + utf8(p->getName()) + " " + std::to_string(offset) + " " +
                        std::to_string(count));
        return nullptr;
    }
    CError* onUIParamIdChanged(const SUIParamChange& c) override
    {
        calls.push_back("id-changed " + std::to_string(c.id) + " " + std::to_string(c.elementOffset) + " " +
                        std::to_string(c.elementCount));
        return nullptr;
    }
    CError* onActivityChanged(bool active) override
    {
        calls.push_back(std::string("activity ") + (active ? "1" : "0"));
        return nullptr;
    }
    CError* setDisabled(bool d) override
    {
        if (!isView) return nullptr;
        disabled = d;
        ++disableCalls;
        return nullptr;
    }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> calls;
    bool disabled = false;
    int disableCalls = 0;
    bool isView = true;

    static CObject* create() { return qrvCreateObject<COwner>(); }
};

/// "test:listener": counts the events it is made to listen to (handler "seen"), keeping the last
/// "index" argument. Attributes "listen" (a full name) and "events" (comma-separated) register it in
/// init, before the objects after it in the description exist.
class CListener : public CObject
{
public:
    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        CStringList events;
        qrvStringSplit(getAttrString("events"), events, ',', true, true);
        for (int32_t i = 0; i < events.count(); ++i)
            listenObject(getAttrString("listen"), *events[i], CString("seen"));
        return nullptr;
    }
    static CError* seen(CObject* o, CAttrMap& args)
    {
        auto* self = static_cast<CListener*>(o);
        ++self->events;
        self->lastIndex = qrvAttrGetInt(*qrvAttrMapGet(args, "index"));
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("seen")) = SEventEntry{nullptr, seen, 1};
    }
    int events = 0;
    int32_t lastIndex = -2;
    static CObject* create() { return qrvCreateObject<CListener>(); }
};

inline void registerHarnessTags()
{
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:tap-connector", CTapConnector::create, CParamInterfaceClientConnectorUni::setupClass},
            {"test:owner", COwner::create, CObject::classSetup},
            {"test:listener", CListener::create, CListener::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// The product's instance with its host calls written to the tap, each with the thread it ran on.
class CProductInstance : public CAudioWrapper
{
public:
    void setHostParamValue(uint32_t index, double value) override
    {
        Tap::get().add("host perform " + std::to_string(index) + " " + std::to_string(value) + thread());
        ++performs;
    }
    void onProgramChanged(const SUpdateRecord*) override {}
    void beginHostEdit(uint32_t index) override
    {
        Tap::get().add("host begin " + std::to_string(index) + thread());
        ++begins;
    }
    void endHostEdit(uint32_t index) override
    {
        Tap::get().add("host end " + std::to_string(index) + thread());
        ++ends;
    }
    std::string thread() const { return std::this_thread::get_id() == mainThread ? "" : " (other thread)"; }

    std::thread::id mainThread = std::this_thread::get_id();
    int begins = 0;
    int ends = 0;
    int performs = 0;
};

/// Reads included fragments from the folder of the shared run-time templates (Resources/UI), as the
/// editor's own description includes them.
inline bool readUIResource(const std::string& name, std::string& text, std::string& error)
{
    std::string folder = QRV_PARAM_TEMPLATES;
    folder = folder.substr(0, folder.rfind('/') + 1);
    std::ifstream in(folder + name);
    if (!in)
    {
        error = "cannot read " + folder + name;
        return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

/// A product instance and editors on it. Group names of the product are "1", "2", ...
class UIParamHarness : public ::testing::Test
{
protected:
    static constexpr const char* kModule = "plugin.modMain.modPelorix.";

    void SetUp() override
    {
        ASSERT_NE(qrvApplication, nullptr);
        ASSERT_NE(qrvSharedObject, nullptr);
        registerHarnessTags();
        Tap::get().lines.clear();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        instance = std::make_unique<CProductInstance>();
        const std::string error = firstLine(instance->init());
        ASSERT_EQ(error, "");
        instance->completeInit();
        instance->setSampleRate(48000.0);
        instance->setInputChannelCounts(2, 0);
        instance->setOutputChannelCount(2);
        instance->startProcessing();
        instanceRoot = instance->getRoot();
        base = dynamic_cast<CAudioInterfaceBase*>(instanceRoot->findObject(CString("plugin.interface-base")));
        ASSERT_NE(base, nullptr);
    }

    void TearDown() override
    {
        while (!editors.empty())
            closeEditor(editors.back());
        instance.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
    }

    /// An editor whose "ui" holds the tapped connector, the interface client and `uiXml`.
    CObject* openEditor(const std::string& uiXml, bool answer = true, std::string* loadError = nullptr)
    {
        auto* editor = new CObject();
        editor->initAsRoot(qrvEventRegistryInit());
        qrvFreeError(editor->setAttrPtr(CString("BaseConnectorRootPtr"), &instanceRoot, true));
        editors.push_back(editor);
        const std::string xml =
            "<tree><template name=\"ui:update-timer\"><core:timer/></template>"
            "<include file=\"ParamTemplates.xml\"/>"
            "<ui:ui-event-bridge name=\"ui\"><test:tap-connector name=\"interface-client-connector\" "
            "timer-tag=\"ui:update-timer\" base-connector=\"plugin.interface-base-connector\"/>"
            "<audio:interface-client name=\"interface-client\" "
            "client-connector=\"^interface-client-connector\" "
            "group-names-param=\"plugin.modMain.io-params.group-names\"/>" +
            uiXml + "</ui:ui-event-bridge></tree>";
        std::vector<uint8_t>& bytes = compiled.emplace_back();
        std::vector<std::string> errors;
        const qrv::treec::TreeIncludeReader includes = readUIResource;
        EXPECT_TRUE(
            qrv::treec::CTreeCompiler::compile(xml, "ui-param-test.xml", bytes, errors, nullptr, &includes))
            << (errors.empty() ? "" : errors.front());
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        const std::string error = firstLine(editor->loadTree(reader, true));
        if (loadError != nullptr)
            *loadError = error;
        else
            EXPECT_EQ(error, "");
        if (answer) pump();
        return editor;
    }

    void closeEditor(CObject* editor)
    {
        for (size_t i = 0; i < editors.size(); ++i)
            if (editors[i] == editor) editors.erase(editors.begin() + long(i));
        editor->destroy();
    }

    /// Fetches the audio side's answers for every editor and delivers them.
    void pump()
    {
        for (int round = 0; round < 3; ++round)
        {
            for (CObject* editor : editors)
                if (auto* c = dynamic_cast<CTapConnector*>(
                        editor->findObject(CString("ui.interface-client-connector"))))
                    qrvFreeError(c->poll());
            loop->runUntilIdle();
        }
    }

    CObject* ui(const char* path = "")
    {
        return editors.back()->findObject(CString((std::string("ui") + path).c_str()));
    }
    template <class T> T* at(const std::string& path)
    {
        return dynamic_cast<T*>(editors.back()->findObject(CString(("ui." + path).c_str())));
    }
    CAudioInterfaceClient* client() { return at<CAudioInterfaceClient>("interface-client"); }

    /// A bridge on a product parameter.
    static std::string bridgeXml(const std::string& name, const std::string& param)
    {
        return "<ui:param-bridge name=\"" + name + "\" interface-client=\"ui.interface-client\" param=\"" +
               param + "\"/>";
    }

    /// The instance's value of a parameter (group, element).
    double audioValue(const std::string& param, uint32_t group, uint32_t element = 0)
    {
        CAudioParam* p = instance->getCollector()->findParam(CString(param.c_str()));
        if (p == nullptr) return -1e300;
        SParamLock lock;
        qrvParamLock(lock, p, nullptr);
        const double v = p->getValues().readValue(group, element);
        qrvParamUnlock(lock);
        return v;
    }

    /// Sets a parameter of the instance in group 0 from element 0, as a host or preset would.
    void setAudio(const std::string& param, const std::vector<double>& values, uint32_t group = 0)
    {
        CAudioParam* p = instance->getCollector()->findParam(CString(param.c_str()));
        ASSERT_NE(p, nullptr) << param;
        CAudioParamValueSpan span;
        span.group = group;
        span.elementCount = int32_t(values.size());
        span.values = values.data();
        span.elementSize = 1;
        span.dataType = p->getValues().getDataType();
        span.isSingleGroup = p->getValues().isSingleGroup();
        span.isSingleElement = p->getValues().isSingleElement();
        SParamChangeContext context;
        p->setValue(span, nullptr, &context);
    }

    /// The instance's undo history titles, "Undo history start" left out.
    std::vector<std::string> history()
    {
        CStringList names;
        base->getHistory(names);
        std::vector<std::string> out;
        for (int32_t i = 1; i < names.count(); ++i)
            out.push_back(utf8(*names[i]));
        return out;
    }

    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<CProductInstance> instance;
    CObject* instanceRoot = nullptr;
    CAudioInterfaceBase* base = nullptr;
    std::vector<CObject*> editors;
    std::deque<std::vector<uint8_t>> compiled;
};

} // namespace uitest
