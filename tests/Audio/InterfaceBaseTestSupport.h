/*
 * Drives a parameter interface base as a client would and lets a test read the answers.
 * buildRequest() writes a request, send() hands it to the connector's processClientData(), and
 * what the base sends back ends in RecordingConnector::sendToClient(), which stores the bytes.
 * replies() then takes the stored messages, and a FieldReader walks through the fields of one of
 * them in the order they were written. InterfaceBaseTest::SetUp() has to run first, since it
 * registers the two test classes and builds both objects. Edit hooks are kept apart from messages,
 * as text lines in GestureBase::edits.
 */
#pragma once
// The registry tests' instance tree plus a parameter interface base on a connector that records
// every message the base sends, and helpers that build requests and read replies.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceBase.h"
#include "RegistryTestSupport.h"

namespace qrvtest
{

/// Every client at once.
constexpr uint32_t kAll = 0xFFFFFFFF;

/// One message as the base sent it.
struct SentMessage
{
    // The client argument exactly as sendToClient() received it.
    uint32_t client = 0;
    std::vector<uint8_t> bytes;

    std::string name() const { return utf8(CParamInterface::messageName(message())); }
    // Rebuilds a message from the stored bytes, because messageName() takes a message and not a
    // byte vector.
    SParamInterfaceMessage message() const
    {
        SParamInterfaceMessage m;
        m.assign(bytes.data(), uint32_t(bytes.size()));
        return m;
    }
};

/// Reads a sent message's fields after its name; a failed read fails the test.
class FieldReader
{
public:
    explicit FieldReader(const SentMessage& sent)
        : m_bytes(sent.bytes), m_in(m_bytes.data(), int32_t(m_bytes.size()))
    {
        // The name comes first in the message, so it is read and dropped here; the first call of
        // u32(), str() or another reader then starts at the first field.
        CString name;
        EXPECT_EQ(CParamInterface::readString(m_in, name), nullptr);
    }
    uint32_t u32()
    {
        // The zero start value keeps the result defined when the read fails, as check() only
        // records the failure and the test goes on.
        uint32_t v = 0;
        check(CParamInterface::readU32(m_in, v));
        return v;
    }
    double f64()
    {
        double v = 0;
        check(CParamInterface::readF64(m_in, v));
        return v;
    }
    std::string str()
    {
        CString s;
        check(CParamInterface::readString(m_in, s));
        return utf8(s);
    }
    // Reads n strings in a row; the count must be known beforehand, for example from a u32() read
    // just before.
    std::vector<std::string> strings(uint32_t n)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(str());
        return out;
    }
    /// A value span; its values copied out.
    CAudioParamValueSpan span(std::vector<double>& values)
    {
        CAudioParamValueSpan s;
        CAudioParamValueSpan::SHolder holder;
        check(s.load(m_in, holder, nullptr));
        // The values are copied while the holder is still alive. It is local to this method, so
        // the returned span has its pointers cleared and keeps only its plain fields, such as
        // group and element count.
        values.assign(holder.values.begin(), holder.values.end());
        s.values = nullptr;
        s.data = nullptr;
        return s;
    }
    CAudioParamInfo info()
    {
        CAudioParamInfo i;
        check(i.load(m_in));
        return i;
    }
    // True once the fields read so far use up the whole message, which lets a test prove that
    // nothing follows the last expected field.
    bool atEnd()
    {
        int64_t pos = 0, size = 0;
        m_in.getPosition(pos);
        m_in.getSize(size);
        return pos == size;
    }
    CMemoryReader& stream() noexcept { return m_in; }

private:
    static void check(CError* e)
    {
        EXPECT_EQ(e, nullptr) << message(e);
        qrvFreeError(e);
    }
    // A copy of the bytes, so the reader does not depend on the SentMessage staying alive. It must
    // stay declared before m_in: members are initialised in declaration order, and m_in is built
    // from this vector's data and size.
    std::vector<uint8_t> m_bytes;
    CMemoryReader m_in;
};

/// A base connector that keeps what is sent instead of queueing it for clients.
class RecordingConnector : public CParamInterfaceBaseConnector
{
public:
    void sendToClient(uint32_t client, SParamInterfaceMessage& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The bytes have to be copied before message.clear() below, which empties the caller's
        // message.
        sent.push_back({client, std::vector<uint8_t>(message.data, message.data + message.size)});
        message.clear();
    }
    std::vector<SentMessage> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<SentMessage> out;
        // Swapping under the lock hands over the list and empties it in one step, so a message is
        // returned by one take() only and none is lost in between.
        out.swap(sent);
        return out;
    }
    // Guards sent; code that touches sent directly instead of through take() has to lock it too.
    std::mutex mutex;
    std::vector<SentMessage> sent;
};

