#pragma once
// Shared by the parameter-interface tests: an instance tree and editor trees built from XML compiled
// in process, connected through the in-process connectors and driven by a headless run loop on a
// manual clock. The editor trees carry the run-time template "ui:update-timer" (a "core:timer"), which
// stands in for the editor's own update timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceUni.h"
#include "Platform/HeadlessRunLoop.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrvtest
{

using namespace qrv;

inline std::string piUtf8(const CString& s)
{
    return qrvStringToUtf8(s);
}

/// A string from UTF-8 text (a plain CString(const char*) takes 8-bit characters).
inline CString piText(const char* utf8)
{
    CString text;
    EXPECT_TRUE(
        qrvStringFromUtf8Bytes(text, reinterpret_cast<const uint8_t*>(utf8), int32_t(std::strlen(utf8))));
    return text;
}

/// Lines of an error record (empty for none); the record is not freed.
inline std::vector<std::string> piErrorLines(const CError* e)
{
    std::vector<std::string> out;
    if (e == nullptr) return out;
    for (int32_t i = 0; i < e->lines.count(); ++i)
        out.push_back(piUtf8(*e->lines[i]));
    return out;
}

/// First line of an error record, freeing it; "" for none.
inline std::string piTakeFirstLine(CError* e)
{
    const std::vector<std::string> lines = piErrorLines(e);
    qrvFreeError(e);
    return lines.empty() ? std::string() : lines.front();
}

/// Core's and the audio library's tags, registered once per process.
inline void registerPICreators()
{
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvAudioCreatorTable);
        return true;
    }();
    (void)done;
}

/// Compiles XML and builds it into target (lifecycle included). The compiled bytes live as long as the
/// process, since templates read them in place.
inline void loadPIXml(CObject* target, std::string_view xml)
{
    static std::deque<std::vector<uint8_t>> kept;
    std::vector<uint8_t>& bytes = kept.emplace_back();
    std::vector<std::string> errors;
    ASSERT_TRUE(qrv::treec::CTreeCompiler::compile(xml, "pi-test.xml", bytes, errors))
        << (errors.empty() ? "" : errors.front());
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    CError* e = target->loadTree(reader, true);
    EXPECT_EQ(e, nullptr) << (e ? piErrorLines(e)[0] : "");
    qrvFreeError(e);
}

/// The bytes of a message record.
inline std::vector<uint8_t> piBytes(const SParamInterfaceMessage& m)
{
    return m.size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(m.data, m.data + m.size);
}

/// A message record holding the given bytes.
inline void piSetBytes(SParamInterfaceMessage& m, const std::vector<uint8_t>& bytes)
{
    ASSERT_TRUE(m.assign(bytes.data(), uint32_t(bytes.size())));
}

/// Every cut of a built message: after its name and after each field but the last. A request handler
/// must fail on each of them with the reader's error, change nothing and send nothing.
inline std::vector<std::vector<uint8_t>> piCuts(const CParamInterfaceMessageWriter& writer,
                                                const std::vector<uint8_t>& whole)
{
    std::vector<std::vector<uint8_t>> cuts;
    const int32_t recorded = std::min(writer.fieldCount(), CParamInterfaceMessageWriter::kMaxRecordedFields);
    std::vector<uint32_t> ends{writer.nameEnd()};
    for (int32_t i = 0; i + 1 < recorded; ++i)
        ends.push_back(writer.fieldEnd(i));
    for (uint32_t end : ends)
        if (end < whole.size()) cuts.emplace_back(whole.begin(), whole.begin() + end);
    return cuts;
}

/// The event names of a registered tag's class record, the framework's standard event left out.
inline std::set<std::string> piEventNames(const char* tag)
{
    std::set<std::string> names;
    const SCreatorInfo* info = qrvFindCreator(CString(tag));
    if (info == nullptr || info->record == nullptr) return names;
    for (auto& node : info->record->eventHandlers)
        if (!(node.key == "release-child-bridged")) names.insert(piUtf8(node.key));
    return names;
}

/// An instance tree ("plugin.interface-base-connector") and any number of editor trees, each with its
/// own root, "ui" event bridge and "ui.interface-client-connector", connected in process. Editors find
/// the instance's root through the attribute "BaseConnectorRootPtr", as in the product.
class PITreeTest : public ::testing::Test
{
protected:
    /// Extra XML inside the instance's "plugin" after the base connector (an interface base, say).
    virtual std::string instancePluginXml() const { return ""; }
    /// Extra XML inside an editor's "ui" after the client connector.
    virtual std::string editorUiXml() const { return ""; }

    void SetUp() override
    {
        registerPICreators();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        instance = new CObject();
        instance->initAsRoot(qrvEventRegistryInit());
        loadPIXml(instance, "<tree><core:object name=\"plugin\"><other:param-interface-base-connector-uni "
                            "name=\"interface-base-connector\"/>" +
                                instancePluginXml() + "</core:object></tree>");
        baseConnector = dynamic_cast<CParamInterfaceBaseConnectorUni*>(
            instance->findObject(CString("plugin.interface-base-connector")));
        ASSERT_NE(baseConnector, nullptr);
    }

    void TearDown() override
    {
        while (!editors.empty())
            closeEditor(editors.back());
        if (instance != nullptr) instance->destroy();
        instance = nullptr;
        plat::attachRunLoop(nullptr);
        loop.reset();
    }

    /// Builds an editor tree; `fps` empty leaves the attribute out (no poll timer).
    CObject* openEditor(const std::string& fps = "30",
                        const std::string& basePath = "plugin.interface-base-connector",
                        const std::string& timerTag = "ui:update-timer")
    {
        CObject* editor = new CObject();
        editor->initAsRoot(qrvEventRegistryInit());
        CError* e = editor->setAttrPtr(CString("BaseConnectorRootPtr"), &instance, true);
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
        editors.push_back(editor);
        std::string xml = "<tree><template name=\"ui:update-timer\"><core:timer/></template>"
                          "<ui:ui-event-bridge name=\"ui\"><other:param-interface-client-connector-uni "
                          "name=\"interface-client-connector\" timer-tag=\"" +
                          timerTag + "\" base-connector=\"" + basePath + "\"";
        if (!fps.empty()) xml += " fps=\"" + fps + "\"";
        xml += "/>" + editorUiXml() + "</ui:ui-event-bridge></tree>";
        loadPIXml(editor, xml);
        return editor;
    }

    static CParamInterfaceClientConnectorUni* clientConnector(CObject* editor)
    {
        return dynamic_cast<CParamInterfaceClientConnectorUni*>(
            editor->findObject(CString("ui.interface-client-connector")));
    }

    void closeEditor(CObject* editor)
    {
        for (size_t i = 0; i < editors.size(); ++i)
            if (editors[i] == editor) editors.erase(editors.begin() + long(i));
        editor->destroy();
    }

    /// Runs the loop for the given time; timers tick at each due time on the way.
    void run(double seconds) { loop->advance(seconds); }

    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    CObject* instance = nullptr;
    CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
    std::vector<CObject*> editors;
};

} // namespace qrvtest
