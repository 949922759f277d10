#pragma once
// Messages of the parameter interface (named byte blocks with typed fields), the receiving ends'
// shared parts, and the abstract connectors that carry messages between the audio side's base and
// the editor's clients.
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CClassRecord.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CError;
class CInputStream;
class COutputStream;
struct CAudioParamValueSpan;

/// Client number that addresses every connected client.
constexpr uint32_t kPIAllClients = 0xFFFFFFFF;
/// Group value meaning every channel group.
constexpr uint32_t kPIAllGroups = 0xFFFFFFFF;
/// Undo id of a change that belongs to no pending undo entry.
constexpr uint32_t kPINoUndoId = 0xFFFFFFFF;
/// Highest client number a base connector hands out: ids carry the number in their upper 16 bits,
/// and 0xFFFF would make ids that collide with the all-clients and no-undo values.
constexpr uint32_t kPIMaxClientNumber = 0xFFFE;
/// Messages up to this size live inside their record.
constexpr uint32_t kPIMessageInlineBytes = 64;

/// One message: an owned byte block (the name, then the fields) with its size. Blocks of up to 64
/// bytes are held inline, larger ones in a pool block (a large block above 4080 bytes). Moving hands
/// the block over and leaves the source empty; copying is explicit (broadcasts only).
/// No lock: owned by one queue or one thread at a time.
struct SParamInterfaceMessage
{
    uint32_t size = 0;
    uint8_t* data = nullptr;
    alignas(16) uint8_t inlineStorage[kPIMessageInlineBytes];

    SParamInterfaceMessage() noexcept = default;
    ~SParamInterfaceMessage() { clear(); }
    SParamInterfaceMessage(const SParamInterfaceMessage&) = delete;
    SParamInterfaceMessage& operator=(const SParamInterfaceMessage&) = delete;
    SParamInterfaceMessage(SParamInterfaceMessage&& other) noexcept { moveFrom(other); }
    SParamInterfaceMessage& operator=(SParamInterfaceMessage&& other) noexcept
    {
        if (this != &other) moveFrom(other);
        return *this;
    }

    bool isEmpty() const noexcept { return size == 0; }
    bool isInline() const noexcept { return data == inlineStorage; }

    /// Frees a heap block; the record becomes empty (size 0, no data).
    void clear() noexcept;
    /// Gives the record a block of n bytes (contents undefined); n = 0 empties it. False (record
    /// empty) when the pools have no memory.
    bool allocate(uint32_t n) noexcept;
    /// Takes other's block (an inline block is copied); other becomes empty. The old block is freed.
    void moveFrom(SParamInterfaceMessage& other) noexcept;
    /// Makes this a copy of other's bytes; false (record empty) when out of memory.
    bool copyFrom(const SParamInterfaceMessage& other) noexcept;
    /// Makes this a copy of n bytes; false (record empty) when out of memory.
    bool assign(const void* bytes, uint32_t n) noexcept;
    /// Copies everything written to the buffer into this record and resets the buffer. False (record
    /// empty, buffer kept) when out of memory or when the buffer holds more than 2^31 - 1 bytes.
    bool takeFrom(CWriteSeqBuffer& buffer) noexcept;
    /// Adds n bytes after the block's own, in a pool block of at most kMemPoolMaxPooledSize bytes
    /// that grows by doubling. False, the record unchanged, past that size or without memory.
    bool append(const void* bytes, uint32_t n) noexcept;
    /// Makes room for n bytes after the block's own without writing them (size unchanged), as
    /// append grows. False, the record unchanged, past kMemPoolMaxPooledSize or without memory.
    bool reserve(uint32_t n) noexcept;
};

/// An owning queue of message records: eight pointer slots inline, then pooled storage.
using CParamInterfaceMessageQueue = CObjArray<SParamInterfaceMessage>;

/// A message name in its encoded form (u32 byte count, then the UTF-8 bytes), made once for a name
/// sent often. Immutable once built; any thread.
class CParamInterfaceMessageName
{
public:
    explicit CParamInterfaceMessageName(const CString& name);

