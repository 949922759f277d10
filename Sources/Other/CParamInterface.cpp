/*
 * Carries parameter messages as byte blocks between a base object and its clients. A message is an
 * encoded event name followed by its fields; a writer builds it, and dispatch reads the name back
 * and runs that event on the receiver, whose handler takes the fields from the same reader.
 * Towards the clients, the base connector keeps one queue per client number under a spin lock and
 * merges successive updates for one listener. The client connector gathers what arrives in a
 * pending queue, posts an event to itself and dispatches the whole queue as one batch. Listeners
 * that deferred work during a batch are called when the outermost one ends.
 */
#include "Other/CParamInterface.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/CWordLoad.h"
#include "Platform/PlatSanitizer.h"

namespace qrv
{

namespace
{

const char* const kParamInterfaceSource = "Other/CParamInterface";

// Lowest byte first on every processor, which is the order readU32 expects: 0x0102 becomes 02 01
// 00 00.
void putU32(uint8_t* out, uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

void putU64(uint8_t* out, uint64_t value) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// A spin lock's holder does only a few pointer moves, so waiting never yields.
void spinLock(plat::CUnfairLock& lock) noexcept
{
    while (!lock.tryLock())
        plat::cpuRelax();
}

// The client dispatch open on this thread: its depth and the listeners waiting for its end.
thread_local int32_t t_batchDepth = 0;
thread_local std::vector<CParamInterfaceBatchListener*> t_batchWaiting;

void beginBatch() noexcept
{
    ++t_batchDepth;
}

void endBatch()
{
    // A dispatch started inside another one only lowers the depth; the waiting listeners belong to
    // the outermost one.
    if (t_batchDepth > 1)
    {
        --t_batchDepth;
        return;
    }
    // The dispatch stays open while the listeners run: work that one of them causes in others
    // (views hidden by a state switch, to be laid out) waits behind it and runs in this loop. By
    // index: a listener may cancel another or add one.
    for (size_t i = 0; i < t_batchWaiting.size(); ++i)
        if (CParamInterfaceBatchListener* listener = t_batchWaiting[i])
        {
            // Emptied before the call, so that a listener which defers itself again during it gets
            // a fresh entry further on, which the loop still reaches because it reads the size
            // anew on each pass.
            t_batchWaiting[i] = nullptr;
            listener->onMessageBatchEnd();
        }
    t_batchWaiting.clear();
    // Reset last: until here qrvParamBatchDefer still accepts listeners, and a dispatch nested in
    // a listener goes from depth 1 to 2 and back without starting this loop again.
    t_batchDepth = 0;
}

// What every "update-param" message begins with: the name's byte count and its bytes, then the
// listener id.
constexpr char kUpdateName[] = "update-param";
constexpr uint32_t kUpdateNameBytes = sizeof(kUpdateName) - 1;
// 4 + 12 + 4 = 20 bytes; the parameter groups start at this offset.
constexpr uint32_t kUpdateHead = 4 + kUpdateNameBytes + 4;
static_assert(kUpdateNameBytes == 12, "the name's count and bytes fill two words");

// Builds at compile time the 16 bytes that an encoded name starts with: the count 12 in the first
// byte, three zero bytes for the rest of the count, then the twelve characters.
constexpr std::array<uint8_t, 16> updateNameBytes() noexcept
{
    std::array<uint8_t, 16> bytes{};
    bytes[0] = uint8_t(kUpdateNameBytes);
    for (uint32_t i = 0; i < kUpdateNameBytes; ++i)
        bytes[4 + i] = uint8_t(kUpdateName[i]);
    return bytes;
}
constexpr std::array<uint8_t, 16> kUpdateNameEncoded = updateNameBytes();

// Each update a preset switch sends is checked against the queue's last message: word compares,
// not a library call, for these few bytes. The callers make sure both blocks hold kUpdateHead bytes.
bool isUpdateParam(const uint8_t* message) noexcept
{
    return qrvLoadWord64(message) == qrvLoadWord64(kUpdateNameEncoded.data()) &&
           qrvLoadWord64(message + 8) == qrvLoadWord64(kUpdateNameEncoded.data() + 8);
}

// Compares the 20 head bytes as 8 + 8 + 4, so equal heads mean the same event name and the same
// listener id.
bool sameHead(const uint8_t* a, const uint8_t* b) noexcept
{
    return qrvLoadWord64(a) == qrvLoadWord64(b) && qrvLoadWord64(a + 8) == qrvLoadWord64(b + 8) &&
           qrvLoadWord32(a + 16) == qrvLoadWord32(b + 16);
}

// Writes into room a message has reserved past its bytes; the message takes them only on commit.
// What would not fit marks the writer as overflowing instead of failing, so nothing is allocated
// for an error.
class CReservedWriter final : public COutputStream
{
public:
    CReservedWriter(SParamInterfaceMessage& message, uint32_t room) noexcept
        : m_message(message), m_room(room)
    {
    }

    CError* write(const void* buffer, int32_t n) override
    {
        // m_used never passes m_room, so the unsigned subtraction cannot wrap. After an overflow
        // later small writes may still be copied, but commit refuses them all.
        if (n < 0 || uint32_t(n) > m_room - m_used)
        {
            m_overflow = true;
            return nullptr;
        }
        if (n > 0) std::memcpy(m_message.data + m_message.size + m_used, buffer, size_t(n));
        m_used += uint32_t(n);
        return nullptr;
    }
    /// The bytes written become the message's; false, the message as it was, after an overflow.
    bool commit() noexcept
    {
        if (m_overflow) return false;
        m_message.size += m_used;
        return true;
    }

private:
    SParamInterfaceMessage& m_message;
    uint32_t m_room;
    uint32_t m_used = 0;
    bool m_overflow = false;
};

} // namespace

// False means that no dispatch is open on this thread and nothing will call the listener back. A
// listener deferred twice gets two entries and is called for each, unless it is cancelled.
bool qrvParamBatchDefer(CParamInterfaceBatchListener* listener)
{
    if (t_batchDepth == 0) return false;
    t_batchWaiting.push_back(listener);
    return true;
}

// Blanks the entries instead of erasing them, because endBatch may be walking the list by index
// and erasing would shift entries it has not reached. Only the calling thread's list is searched,
// so cancel on the thread that deferred.
void qrvParamBatchCancel(CParamInterfaceBatchListener* listener)
{
    for (CParamInterfaceBatchListener*& waiting : t_batchWaiting)
        if (waiting == listener) waiting = nullptr;
}

// ---------------------------------------------------------------------------------------------
// SParamInterfaceMessage

void SParamInterfaceMessage::clear() noexcept
{
    if (data != nullptr && data != inlineStorage) qrvMemFree(data);
    data = nullptr;
    size = 0;
}

// Drops the old content first, so a failed allocation leaves the message empty. The new bytes are
// not initialised, and for n = 0 data stays null.
bool SParamInterfaceMessage::allocate(uint32_t n) noexcept
{
    clear();
    if (n == 0) return true;
    if (n <= kPIMessageInlineBytes)
        data = inlineStorage;
    else
    {
        data = static_cast<uint8_t*>(qrvMemAlloc(n));
        if (data == nullptr) return false;
    }
    size = n;
    return true;
}

void SParamInterfaceMessage::moveFrom(SParamInterfaceMessage& other) noexcept
{
    if (this == &other) return;
    clear();
    if (other.size == 0) return;
    // Inline bytes have to be copied, since they are part of the other record and a pointer to
    // them would die with it. A pool block just changes its owner.
    if (other.isInline())
    {
        std::memcpy(inlineStorage, other.inlineStorage, other.size);
        data = inlineStorage;
    }
    else
        data = other.data;
    size = other.size;
    other.data = nullptr;
    other.size = 0;
}

bool SParamInterfaceMessage::copyFrom(const SParamInterfaceMessage& other) noexcept
{
    // Without this check assign would clear the message, and perhaps free its block, before
    // reading from it.
    if (this == &other) return true;
    return assign(other.data, other.size);
}

// The source must not lie in this message's own block, which allocate gives up before the copy.
bool SParamInterfaceMessage::assign(const void* bytes, uint32_t n) noexcept
{
    if (!allocate(n)) return false;
    if (n > 0) std::memcpy(data, bytes, n);
    return true;
}

// The buffer is emptied only after its bytes were copied; on failure it still holds them and the
// caller decides what becomes of them.
bool SParamInterfaceMessage::takeFrom(CWriteSeqBuffer& buffer) noexcept
{
    const int32_t n = buffer.getSize();
    if (n < 0 || !allocate(uint32_t(n))) return false;
    if (n > 0) buffer.copyToMemory(data);
    buffer.reset();
    return true;
}

// Makes room for n bytes after the present ones without changing size. The new block is obtained
// before the old one is let go, so on failure the message is unchanged. Pointers into data are
// invalid after a successful call that had to grow.
bool SParamInterfaceMessage::reserve(uint32_t n) noexcept
{
    // Summed in 64 bits, so that two large 32-bit sizes cannot wrap to a small one and pass the
    // limit.
    const uint64_t needed = uint64_t(size) + n;
    if (needed > kMemPoolMaxPooledSize) return false;
    const uint64_t room = data == nullptr ? 0 : isInline() ? kPIMessageInlineBytes : qrvMemBlockSize(data);
    if (needed <= room) return true;
    // Doubling keeps a run of joined messages from copying the whole block at each step; a message
    // joined to once mostly gets the rest of its parameter's groups, so the first block has room
    // for several.
    constexpr uint64_t kFirstGrowth = 512;
    // With 400 bytes held and 50 more wanted, a block that is too small is replaced by max(450,
    // 800, 512) = 800 bytes. The cap cannot fall below needed, which was checked against the same
    // limit.
    const uint64_t grown =
        std::min<uint64_t>(std::max({needed, 2 * uint64_t(size), kFirstGrowth}), kMemPoolMaxPooledSize);
    auto* block = static_cast<uint8_t*>(qrvMemAlloc(grown));
    if (block == nullptr) return false;
    if (size > 0) std::memcpy(block, data, size);
    if (!isInline() && data != nullptr) qrvMemFree(data);
    data = block;
    return true;
}

// The bytes must come from outside this message, because reserve may free the block they would lie
// in.
bool SParamInterfaceMessage::append(const void* bytes, uint32_t n) noexcept
{
    if (!reserve(n)) return false;
    if (n > 0) std::memcpy(data + size, bytes, n);
    size += n;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CParamInterfaceMessageWriter

CParamInterfaceMessageName::CParamInterfaceMessageName(const CString& name) : m_name(name)
{
    // A failure leaves the bytes empty: the writer then encodes the name itself.
    CWriteSeqBuffer buffer;
    if (CError* error = buffer.writeString(name))
        qrvFreeError(error);
    else
        (void)buffer.copyTo(m_encoded);
}

CParamInterfaceMessageWriter::CParamInterfaceMessageWriter(const CString& name, bool quiet)
    : m_quiet(quiet ? 1 : 0)
{
    nameWritten(m_buffer.writeString(name));
}

CParamInterfaceMessageWriter::CParamInterfaceMessageWriter(const CParamInterfaceMessageName& name, bool quiet)
    : m_quiet(quiet ? 1 : 0)
{
    const CArray<uint8_t>& bytes = name.encoded();
    nameWritten(bytes.empty() ? m_buffer.writeString(name.name())
                              : m_buffer.write(bytes.data(), bytes.count()));
}

// Takes over the error: it is counted, logged unless the writer is quiet, and freed. The end
// offset is recorded in either case, so the first field starts at m_nameEnd.
void CParamInterfaceMessageWriter::nameWritten(CError* error)
{
    if (error != nullptr)
    {
        ++m_failed;
        if (m_quiet == 0) qrvLogError(error);
        qrvFreeError(error);
    }
    m_nameEnd = uint32_t(m_buffer.getSize());
}

// Each field passes through here once, also a failed one, so that field numbers stay in step with
// the calls. Field i spans from the previous end (m_nameEnd for the first) to m_fieldEnds[i]. Past
// kMaxRecordedFields only the count goes on, so m_fieldCount may exceed the number of valid
// offsets.
void CParamInterfaceMessageWriter::fieldWritten(CError* error)
{
    if (error != nullptr)
    {
        ++m_failed;
        if (m_quiet == 0) qrvLogError(error);
        qrvFreeError(error);
    }
    if (m_fieldCount < kMaxRecordedFields) m_fieldEnds[m_fieldCount] = uint32_t(m_buffer.getSize());
    ++m_fieldCount;
}

void CParamInterfaceMessageWriter::writeU32(uint32_t value)
{
    uint8_t bytes[4];
    putU32(bytes, value);
    fieldWritten(m_buffer.write(bytes, 4));
}

void CParamInterfaceMessageWriter::writeI32(int32_t value)
{
    writeU32(uint32_t(value));
}

void CParamInterfaceMessageWriter::writeFlag(bool value)
{
    writeU32(value ? 1u : 0u);
}

void CParamInterfaceMessageWriter::writeF64(double value)
{
    uint8_t bytes[8];
    putU64(bytes, std::bit_cast<uint64_t>(value));
    fieldWritten(m_buffer.write(bytes, 8));
}

void CParamInterfaceMessageWriter::writeString(const CString& text)
{
    fieldWritten(m_buffer.writeString(text));
}

void CParamInterfaceMessageWriter::writeBytes(const void* bytes, int32_t n)
{
    // An empty block writes nothing but still counts as a field, ending where the previous one
    // ended.
    fieldWritten(n > 0 ? m_buffer.write(bytes, n) : nullptr);
}

void CParamInterfaceMessageWriter::field(CError* error)
{
    fieldWritten(error);
}

// Hands the bytes over and leaves the buffer empty whether or not that worked. The result tells
// only if the message could take them; failed fields are counted in m_failed and do not make it
// false.
bool CParamInterfaceMessageWriter::finish(SParamInterfaceMessage& message)
{
    // A record that took the bytes has emptied the buffer already.
    const bool ok = message.takeFrom(m_buffer);
    if (!ok) m_buffer.reset();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// CParamInterface

CError* CParamInterface::readU32(CInputStream& in, uint32_t& value)
{
    uint8_t bytes[4];
    // On a read error value keeps what the caller had in it; the other readers here behave the
    // same way.
    if (CError* error = in.read(bytes, 4)) return error;
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return nullptr;
}

CError* CParamInterface::readI32(CInputStream& in, int32_t& value)
{
    uint32_t raw = 0;
    if (CError* error = readU32(in, raw)) return error;
    value = int32_t(raw);
    return nullptr;
}

CError* CParamInterface::readFlag(CInputStream& in, bool& value)
{
    uint32_t raw = 0;
    if (CError* error = readU32(in, raw)) return error;
    value = raw != 0;
    return nullptr;
}

CError* CParamInterface::readF64(CInputStream& in, double& value)
{
    uint8_t bytes[8];
    if (CError* error = in.read(bytes, 8)) return error;
    uint64_t raw = 0;
    // Goes from the last byte to the first, because putU64 stored the lowest byte first and each
    // step shifts the earlier ones up.
    for (int i = 7; i >= 0; --i)
        raw = raw << 8 | bytes[i];
    value = std::bit_cast<double>(raw);
    return nullptr;
}

CError* CParamInterface::readString(CInputStream& in, CString& text)
{
    CString read;
    if (CError* error = in.readString(read)) return error;
    text = read;
    return nullptr;
}

CError* CParamInterface::dispatch(CObject* receiver, CMemoryReader& reader)
{
    CString name;
    return dispatch(receiver, reader, name);
}

// Reading the name moves the reader on to the first field, where the event's handler continues.
// The reader passed in therefore has to be the one the receiver's handlers read from, normally its
// messageReader. The name is the caller's, so one string can serve a series of messages.
CError* CParamInterface::dispatch(CObject* receiver, CMemoryReader& reader, CString& name)
{
    if (CError* error = reader.readStringKeeping(name)) return error;
    return receiver->runEvent(name);
}

// Works on a reader of its own, so a message can be inspected before it is dispatched. A read
// error is dropped rather than reported.
CString CParamInterface::messageName(const SParamInterfaceMessage& message)
{
    CMemoryReader reader(message.data, int32_t(message.size));
    CString name;
    qrvFreeError(reader.readString(name));
    return name;
}

// Joins two updates for the same listener into one head followed by the groups of both: 60 bytes
// and 50 bytes become 60 + 30 = 90. Testing only next for the name is enough, as equal heads then
// prove it for into. On false both messages are unchanged; on true next is empty.
bool CParamInterface::joinParamUpdates(SParamInterfaceMessage& into, SParamInterfaceMessage& next) noexcept
{
    if (into.size <= kUpdateHead || next.size <= kUpdateHead) return false;
    if (!isUpdateParam(next.data) || !sameHead(into.data, next.data)) return false;
    if (!into.append(next.data + kUpdateHead, next.size - kUpdateHead)) return false;
    next.clear();
    return true;
}

CError* CParamInterface::addLocation(CError* error)
{
    return qrvMakeError(error, kParamInterfaceSource, __LINE__, qrvEmptyString, qrvEmptyString);
}

// ---------------------------------------------------------------------------------------------
// CParamInterfaceBaseConnector

CParamInterfaceBaseConnector::CParamInterfaceBaseConnector() = default;

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector()
{
    for (auto& node : m_clientQueues)
        qrvDelete(node.value);
    m_clientQueues.clear();
    plat::announceMutexEnd(m_baseLock);
}

CError* CParamInterfaceBaseConnector::processClientData(CMemoryReader& reader)
{
    // Held until the handler returns, so another thread's setBaseObject waits and the base object
    // cannot be exchanged in the middle of a message. The order is base lock first, then the
    // endpoint's message lock. Both are recursive, so a handler may come back here on the same
    // thread.
    std::lock_guard<std::recursive_mutex> baseGuard(m_baseLock);
    CParamInterfaceEndpoint* base = m_baseObject;
    if (base == nullptr)
        return qrvMakeError(
            nullptr, kParamInterfaceSource, __LINE__, getFullName(),
            "@qrvstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object "
            "defined.");
    std::lock_guard<std::recursive_mutex> messageGuard(base->messageLock());
    // Handlers read their fields from the endpoint's own reader, so it gets a copy of the
    // position, and dispatch must be given that copy and not the argument.
    base->messageReader() = reader;
    if (CError* error = CParamInterface::dispatch(base->endpointObject(), base->messageReader()))
        return qrvMakeError(error, kParamInterfaceSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

void CParamInterfaceBaseConnector::setBaseObject(CParamInterfaceEndpoint* base)
{
    std::lock_guard<std::recursive_mutex> guard(m_baseLock);
    m_baseObject = base;
}

bool CParamInterfaceBaseConnector::baseVizActivity(uint64_t& serial)
{
    std::lock_guard<std::recursive_mutex> guard(m_baseLock);
    // Without a base object serial is left untouched and the answer is false.
    return m_baseObject != nullptr && m_baseObject->vizActivity(serial);
}

// Takes no lock, unlike popMessage: the caller has to hold the queue lock, taken with lockQueue.
// On true the message was queued or joined and is empty afterwards; on false it still has its
// bytes, so the caller may try again. An empty message is refused.
bool CParamInterfaceBaseConnector::pushMessage(uint32_t client, SParamInterfaceMessage& message)
{
    if (message.isEmpty()) return false;
    auto* node = m_clientQueues.findOrInsert(client);
    if (node == nullptr) return false;
    if (node->value == nullptr)
    {
        node->value = qrvNew<CParamInterfaceMessageQueue>();
        if (node->value == nullptr) return false;
    }
    // A preset switch sends each parameter's groups one after another: they travel as one message.
    CParamInterfaceMessageQueue& queue = *node->value;
    // Only the newest message may be joined. Joining an older one would move this update ahead of
    // whatever was queued in between.
    if (queue.count() > 0 && CParamInterface::joinParamUpdates(*queue[queue.count() - 1], message))
        return true;
    SParamInterfaceMessage* record = qrvNew<SParamInterfaceMessage>();
    if (record == nullptr) return false;
    record->moveFrom(message);
    if (!node->value->add(record))
    {
        // The record had already taken the bytes; they go back before it is deleted, so that the
        // caller loses nothing.
        message.moveFrom(*record);
        qrvDelete(record);
        return false;
    }
    return true;
}

// Saves a span straight into the client's newest queued message, without building a message first.
// That works only if this message is an update for the same listener. False leaves the queued
// content as it was, and the span then has to be sent as a message of its own. The caller holds
// the queue lock.
bool CParamInterfaceBaseConnector::appendParamUpdate(uint32_t client, uint32_t listenerId,
                                                     const CAudioParamValueSpan& span) noexcept
{
    // Float spans only: others carry their data items, too much work under the queue lock.
    if (span.dataType != kParamDataFloat) return false;
    auto* node = m_clientQueues.find(client);
    if (node == nullptr || node->value == nullptr || node->value->count() == 0) return false;
    SParamInterfaceMessage& last = *(*node->value)[node->value->count() - 1];
    // Encoded as in a message, so that both sides of the word compare have the same byte order.
    // The id sits at offset 16, after the 4-byte count and the 12 characters.
    uint8_t id[4];
    putU32(id, listenerId);
    if (last.size <= kUpdateHead || !isUpdateParam(last.data) ||
        qrvLoadWord32(last.data + 16) != qrvLoadWord32(id))
        return false;
    // The span record's size: a header of eight u32 and the values. Only room is reserved from it;
    // a record that comes out longer overflows and is sent whole.
    const int64_t values =
        span.elementCount > 0 && span.elementSize > 0 ? int64_t(span.elementCount) * span.elementSize : 0;
    // Four elements of size 2 are 8 values and give 32 + 64 = 96 bytes. Negative or zero counts
    // give just the 32 of the header.
    const uint64_t bytes = 32 + 8 * uint64_t(values);
    if (bytes > kMemPoolMaxPooledSize || !last.reserve(uint32_t(bytes))) return false;
    CReservedWriter writer(last, uint32_t(bytes));
    // The writer copies past the message's size, so whatever a failed save left there is not part
    // of the message.
    if (CError* error = span.save(writer))
    {
        qrvFreeError(error);
        return false;
    }
    return writer.commit();
}

bool CParamInterfaceBaseConnector::popMessage(uint32_t client, SParamInterfaceMessage& out)
{
    // Done before locking, so that freeing an old block does not lengthen the time under the spin
    // lock. It also leaves out empty when there is nothing to pop.
    out.clear();
    lockQueue();
    bool found = false;
    auto* node = m_clientQueues.find(client);
    if (node != nullptr && node->value != nullptr && node->value->count() > 0)
    {
        CParamInterfaceMessageQueue& queue = *node->value;
        out.moveFrom(*queue[0]);
        queue.removeAt(0);
        found = true;
    }
    unlockQueue();
    return found;
}

// Appends all queued messages of the client to out, behind those already there, and returns how
// many were moved. The records themselves change owner and are not copied. If out cannot grow, the
// result is 0 and the queue keeps its messages.
int32_t CParamInterfaceBaseConnector::takeMessages(uint32_t client, CParamInterfaceMessageQueue& out)
{
    // One lock for the lot; out grows with the lock let go, so the audio thread never spins through
    // an allocation.
    CArray<SParamInterfaceMessage*>& into = out.entries();
    const int32_t kept = into.count();
    for (;;)
    {
        lockQueue();
        auto* node = m_clientQueues.find(client);
        CParamInterfaceMessageQueue* queue = node != nullptr ? node->value : nullptr;
        const int32_t n = queue != nullptr ? queue->count() : 0;
        // Checked under the lock on every pass, because more messages can arrive while out grows.
        // With 2 kept, 5 queued and a capacity of 4, the first pass grows out to 7 and the next
        // one moves the messages if they now fit.
        if (kept + n <= into.capacity())
        {
            for (int32_t i = 0; i < n; ++i)
                into.add((*queue)[i]);
            // Only the list of pointers is emptied; out owns the records now.
            if (n > 0) queue->entries().clear();
            unlockQueue();
            return n;
        }
        unlockQueue();
        if (!into.setCount(kept + n)) return 0;
        // Puts the count back, since the grown entries hold no messages yet; only their room was
        // wanted.
        into.setCount(kept);
    }
}

uint32_t CParamInterfaceBaseConnector::peekMessageSize(uint32_t client)
{
    lockQueue();
    uint32_t size = 0;
    auto* node = m_clientQueues.find(client);
    if (node != nullptr && node->value != nullptr && node->value->count() > 0) size = (*node->value)[0]->size;
    unlockQueue();
    return size;
}

// Tells a client without a queue (-1) from one whose queue is empty (0).
int32_t CParamInterfaceBaseConnector::queuedCount(uint32_t client)
{
    lockQueue();
    auto* node = m_clientQueues.find(client);
    const int32_t count = node != nullptr && node->value != nullptr ? node->value->count() : -1;
    unlockQueue();
    return count;
}

void CParamInterfaceBaseConnector::lockQueue() noexcept
{
    spinLock(m_queueLock);
}

// Deletes the queue together with its undelivered messages. As in pushMessage no lock is taken, so
// the caller must hold it, or another thread could be using the queue being deleted.
void CParamInterfaceBaseConnector::removeQueue(uint32_t client) noexcept
{
    auto* node = m_clientQueues.find(client);
    if (node == nullptr) return;
    qrvDelete(node->value);
    m_clientQueues.remove(node);
}

// ---------------------------------------------------------------------------------------------
// CParamInterfaceClientConnector

CParamInterfaceClientConnector::CParamInterfaceClientConnector() = default;

CParamInterfaceClientConnector::~CParamInterfaceClientConnector()
{
    qrvDelete(m_pending);
    m_pending = nullptr;
    plat::announceMutexEnd(m_clientLock);
}

void CParamInterfaceClientConnector::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    CParamInterface::addMessage<CParamInterfaceClientConnector,
                                &CParamInterfaceClientConnector::onProcessBaseData>(record,
                                                                                    "process-base-data");
}

CError* CParamInterfaceClientConnector::init()
{
    if (CError* error = CObject::init())
        return qrvMakeError(error, kParamInterfaceSource, __LINE__, getFullName(), qrvEmptyString);
    const CString self = getFullName();
    // Connects the two halves: announceIncoming posts the proxy event, and this listener turns it
    // into process-base-data, which classSetup binds to onProcessBaseData. Without it stored
    // messages would stay pending.
    listenObject(self, CString("process-base-data-proxy"), CString("process-base-data"));
    return nullptr;
}

CError* CParamInterfaceClientConnector::poll()
{
    return nullptr;
}

bool CParamInterfaceClientConnector::baseVizActivity(uint64_t&)
{
    return false;
}

uint32_t CParamInterfaceClientConnector::attachClient(CParamInterfaceEndpoint* client)
{
    std::lock_guard<std::recursive_mutex> guard(m_clientLock);
    m_clientObject = client;
    return m_clientNumber;
}

// onProcessBaseData holds m_clientLock for a whole batch, so a call from another thread returns
// only when that batch is over. A handler calling this on the dispatching thread passes the
// recursive lock at once, and the loop continues with the endpoint it already holds, which must
// therefore live until the batch ends.
void CParamInterfaceClientConnector::detachClient()
{
    std::lock_guard<std::recursive_mutex> guard(m_clientLock);
    m_clientObject = nullptr;
}

void CParamInterfaceClientConnector::queueIncoming(SParamInterfaceMessage& message)
{
    if (storeIncoming(message)) announceIncoming();
}

// Stores without announcing, so a caller can store several messages and post one event for them.
// The record is made before locking to keep the locked part short. Once it exists the message is
// empty, also when queueing fails and the record is deleted.
bool CParamInterfaceClientConnector::storeIncoming(SParamInterfaceMessage& message)
{
    SParamInterfaceMessage* record = qrvNew<SParamInterfaceMessage>();
    if (record == nullptr) return false;
    record->moveFrom(message);
    spinLock(m_pendingLock);
    if (m_pending == nullptr) m_pending = qrvNew<CParamInterfaceMessageQueue>();
    const bool queued = m_pending != nullptr && m_pending->add(record);
    m_pendingLock.unlock();
    if (!queued)
    {
        qrvDelete(record);
        return false;
    }
    return true;
}

// Moves the records over in order and stops at the first that cannot be added. If the fourth of
// five fails, three are moved, the last two are deleted and the result is true. The source list
// ends up empty in any case, so no record has two owners.
bool CParamInterfaceClientConnector::storeIncoming(CParamInterfaceMessageQueue& records)
{
    CArray<SParamInterfaceMessage*>& from = records.entries();
    int32_t moved = 0;
    spinLock(m_pendingLock);
    if (m_pending == nullptr) m_pending = qrvNew<CParamInterfaceMessageQueue>();
    if (m_pending != nullptr)
        while (moved < from.count() && m_pending->add(from[moved]))
            ++moved;
    m_pendingLock.unlock();
    for (int32_t i = moved; i < from.count(); ++i)
        qrvDelete(from[i]);
    from.clear();
    return moved > 0;
}

// The event carries no data, since the messages wait in m_pending. One event can therefore serve
// several messages, and one that finds nothing pending does nothing.
void CParamInterfaceClientConnector::announceIncoming()
{
    CAttrMap arguments;
    if (CError* error = postEventArgs(CString("process-base-data-proxy"), arguments, false))
        qrvLogAndFreeError(error);
}

CError* CParamInterfaceClientConnector::onProcessBaseData()
{
    // Taking the whole queue by its pointer keeps the spin lock short. Messages that arrive during
    // the dispatch go into a new queue and need an announcement of their own.
    spinLock(m_pendingLock);
    CParamInterfaceMessageQueue* taken = m_pending;
    m_pending = nullptr;
    m_pendingLock.unlock();
    if (taken == nullptr) return nullptr;

    CError* result = nullptr;
    {
        // The client lock comes before the message lock, and both stay held through endBatch, so
        // the deferred listeners run under them too.
        std::lock_guard<std::recursive_mutex> clientGuard(m_clientLock);
        CParamInterfaceEndpoint* client = m_clientObject;
        if (client == nullptr)
            result =
                qrvMakeError(nullptr, kParamInterfaceSource, __LINE__, getFullName(),
                             "@qrvstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No "
                             "client object defined.");
        else
        {
            std::lock_guard<std::recursive_mutex> messageGuard(client->messageLock());
            beginBatch();
            CString name;
            for (SParamInterfaceMessage* message : *taken)
            {
                // The reader is set anew for each message, so bytes that a handler left unread do
                // not run into the next one. The message stays in taken, which is deleted only
                // after the loop.
                client->messageReader() = CMemoryReader(message->data, int32_t(message->size));
                if (CError* error =
                        CParamInterface::dispatch(client->endpointObject(), client->messageReader(), name))
                {
                    CError* wrapped =
                        qrvMakeError(error, kParamInterfaceSource, __LINE__, getFullName(), qrvEmptyString);
                    // Messages fetched together by a poll stay independent: one bad message costs
                    // only itself, as when each came alone.
                    if (m_isolateFailures)
                    {
                        qrvLogAndFreeError(wrapped);
                        continue;
                    }
                    result = wrapped;
                    // The messages behind the failed one are dropped with taken; endBatch still
                    // runs, so the depth and the waiting listeners stay in order.
                    break;
                }
            }
            endBatch();
        }
    }
    qrvDelete(taken);
    return result;
}

// Counts only what no dispatch has taken yet; messages of a running batch are not included.
int32_t CParamInterfaceClientConnector::pendingCount()
{
    spinLock(m_pendingLock);
    const int32_t count = m_pending != nullptr ? m_pending->count() : 0;
    m_pendingLock.unlock();
    return count;
}

} // namespace qrv
