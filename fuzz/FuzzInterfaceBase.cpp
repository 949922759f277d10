// Runs requests on a parameter interface base: the input is a list of (request index, length,
// field bytes) chunks, each sent as the request of that index with those bytes after its name. The
// base starts with two listened parameters (ids 1 and 2), a listened unknown registry (id 3) and an
// open undo entry (id 1). Every message the base sends must carry a name; a failing request sends
// nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceBase.h"

namespace
{

using namespace qrv;

// Stands at the far end of the base's connection: what the base sends arrives in sendToClient(),
// and send() and finishOk() feed requests in through processClientData().
class RecordingConnector : public CParamInterfaceBaseConnector
{
public:
    void sendToClient(uint32_t, SParamInterfaceMessage& message) override
    {
        if (CParamInterface::messageName(message).isEmpty()) std::abort();
        ++sent;
        message.clear();
    }
    // Runs on over the whole input, set-up requests included, so it says something only as a
    // difference taken around one request.
    int sent = 0;
};

// Adds nothing of its own; it is the type the creator row instantiates, with the set-up taken from
// CParamInterfaceBase.
class FuzzBase : public CParamInterfaceBase
{
};

/// A fresh event registry (the root owns it); the tags are registered on the first call.
CEventRegistry* registry()
{
    // The static initialiser runs once per process, while the function itself is called for each
    // input. The tables have to be in place before build() asks for a child by tag.
    static const bool registered = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvAudioCreatorTable);
        static const qrvCreatorEntry rows[] = {
            {"fuzz:recording-connector", qrvCreateObject<RecordingConnector>, CObject::classSetup},
            {"fuzz:interface-base", qrvCreateObject<FuzzBase>, CParamInterfaceBase::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(rows);
        return true;
    }();
    (void)registered;
    return qrvEventRegistryInit();
}

// elementSize must be 1 or 2, as it indexes the two static slots directly. The slots outlive each
// input's tree, so the pointers given to setInfo() stay valid.
const CAudioParamInfo& info(int32_t elementSize)
{
    static CAudioParamInfo infos[2];
    CAudioParamInfo& i = infos[elementSize - 1];
    // A size of 0 marks a slot that has not been filled; later inputs reuse the filled one.
    if (i.elementSize == 0)
    {
        // Size 1 takes just 0.25, size 2 takes both values; each lies within the 0 to 1 range set
        // below.
        const double defaults[2] = {0.25, 0.5};
        i.elementSize = elementSize;
        i.name = CString(elementSize == 1 ? "fuzz.one" : "fuzz.two");
        for (int32_t k = 0; k < elementSize; ++k)
        {
            i.minValues.add(0.0);
            i.maxValues.add(1.0);
        }
        i.defValues.setFormat(elementSize, kParamDataFloat, 0, 0);
        i.defValues.setDefaults(defaults, elementSize, nullptr);
    }
    return i;
}

// Adds a child to the root and brings it up. The attributes go in before init(), so that it runs
// with them already set. A child that cannot be made or initialised ends the run, so callers need
// no null check.
CObject* build(CObject* root, const char* tag, const char* name,
               std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    CObject* child = nullptr;
    if (CError* e = root->addChild(CString(tag), CString(name), &child))
    {
        qrvFreeError(e);
        std::abort();
    }
    for (const auto& [key, value] : attributes)
        qrvFreeError(child->setAttributeText(CString(key), CString(value), true));
    if (CError* e = child->init())
    {
        qrvFreeError(e);
        std::abort();
    }
    return child;
}

// The field bytes go in raw after the name, so they need not match what the request expects. With
// n of 0 the message is the name alone. The caller must free the returned error.
CError* send(RecordingConnector* connector, const char* name, const uint8_t* fields, size_t n)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    if (n > 0) writer.writeBytes(fields, int32_t(n));
    SParamInterfaceMessage message;
    if (!writer.finish(message)) std::abort();
    CMemoryReader reader(message.data, int32_t(message.size));
    return connector->processClientData(reader);
}

// For set-up requests, which have to succeed: an error here means the starting state is missing,
// and it aborts instead of being passed back as send() does.
void finishOk(RecordingConnector* connector, CParamInterfaceMessageWriter& writer)
{
    SParamInterfaceMessage message;
    if (!writer.finish(message)) std::abort();
    CMemoryReader reader(message.data, int32_t(message.size));
    if (CError* e = connector->processClientData(reader))
    {
        qrvFreeError(e);
        std::abort();
    }
}

// The text, if given, is written ahead of the numbers: {1} with "fuzz.one" gives the name, the
// string, then 1.
void sendOk(RecordingConnector* connector, const char* name, std::initializer_list<uint32_t> fields,
            const char* text = nullptr)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    if (text != nullptr) writer.writeString(CString(text));
    for (uint32_t v : fields)
        writer.writeU32(v);
    finishOk(connector, writer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each chunk takes at least two bytes, so this limit also caps one run at 2048 requests.
    if (size > 4096) return 0;
    CObject* root = new CObject();
    // A new tree for each input keeps requests of one run from affecting the next.
    root->initAsRoot(registry());
    build(root, "audio:audio-env", "audio-env", {});
    auto* collector = static_cast<CAudioParamCollector*>(
        build(root, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
    // The cast holds because the row registered for this tag creates a RecordingConnector.
    auto* connector = static_cast<RecordingConnector*>(
        build(root, "fuzz:recording-connector", "interface-base-connector", {}));
    build(root, "fuzz:interface-base", "interface-base",
          {{"base-connector", "^interface-base-connector"},
           {"param-collector", "^param-collector"},
           {"undo-count-max", "5"}});
    // Both parameters get their descriptions, with one and two elements, before anything listens
    // to them.
    collector->getParam(CString("fuzz.one"))->setInfo(&info(1), nullptr, nullptr);
    collector->getParam(CString("fuzz.two"))->setInfo(&info(2), nullptr, nullptr);
    sendOk(connector, "listen-param", {1}, "fuzz.one");
    sendOk(connector, "listen-param", {2}, "fuzz.two");
    sendOk(connector, "listen-registry", {3}, "fuzz.none");
    CParamInterfaceMessageWriter undo{CString("create-undo-data")};
    undo.writeU32(1);
    undo.writeString(CString("Gesture"));
    undo.writeFlag(true);
    undo.writeU32(7);
    finishOk(connector, undo);

    size_t at = 0;
    // A chunk needs its two header bytes; a single byte left at the end is ignored.
    while (at + 2 <= size)
    {
        // The remainder maps any byte to a valid index, so no input is wasted on an unknown
        // request name.
        const char* name = kPIBaseRequestNames[data[at] % std::size(kPIBaseRequestNames)];
        // The length is cut to what is left. With size 10, at 4 and a length byte of 200, n is 4,
        // and the step below ends exactly at 10.
        const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
        const int before = connector->sent;
        CError* e = send(connector, name, data + at + 2, n);
        if (e != nullptr)
        {
            qrvFreeError(e);
            if (connector->sent != before) std::abort();
        }
        at += 2 + n;
    }
    root->destroy();
    return 0;
}