    const CString& name() const noexcept { return m_name; }
    /// Empty when the encoding could not get its memory.
    const CArray<uint8_t>& encoded() const noexcept { return m_encoded; }

private:
    CString m_name;
    CArray<uint8_t> m_encoded;
};

/// Builds one message: the name first, then the fields in their table order. A field that cannot be
/// written is dropped (the others are still written) and the message is still finished: it is
/// written to the log, unless the writer is quiet (audio-thread paths never log).
/// Made on the stack of the sending thread (its first 1024 bytes are inline); one thread.
class CParamInterfaceMessageWriter
{
public:
    /// Field end offsets kept for inspection; fields after the 32nd are written but not recorded.
    static constexpr int32_t kMaxRecordedFields = 32;

    explicit CParamInterfaceMessageWriter(const CString& name, bool quiet = false);
    /// The same message start, from the name's bytes encoded beforehand.
    explicit CParamInterfaceMessageWriter(const CParamInterfaceMessageName& name, bool quiet = false);
    CParamInterfaceMessageWriter(const CParamInterfaceMessageWriter&) = delete;
    CParamInterfaceMessageWriter& operator=(const CParamInterfaceMessageWriter&) = delete;

    void writeU32(uint32_t value);
    void writeI32(int32_t value);
    /// A boolean widened to a u32 0 or 1.
    void writeFlag(bool value);
    void writeF64(double value);
    /// u32 byte count, then the UTF-8 bytes.
    void writeString(const CString& text);
    /// Raw bytes (an already encoded body).
    void writeBytes(const void* bytes, int32_t n);

    /// The stream for structured bodies (spans, descriptions, presets, banks, visualisation data);
    /// hand the result of their save operation to field().
    COutputStream& stream() noexcept { return m_buffer; }
    /// Ends a field written through stream(): records its end, or logs (unless quiet) and drops the
    /// error.
    void field(CError* error);

    /// Moves the bytes into the record (see SParamInterfaceMessage::takeFrom); the writer's buffer is
    /// empty afterwards, its recorded field ends stay. False when the record could not get its memory.
    bool finish(SParamInterfaceMessage& message);

    /// Bytes written so far (name included).
    int32_t size() const noexcept { return m_buffer.getSize(); }
    /// Fields that could not be written.
    int32_t failedFields() const noexcept { return m_failed; }
    /// Offset just after the name, and after each recorded field.
    uint32_t nameEnd() const noexcept { return m_nameEnd; }
    int32_t fieldCount() const noexcept { return m_fieldCount; }
    uint32_t fieldEnd(int32_t index) const noexcept { return m_fieldEnds[index]; }

private:
    void nameWritten(CError* error);
    void fieldWritten(CError* error);

    CWriteSeqBuffer m_buffer;
    uint32_t m_nameEnd = 0;
    int32_t m_fieldCount = 0;
    int32_t m_failed = 0;
    uint8_t m_quiet = 0;
    uint32_t m_fieldEnds[kMaxRecordedFields] = {};
};

/// Field readers, dispatch by name and event registration shared by every end of the interface.
/// Stateless.
class CParamInterface
{
public:
    // Field kinds. Each fails with the stream's error (a short block gives the memory reader's
    // premature-end error; a string of 61441 bytes or more the string reader's error) and then
    // leaves the value unchanged.
    static CError* readU32(CInputStream& in, uint32_t& value);
    static CError* readI32(CInputStream& in, int32_t& value);
    /// Any non-zero u32 reads as true.
    static CError* readFlag(CInputStream& in, bool& value);
    static CError* readF64(CInputStream& in, double& value);
    static CError* readString(CInputStream& in, CString& text);

    /// The client number that an id (listener, undo or visualisation listener id) answers to.
    static constexpr uint32_t clientOfId(uint32_t id) noexcept { return id >> 16; }