/// The base with its edit hooks recorded as "begin name group element" / "end name group element".
class GestureBase : public CParamInterfaceBase
{
public:
    void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override
    {
        // The base class version is not called, so an edit ends in this list.
        edits.push_back("begin " + shortName(param) + " " + std::to_string(group) + " " +
                        std::to_string(element));
    }
    void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override
    {
        edits.push_back("end " + shortName(param) + " " + std::to_string(group) + " " +
                        std::to_string(element));
    }
    static std::string shortName(CAudioParam* param)
    {
        const std::string full = utf8(param->getName());
        // Keeps what follows the last dot: in "plugin.modMain.gain" the dot is at 14, so the text
        // from 15 on, "gain", is returned. Without a dot, rfind() gives npos, npos + 1 wraps to 0
        // and the whole name is kept.
        return full.substr(full.rfind('.') + 1);
    }
    std::vector<std::string> edits;
};

/// Writes one request; `fields` adds the fields after the name.
inline SParamInterfaceMessage buildRequest(const char* name,
                                           const std::function<void(CParamInterfaceMessageWriter&)>& fields,
                                           std::vector<uint32_t>* fieldEnds = nullptr)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    if (fields) fields(writer);
    // Entry 0 is the end of the name and entry i + 1 the end of field i, so a request with two
    // fields gives three entries.
    if (fieldEnds != nullptr)
    {
        fieldEnds->clear();
        fieldEnds->push_back(writer.nameEnd());
        for (int32_t i = 0; i < writer.fieldCount(); ++i)
            fieldEnds->push_back(writer.fieldEnd(i));
    }
    SParamInterfaceMessage message;
    EXPECT_TRUE(writer.finish(message));
    return message;
}

class InterfaceBaseTest : public RegistryTest
{
public:
    void SetUp() override
    {
        // SetUp() runs for each test, but a function-local static is initialised once per process,
        // so the creators are registered a single time.
        static const bool registered = []
        {
            static const qrvCreatorEntry rows[] = {
                {"test:recording-base-connector", qrvCreateObject<RecordingConnector>, CObject::classSetup},
                {"test:gesture-interface-base", qrvCreateObject<GestureBase>,
                 CParamInterfaceBase::classSetup},
                {"", nullptr, nullptr},
            };
            qrvRegisterCreatorTable(rows);
            return true;
        }();
        (void)registered;
        RegistryTest::SetUp();
        // The casts are unchecked and rely on the class names matching the rows registered above.
        // The connector is built first because the base refers to it by name.
        connector = static_cast<RecordingConnector*>(
            build("interface-base-connector", "test:recording-base-connector", {}));
        base = static_cast<GestureBase*>(build("interface-base", "test:gesture-interface-base",
                                               {{"base-connector", "^interface-base-connector"},
                                                {"param-collector", "^param-collector"},
                                                {"undo-count-max", "32"}}));
        buildRegistries(factoryPath);
        bindAll();
    }

    /// Dispatches a request through the connector as a client's transport would.
    CError* send(const SParamInterfaceMessage& message)
    {
        // The reader works on the message's own bytes. A test that expects an error can call
        // send() directly, whereas request() treats an error as a failure.
        CMemoryReader reader(message.data, int32_t(message.size));
        return connector->processClientData(reader);
    }
    /// Builds and dispatches; an error fails the test.
    void request(const char* name, const std::function<void(CParamInterfaceMessageWriter&)>& fields = {})
    {
        CError* e = send(buildRequest(name, fields));
        EXPECT_EQ(e, nullptr) << name << ": " << message(e);
        qrvFreeError(e);
    }
    // Empties the recording, so a second call returns only messages sent since the first.
    std::vector<SentMessage> replies() { return connector->take(); }
    static std::vector<std::string> names(const std::vector<SentMessage>& sent)
    {
        std::vector<std::string> out;
        for (const SentMessage& m : sent)
            out.push_back(m.name());
        return out;
    }

    void listenParam(const char* shortName, uint32_t id)
    {
        // Takes the short name and adds the module prefix: "gain" is requested as
        // "plugin.modMain.gain". listenRegistry() below adds no prefix.
        request("listen-param",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeString(qrvStringConcatC(CString("plugin.modMain."), shortName));
                    w.writeU32(id);
                });
    }
    void changeParam(uint32_t id, uint32_t undoId, const CAudioParamValueSpan& span)
    {
        request("change-param",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(id);
                    w.writeU32(undoId);
                    // The argument is evaluated first, so save() has already put the span into the
                    // writer's stream when field() receives its result.
                    w.field(span.save(w.stream()));
                });
    }
    void createUndo(uint32_t undoId, const char* title, bool merge = false, uint32_t key = 0)
    {
        request("create-undo-data",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(undoId);
                    w.writeString(CString(title));
                    w.writeFlag(merge);
                    w.writeU32(key);
                });
    }
    void submitUndo(uint32_t undoId, const char* title = "")
    {
        // The title is written even when the caller gives none, so the request has two fields
        // either way.
        request("submit-undo-data",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeU32(undoId);
                    w.writeString(CString(title));
                });
    }
    void listenRegistry(const char* name, uint32_t id)
    {
        request("listen-registry",
                [&](CParamInterfaceMessageWriter& w)
                {
                    w.writeString(CString(name));
                    w.writeU32(id);
                });
    }

    // Both are set by SetUp() and are null before it; this fixture does not delete them.
    RecordingConnector* connector = nullptr;
    GestureBase* base = nullptr;
};

} // namespace qrvtest
