#pragma once
// The editor-side tests of the parameter interface: a recording stand-in for the audio side's base
// (it answers every request name, keeps what it was sent and replies what a test tells it to) and
// builders for the messages the base sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "PITestSupport.h"

namespace qrvtest
{

using namespace qrv;

/// One message the recording base received: its name and the bytes after the name.
struct SSeen
{
    std::string name;
    std::vector<uint8_t> fields;

    uint32_t u32(size_t offset) const
    {
        uint32_t v = 0;
        if (offset + 4 <= fields.size()) std::memcpy(&v, fields.data() + offset, 4);
        return v;
    }
    double f64(size_t offset) const
    {
        double v = 0;
        if (offset + 8 <= fields.size()) std::memcpy(&v, fields.data() + offset, 8);
        return v;
    }
};

/// "test:recording-base": served by "^interface-base-connector"; every request of both base tables
/// is recorded; names in `failing` make their handler fail.
class CRecordingBase : public CObject, public CParamInterfaceEndpoint
{
public:
    CObject* endpointObject() noexcept override { return this; }
    bool vizActivity(uint64_t& serial) noexcept override
    {
        if (!reportsActivity) return false;
        serial = activity;
        return true;
    }

    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        if (CError* e = findObjectByAttr<CParamInterfaceBaseConnector>(&connector, "base-connector", true))
            return e;
        connector->setBaseObject(this);
        return nullptr;
    }
    void release() override
    {
        if (connector != nullptr) connector->setBaseObject(nullptr);
        connector = nullptr;
        CObject::release();
    }

    static CError* record(CObject* object)
    {
        auto* self = dynamic_cast<CRecordingBase*>(object);
        CMemoryReader& reader = self->messageReader();
        int64_t position = 0;
        int64_t size = 0;
        reader.getPosition(position);
        reader.getSize(size);
        std::vector<uint8_t> all(static_cast<size_t>(size));
        reader.setPosition(0);
        if (size > 0) qrvFreeError(reader.read(all.data(), int32_t(size)));
        uint32_t nameLength = 0;
        std::memcpy(&nameLength, all.data(), 4);
        SSeen seen;
        seen.name.assign(reinterpret_cast<const char*>(all.data()) + 4, nameLength);
        seen.fields.assign(all.begin() + position, all.end());
        self->seen.push_back(seen);
        for (const std::string& name : self->failing)
            if (name == seen.name) return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "refused");
        return nullptr;
    }

    static void setup(CClassRecord* classRecord)
    {
        CObject::classSetup(classRecord);
        for (const char* name : kPIBaseRequestNames)
            *qrvClassEventMapGet(classRecord->eventHandlers, name) = SEventEntry{record, nullptr, 0};
        for (const char* name : kPIAudioBaseRequestNames)
            *qrvClassEventMapGet(classRecord->eventHandlers, name) = SEventEntry{record, nullptr, 0};
    }

    /// Names received, in order; with a name: only those of that name.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const SSeen& s : seen)
            out.push_back(s.name);
        return out;
    }
    std::vector<SSeen> named(const std::string& name) const
    {
        std::vector<SSeen> out;
        for (const SSeen& s : seen)
            if (s.name == name) out.push_back(s);
        return out;
    }

    /// Queues a finished message for a client.
    void reply(uint32_t client, CParamInterfaceMessageWriter& writer)
    {
        SParamInterfaceMessage message;
        ASSERT_TRUE(writer.finish(message));
        connector->sendToClient(client, message);
    }
    /// Queues a message of a name and raw field bytes.
    void replyRaw(uint32_t client, const std::string& name, const std::vector<uint8_t>& fields)
    {
        CParamInterfaceMessageWriter writer{CString(name.c_str())};
        if (!fields.empty()) writer.writeBytes(fields.data(), int32_t(fields.size()));
        reply(client, writer);
    }

    CParamInterfaceBaseConnector* connector = nullptr;
    std::vector<SSeen> seen;
    std::vector<std::string> failing;
    /// With reportsActivity, vizActivity answers `activity`; without, the base cannot tell.
    bool reportsActivity = false;
    uint64_t activity = 0;
};