    /// Reads the message name from the reader and runs the event of that name on the receiver. The
    /// reader is left after the name, where the handler reads its fields. An unknown name fails with
    /// the framework's unknown-event error.
    static CError* dispatch(CObject* receiver, CMemoryReader& reader);
    /// The same with `name` holding the name of the message before: a batch's messages mostly share
    /// one, which is then not decoded again.
    static CError* dispatch(CObject* receiver, CMemoryReader& reader, CString& name);
    /// The name of a message (empty when the block is too short to hold one).
    static CString messageName(const SParamInterfaceMessage& message);
    /// Adds `next` to `into` when both are "update-param" for the same listener, each with its span:
    /// `into` then carries both spans in order and `next` is emptied. False, both unchanged, for any
    /// other pair or when `into` cannot grow.
    static bool joinParamUpdates(SParamInterfaceMessage& into, SParamInterfaceMessage& next) noexcept;

    /// Adds a location record to a handler's error (the thunks' common step).
    static CError* addLocation(CError* error);
    /// Registers a message handler: the event `name` runs `handler` on the receiving object, without
    /// arguments; its error comes back with one more location record.
    template <class T, CError* (T::*Handler)()> static void addMessage(CClassRecord* record, const char* name)
    {
        if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, name))
            *entry = SEventEntry{&thunk<T, Handler>, nullptr, 0};
    }

private:
    template <class T, CError* (T::*Handler)()> static CError* thunk(CObject* object)
    {
        CError* error = (static_cast<T*>(object)->*Handler)();
        return error != nullptr ? addLocation(error) : nullptr;
    }
};

/// Message names each end answers, in the order of their handlers. The class records of the four
/// endpoint classes register exactly these besides the framework's standard events.
inline constexpr const char* kPIBaseRequestNames[] = {
    "create-undo-data",
    "remove-undo-data",
    "submit-undo-data",
    "request-undo-history",
    "set-undo-history-pos",
    "listen-param",
    "unlisten-param",
    "change-param",
    "reset-param",
    "listen-registry",
    "unlisten-registry",
    "set-current-program",
    "rename-preset",
    "activate-factory-preset",
    "activate-preset",
    "request-preset",
    "request-bank",
    "set-default-preset",
    "activate-default-preset",
    "exchange-shadow-preset",
    "update-shadow-preset",
};
inline constexpr const char* kPIAudioBaseRequestNames[] = {
    "listen-viz",
    "unlisten-viz",
    "request-viz-data",
    "request-export-slot-names",
    "request-internal-channel-count",
    "request-group-count",
    "request-io-channel-counts",
    "request-sample-rate",
    "import-channel-labels",
};
inline constexpr const char* kPIClientUpdateNames[] = {
    "update-undo-history", "update-param-info", "update-param", "update-registry", "registry-data",
};
inline constexpr const char* kPIAudioClientUpdateNames[] = {
    "clear-client",       "start-viz",
    "stop-viz",           "update-internal-channel-count",
    "update-group-count", "update-io-channel-counts",
    "update-sample-rate", "viz-data",
    "export-slot-names",
};

/// Hands out one kind of id of a client: (client number << 16) + a 16-bit part from 1 to 0xFFFF.
/// The part counts up from 1 and wraps inside the client's range, so an id never reaches the next
/// client's numbers and is never 0; ids still in use are skipped. Owner's thread only.
class CParamInterfaceIdCounter
{
public:
    /// The next id whose inUse(id) is false, or 0 when every id of the client's range is in use.
    template <class InUse> uint32_t next(uint32_t clientNumber, InUse&& inUse)
    {
        for (uint32_t tries = 0; tries < 0xFFFF; ++tries)
        {
            const uint32_t id = (clientNumber << 16) + m_counter + 1;
            m_counter = m_counter + 1 == 0xFFFF ? 0 : m_counter + 1;
            if (!inUse(id)) return id;
        }
        return 0;
    }
    /// The next id, not checked against ids in use.
    uint32_t next(uint32_t clientNumber)
    {
        return next(clientNumber, [](uint32_t) { return false; });
    }
    /// The part that the next id is made from (0 to 0xFFFE).
    uint32_t counter() const noexcept { return m_counter; }
    void setCounter(uint32_t counter) noexcept { m_counter = counter % 0xFFFF; }

private:
    uint32_t m_counter = 0;
};

/// The receiving part of the base and of the client: the recursive message lock that a connector
/// holds while it dispatches messages to the object, and the reader from which handlers take their
/// fields. Both are used only under that lock.
class CParamInterfaceEndpoint
{
public:
    virtual ~CParamInterfaceEndpoint() = default;

    /// The tree object on which messages run as events (the derived object itself).
    virtual CObject* endpointObject() noexcept = 0;
    /// A base's number that moves whenever a client's poll for visualisation data could fetch
    /// something new; false when the endpoint cannot tell (clients then poll every time). Any thread.
    virtual bool vizActivity(uint64_t& /*serial*/) noexcept { return false; }

    std::recursive_mutex& messageLock() noexcept { return m_messageLock; }
    CMemoryReader& messageReader() noexcept { return m_messageReader; }

protected:
    std::recursive_mutex m_messageLock;
    CMemoryReader m_messageReader;
};

/// The base's end of a transport: per-client message queues filled by sendToClient and emptied by
/// the transport, and the dispatch of client messages to the served base object. Abstract.
///
/// Threads: sendToClient may run on the audio thread and the editor's main thread; it and the queue
/// operations take only the queue lock (a spin lock, a leaf). processClientData runs on the sender's
/// thread under the base lock and the base's message lock.
class CParamInterfaceBaseConnector : public CObject
{
public:
    CParamInterfaceBaseConnector();
    ~CParamInterfaceBaseConnector() override;

    /// Hands the message to one client, or to every connected client for kPIAllClients. The record
    /// is moved from; the caller frees what is left in it.
    virtual void sendToClient(uint32_t client, SParamInterfaceMessage& message) = 0;
    /// Dispatches one client message (the reader is over its bytes) to the base object.
    virtual CError* processClientData(CMemoryReader& reader);

    /// Under the base lock: the served base, or none.
    void setBaseObject(CParamInterfaceEndpoint* base);
    /// Under the base lock: the served base's vizActivity; false without a base.
    bool baseVizActivity(uint64_t& serial);
    CParamInterfaceEndpoint* baseObject() noexcept { return m_baseObject; }

    /// Appends the message (moved into a new record) to the client's queue, creating the queue on
    /// the first message; an "update-param" that follows one of the same listener at the queue's end
    /// is joined to it instead (see CParamInterface::joinParamUpdates). False when nothing was
    /// queued: an empty message, or no memory (the message then stays with the caller). The caller
    /// holds the queue lock.
    bool pushMessage(uint32_t client, SParamInterfaceMessage& message);
    /// Writes a float span for the listener straight into the client's last queued message when
    /// pushMessage would join an "update-param" of that span to it; the bytes are those the joined
    /// message would hold. False, the queue as it was, for any other case: the caller then sends the
    /// update as a message of its own. The caller holds the queue lock.
    bool appendParamUpdate(uint32_t client, uint32_t listenerId, const CAudioParamValueSpan& span) noexcept;
    /// Queues the update as appendParamUpdate does, for a connected client, under the queue lock.
    /// False (nothing queued) where the update must be sent whole; so for every transport that
    /// does not queue.
    virtual bool sendParamUpdate(uint32_t /*client*/, uint32_t /*listenerId*/,
                                 const CAudioParamValueSpan& /*span*/) noexcept
    {
        return false;
    }
    /// Empties `out`; then moves the client's first message into it and returns true, or false when
    /// there is none. An emptied queue stays.
    bool popMessage(uint32_t client, SParamInterfaceMessage& out);
    /// Appends every message queued for the client to `out` in order, records as they are, and
    /// returns how many; 0, all left queued, when `out` cannot grow. An emptied queue stays.
    int32_t takeMessages(uint32_t client, CParamInterfaceMessageQueue& out);
    /// Size of the client's first message, 0 when there is none.
    uint32_t peekMessageSize(uint32_t client);
    /// Messages waiting for the client; -1 when it has no queue.
    int32_t queuedCount(uint32_t client);