inline void registerRecordingBase()
{
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:recording-base", qrvCreateObject<CRecordingBase>, CRecordingBase::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// Little-endian field bytes.
class FieldBytes
{
public:
    FieldBytes& u32(uint32_t v)
    {
        append(&v, 4);
        return *this;
    }
    FieldBytes& f64(double v)
    {
        append(&v, 8);
        return *this;
    }
    FieldBytes& str(const std::string& s)
    {
        u32(uint32_t(s.size()));
        append(s.data(), s.size());
        return *this;
    }
    FieldBytes& bytes(const std::vector<uint8_t>& b)
    {
        append(b.data(), b.size());
        return *this;
    }
    /// Drops the last n bytes (a cut message).
    FieldBytes& cut(size_t n)
    {
        data.resize(data.size() > n ? data.size() - n : 0);
        return *this;
    }
    std::vector<uint8_t> data;

private:
    void append(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
};

/// Runs one message on a client as its connector's dispatch does and returns the handler's error
/// (the connector itself only logs it).
inline CError* dispatchTo(CParamInterfaceClient* client, const std::string& name,
                          const std::vector<uint8_t>& fields)
{
    std::vector<uint8_t> bytes;
    const uint32_t n = uint32_t(name.size());
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), fields.begin(), fields.end());
    std::lock_guard<std::recursive_mutex> guard(client->messageLock());
    client->messageReader() = CMemoryReader(bytes.data(), int32_t(bytes.size()));
    CError* error = CParamInterface::dispatch(client, client->messageReader());
    client->messageReader() = CMemoryReader();
    return error;
}

/// True when the message fails on the client with the reader's premature-end error.
inline bool failsShort(CParamInterfaceClient* client, const std::string& name,
                       const std::vector<uint8_t>& fields)
{
    return piTakeFirstLine(dispatchTo(client, name, fields)).find("Premature end of memory resource") !=
           std::string::npos;
}

/// An instance with the recording base and editors whose "ui" holds an audio interface client (and
/// whatever editorExtraXml adds after it).
class ClientTreeTest : public PITreeTest
{
protected:
    std::string instancePluginXml() const override
    {
        return "<test:recording-base name=\"interface-base\" base-connector=\"^interface-base-connector\"/>";
    }
    std::string editorUiXml() const override
    {
        return "<audio:interface-client name=\"interface-client\" "
               "client-connector=\"^interface-client-connector\"" +
               clientAttributes + "/>" + editorExtraXml;
    }

    void SetUp() override
    {
        registerPICreators();
        registerRecordingBase();
        PITreeTest::SetUp();
        base = dynamic_cast<CRecordingBase*>(instance->findObject(CString("plugin.interface-base")));
        ASSERT_NE(base, nullptr);
    }

    static CAudioInterfaceClient* clientOf(CObject* editor)
    {
        return dynamic_cast<CAudioInterfaceClient*>(editor->findObject(CString("ui.interface-client")));
    }

    /// Fetches and dispatches what the base queued for every editor.
    void pump()
    {
        for (CObject* editor : editors)
            qrvFreeError(clientConnector(editor)->poll());
        loop->runUntilIdle();
    }

    /// Extra attributes of the client element (leading space included).
    std::string clientAttributes;
    std::string editorExtraXml;
    CRecordingBase* base = nullptr;
};

/// A parameter listener that writes down what it is told.
class RecordingParamListener : public CParamInterfaceParamListener
{
public:
    CError* onParamInfo(CMemoryReader& reader) override
    {
        uint32_t flag = 0;
        if (CError* e = reader.read(&flag, 4)) return e;
        calls.push_back(flag != 0 ? "info" : "no-info");
        return nullptr;
    }
    void onParamUpdate(const CAudioParamValueSpan& span) override
    {
        calls.push_back("update " + std::to_string(span.group) + ":" + std::to_string(span.elementCount));
    }
    std::vector<std::string> calls;
};

/// A registry listener that writes down what it is told and the id its client gave it.
class RecordingRegistryListener : public CParamInterfaceRegistryListener
{
public:
    void onRegistryAttached() override
    {
        calls.push_back("attached " + std::to_string(idSeen ? *idSeen : 0));
    }
    void onRegistryUpdate(bool factory, const CString& registryId, const CStringList& names,
                          uint32_t current) override
    {
        calls.push_back(std::string(factory ? "factory " : "session ") + piUtf8(registryId) + " " +
                        std::to_string(names.count()) + " " + std::to_string(current));
    }
    CError* onPresetData(uint32_t token, CAudioPreset&) override
    {
        calls.push_back("preset " + std::to_string(token));
        return nullptr;
    }
    CError* onBankData(uint32_t token, CAudioPresetBank&) override
    {
        calls.push_back("bank " + std::to_string(token));
        return nullptr;
    }
    const uint32_t* idSeen = nullptr;
    std::vector<std::string> calls;
};

} // namespace qrvtest