    /// Busy try-lock loop on the queue lock: never yields, so the audio thread may take it.
    void lockQueue() noexcept;
    void unlockQueue() noexcept { m_queueLock.unlock(); }

protected:
    /// Removes the client's queue with the messages in it. The caller holds the queue lock.
    void removeQueue(uint32_t client) noexcept;

    plat::CUnfairLock m_queueLock;
    CTreeMap<uint32_t, CParamInterfaceMessageQueue*> m_clientQueues;
    std::recursive_mutex m_baseLock;
    CParamInterfaceEndpoint* m_baseObject = nullptr;
};

/// Work that many parameter messages dispatched together would each cause, done once when the
/// dispatch ends (a list rebuilt from several parameters, for one).
class CParamInterfaceBatchListener
{
public:
    virtual void onMessageBatchEnd() = 0;

protected:
    ~CParamInterfaceBatchListener() = default;
};

/// Calls the listener's onMessageBatchEnd once when the client dispatch open on this thread ends;
/// false, and nothing kept, when none is open (the caller then does its work at once). The dispatch
/// stays open while the listeners run, so one deferred by another's work runs after it in the same
/// end. A listener that goes first cancels.
bool qrvParamBatchDefer(CParamInterfaceBatchListener* listener);
void qrvParamBatchCancel(CParamInterfaceBatchListener* listener);

/// A client's end of a transport: the client number, the pending list of messages received from
/// the base, and their dispatch to the served client object through the event "process-base-data".
/// Abstract.
///
/// Threads: queueIncoming may run on any thread (the pending list takes only a spin lock); the
/// dispatch runs where the framework delivers the connector's event (the editor's main thread).
class CParamInterfaceClientConnector : public CObject
{
public:
    CParamInterfaceClientConnector();
    ~CParamInterfaceClientConnector() override;

    /// Listens to its own "process-base-data-proxy" with its handler "process-base-data".
    CError* init() override;
    /// Hands a message to the base; true when the base handled it without error.
    virtual bool sendToBase(const SParamInterfaceMessage& message) = 0;
    /// Fetches messages waiting for this client; nothing here.
    virtual CError* poll();
    /// The base's vizActivity when the transport can read it without a message; false here.
    virtual bool baseVizActivity(uint64_t& serial);
    /// Dispatches every pending message to the client object, in arrival order; the first failure
    /// ends the batch and the rest are dropped, unless the transport isolates failures (see below).
    virtual CError* onProcessBaseData();

    /// Under the client lock: stores the client object; returns the client number.
    uint32_t attachClient(CParamInterfaceEndpoint* client);
    void detachClient();
    /// Appends the message (moved into a new record) to the pending list and posts
    /// "process-base-data-proxy"; a failed post is logged.
    void queueIncoming(SParamInterfaceMessage& message);
    /// Appends the message to the pending list without posting; false when it was dropped (out of
    /// memory). A transport that fetches several messages at once stores them all and announces once,
    /// so that they are dispatched as one batch.
    bool storeIncoming(SParamInterfaceMessage& message);
    /// Moves every record of `records` to the pending list in order (records is empty afterwards);
    /// false when none could be kept. What finds no room is dropped, as a single message would be.
    bool storeIncoming(CParamInterfaceMessageQueue& records);
    /// Posts "process-base-data-proxy" for what is pending; a failed post is logged.
    void announceIncoming();

    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    CParamInterfaceEndpoint* clientObject() noexcept { return m_clientObject; }
    /// Messages received and not yet dispatched.
    int32_t pendingCount();

    /// "process-base-data" after the standard events.
    static void classSetup(CClassRecord* record);

protected:
    uint32_t m_clientNumber = 0;
    std::recursive_mutex m_clientLock;
    CParamInterfaceEndpoint* m_clientObject = nullptr;
    plat::CUnfairLock m_pendingLock;
    CParamInterfaceMessageQueue* m_pending = nullptr;
    /// Set by a transport around announceIncoming when the batch it fetched is dispatched on this
    /// thread: a failing message is then logged and the rest still run.
    bool m_isolateFailures = false;
};

} // namespace qrv
