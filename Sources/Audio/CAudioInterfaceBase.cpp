/*
 * Answers an editor's messages on the audio side of the parameter interface. classSetup binds
 * message names to handlers; a handler reads its fields from m_messageReader in a fixed order and
 * then changes the listener table, calls the provider or replies through a sender. The senders
 * take a client number, so the same code serves a single reply and a broadcast to all clients.
 * Listeners are kept by id under m_mutex, and each entry stands for one count held in the viz
 * collector, which must be given back when the entry is dropped.
 */
#include "Audio/CAudioInterfaceBase.h"

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CClassRecord.h"

namespace qrv
{

namespace
{

// Marks a listener on the instance's own slots. It lies outside the export slot range, so
// onListenViz tests for it before checking that range.
constexpr uint32_t kOwnSlots = 0xFFFFFFFFu;

} // namespace

/// One listen-viz: the instance's own viz slot of the name, or a name on an export slot.
struct CAudioInterfaceBase::SVizListener
{
    // Decides which other fields count: with kOwnSlots the slot pointer is used and name stays
    // empty, otherwise name is used and slot stays null.
    uint32_t exportSlot = kOwnSlots;
    CString name;
    SVizSlot* slot = nullptr;
    uint32_t id = 0;
};

CAudioInterfaceBase::CExportSlotNameListener::~CExportSlotNameListener()
{
    setNotifier(nullptr, 0);
}

void CAudioInterfaceBase::CExportSlotNameListener::onUpdate(const SUpdateRecord*)
{
    // The change record is ignored; whatever changed, the full list of names goes to all clients.
    if (m_owner != nullptr) m_owner->exportSlotNames(kPIAllClients);
}

CAudioInterfaceBase::CAudioInterfaceBase() = default;

CAudioInterfaceBase::~CAudioInterfaceBase()
{
    // The listener goes first, since it holds a pointer back to this object and calls it on a
    // change of the collector.
    m_exportSlotNameListener.reset();
    m_vizListeners.clear();
}

CObject* CAudioInterfaceBase::createAudioInterfaceBase()
{
    return qrvCreateObject<CAudioInterfaceBase>();
}

void CAudioInterfaceBase::classSetup(CClassRecord* record)
{
    using A = CAudioInterfaceBase;
    // The base class registers its own messages first; the rows below add to the same record. Each
    // name must match the text the client sends.
    CParamInterfaceBase::classSetup(record);
    CParamInterface::addMessage<A, &A::onListenViz>(record, "listen-viz");
    CParamInterface::addMessage<A, &A::onUnlistenViz>(record, "unlisten-viz");
    CParamInterface::addMessage<A, &A::onRequestVizData>(record, "request-viz-data");
    CParamInterface::addMessage<A, &A::onRequestExportSlotNames>(record, "request-export-slot-names");
    CParamInterface::addMessage<A, &A::onRequestInternalChannelCount>(record,
                                                                      "request-internal-channel-count");
    CParamInterface::addMessage<A, &A::onRequestGroupCount>(record, "request-group-count");
    CParamInterface::addMessage<A, &A::onRequestIOChannelCounts>(record, "request-io-channel-counts");
    CParamInterface::addMessage<A, &A::onRequestSampleRate>(record, "request-sample-rate");
    CParamInterface::addMessage<A, &A::onImportChannelLabels>(record, "import-channel-labels");
}

CError* CAudioInterfaceBase::init()
{
    if (CError* e = CParamInterfaceBase::init()) return QRV_PASS_ERROR(e, getFullName());
    CAudioVizCollector* collector = nullptr;
    // The collector is required: without it init fails, after taking the object off the connector
    // that the base class init may have attached.
    if (CError* e = findObjectByAttr(&collector, "viz-collector", true))
    {
        // A half-made base takes no requests.
        if (getConnector() != nullptr) getConnector()->setBaseObject(nullptr);
        return QRV_PASS_ERROR(e, getFullName());
    }
    m_vizCollector = collector;
    // An earlier listener is destroyed, and so detached, before a new one takes its place, so a
    // repeated init does not leave two of them broadcasting.
    m_exportSlotNameListener.reset();
    m_exportSlotNameListener = std::make_unique<CExportSlotNameListener>(this);
    m_exportSlotNameListener->setNotifier(collector, 0);
    return nullptr;
}

void CAudioInterfaceBase::release()
{
    // Detached before the counts are given back, so a change of slot names during release starts
    // no broadcast from here.
    if (m_exportSlotNameListener != nullptr) m_exportSlotNameListener->setNotifier(nullptr, 0);
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        for (auto& [id, entry] : m_vizListeners)
            dropVizCount(*entry);
    }
    CParamInterfaceBase::release();
}

int32_t CAudioInterfaceBase::getVizListenerCount()
{
    // Counts own-slot and export-slot listeners together, as both kinds share the one map.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return int32_t(m_vizListeners.size());
}

void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element)
{
    // Edits are passed on to the provider, and without one they are dropped silently.
    if (m_provider != nullptr) m_provider->beginParamEdit(param, group, element);
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, uint32_t group, uint32_t element)
{
    if (m_provider != nullptr) m_provider->endParamEdit(param, group, element);
}

// ---------------------------------------------------------------------------------------------------
// Visualisation requests

void CAudioInterfaceBase::dropVizCount(SVizListener& entry)
{
    // The one place that undoes the count taken in onListenViz, used for a single unlisten and for
    // release. It must follow the same split: own slots are counted by slot pointer, export slots
    // by number and name.
    if (m_vizCollector == nullptr) return;
    if (entry.exportSlot == kOwnSlots)
    {
        if (entry.slot != nullptr) m_vizCollector->removeSlotListener(entry.slot);
    }
    else
    {
        m_vizCollector->removeExportListener(entry.exportSlot, entry.name);
    }
}

// Reads slot number, name and id, in that order. All three are read before anything is changed, so
// a message that ends early adds neither a count nor an entry.
CError* CAudioInterfaceBase::onListenViz()
{
    uint32_t exportSlot = 0, id = 0;
    CString name;
    CError* error = CParamInterface::readU32(m_messageReader, exportSlot);
    if (error == nullptr) error = CParamInterface::readString(m_messageReader, name);
    if (error == nullptr) error = CParamInterface::readU32(m_messageReader, id);
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());

    // An export slot that the table cannot hold names nothing to listen to.
    if (exportSlot != kOwnSlots && exportSlot >= kVizExportSlotCount) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The id is the key that a later unlisten uses. A second request with an id in use is ignored,
    // even for another name; counting it too would leave one count that no unlisten could return.
    if (m_vizCollector == nullptr || m_vizListeners.count(id) != 0) return nullptr;
    auto entry = std::make_unique<SVizListener>();
    entry->exportSlot = exportSlot;
    entry->id = id;
    if (exportSlot == kOwnSlots)
    {
        entry->slot = m_vizCollector->getSlot(name);
        // Returns before a count is taken or the entry is stored, so there is nothing to undo.
        if (entry->slot == nullptr) return QRV_ERROR(nullptr, getFullName(), CString("Out of memory."));
        m_vizCollector->addSlotListener(entry->slot);
    }
    else
    {
        entry->name = name;
        m_vizCollector->addExportListener(exportSlot, name);
    }
    // Stored after the count is taken and under the same lock, so an unlisten for this id finds
    // either nothing or a complete entry.
    m_vizListeners.emplace(id, std::move(entry));
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz()
{
    uint32_t id = 0;
    if (CError* e = CParamInterface::readU32(m_messageReader, id)) return QRV_PASS_ERROR(e, getFullName());
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_vizListeners.find(id);
    // An unknown id is no error, so repeating an unlisten does no harm and the count is not
    // lowered twice.
    if (it == m_vizListeners.end()) return nullptr;
    // Must come before the erase, which destroys the entry holding the slot and name needed here.
    dropVizCount(*it->second);
    m_vizListeners.erase(it);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestVizData()
{
    uint32_t client = 0;
    double rate = 0.0;
    CError* error = CParamInterface::readU32(m_messageReader, client);
    if (error == nullptr) error = CParamInterface::readF64(m_messageReader, rate);
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    CParamInterfaceMessageWriter writer(CString("viz-data"));
    // The collector writes its data straight into the message. Without a collector the message
    // still goes out, carrying no data, so the client gets its answer.
    if (m_vizCollector != nullptr) writer.field(m_vizCollector->writeVizData(writer.stream(), rate));
    sendMessage(client, writer);
    return nullptr;
}

bool CAudioInterfaceBase::vizActivity(uint64_t& serial) noexcept
{
    // On false the caller's serial is left as it was.
    if (m_vizCollector == nullptr) return false;
    serial = m_vizCollector->activity();
    return true;
}

CError* CAudioInterfaceBase::onRequestExportSlotNames()
{
    uint32_t client = 0;
    if (CError* e = CParamInterface::readU32(m_messageReader, client))
        return QRV_PASS_ERROR(e, getFullName());
    exportSlotNames(client);
    return nullptr;
}

// Reads the number of the asking client and answers through the same sender that broadcasts use,
// so both give the message one layout. The three handlers below work the same way.
CError* CAudioInterfaceBase::onRequestInternalChannelCount()
{
    uint32_t client = 0;
    if (CError* e = CParamInterface::readU32(m_messageReader, client))
        return QRV_PASS_ERROR(e, getFullName());
    updateInternalChannelCount(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestGroupCount()
{
    uint32_t client = 0;
    if (CError* e = CParamInterface::readU32(m_messageReader, client))
        return QRV_PASS_ERROR(e, getFullName());
    updateGroupCount(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestIOChannelCounts()
{
    uint32_t client = 0;
    if (CError* e = CParamInterface::readU32(m_messageReader, client))
        return QRV_PASS_ERROR(e, getFullName());
    updateIOChannelCounts(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestSampleRate()
{
    uint32_t client = 0;
    if (CError* e = CParamInterface::readU32(m_messageReader, client))
        return QRV_PASS_ERROR(e, getFullName());
    updateSampleRate(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onImportChannelLabels()
{
    // Carries no fields and sends no reply from here; the provider does the work.
    if (m_provider != nullptr) m_provider->importChannelLabels();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Senders

void CAudioInterfaceBase::sendBare(uint32_t client, const char* name)
{
    // The name is the whole message: no fields follow it.
    CParamInterfaceMessageWriter writer{CString(name)};
    sendMessage(client, writer);
}

void CAudioInterfaceBase::sendCounts(uint32_t client, const char* name, const uint32_t* values, int32_t n)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    // Writes the values in array order without a leading count, so the client must know from the
    // message name how many to read.
    for (int32_t i = 0; i < n; ++i)
        writer.writeU32(values[i]);
    sendMessage(client, writer);
}

void CAudioInterfaceBase::clearClient()
{
    sendBare(kPIAllClients, "clear-client");
}

void CAudioInterfaceBase::startViz(uint32_t client)
{
    sendBare(client, "start-viz");
}

void CAudioInterfaceBase::stopViz(uint32_t client)
{
    sendBare(client, "stop-viz");
}

void CAudioInterfaceBase::updateInternalChannelCount(uint32_t client)
{
    // Without a provider one channel is reported, not zero.
    const uint32_t count = m_provider != nullptr ? m_provider->getInternalChannelCount() : 1;
    sendCounts(client, "update-internal-channel-count", &count, 1);
}

void CAudioInterfaceBase::updateGroupCount(uint32_t client)
{
    const uint32_t count = m_provider != nullptr ? m_provider->getGroupCount() : 1;
    sendCounts(client, "update-group-count", &count, 1);
}

void CAudioInterfaceBase::updateIOChannelCounts(uint32_t client)
{
    // In the order input, output, sidechain. Without a provider this reports mono in and out with
    // no sidechain.
    uint32_t counts[3] = {1, 1, 0};
    if (m_provider != nullptr)
    {
        counts[0] = m_provider->getInChannelCount();
        counts[1] = m_provider->getOutChannelCount();
        counts[2] = m_provider->getSidechainChannelCount();
    }
    sendCounts(client, "update-io-channel-counts", counts, 3);
}

void CAudioInterfaceBase::updateSampleRate(uint32_t client)
{
    // Under the message lock: a broadcast from the host's thread never interleaves with a request,
    // and the serials reach each client in order.
    std::lock_guard<std::recursive_mutex> guard(m_messageLock);
    const double rate = m_provider != nullptr ? m_provider->getSampleRate() : 44100.0;
    CParamInterfaceMessageWriter writer(CString("update-sample-rate"));
    // One serial runs across all clients, so a single client may see gaps: if one client's request
    // gets 5 and another's gets 6, the next broadcast carries 7 to both. Larger means newer.
    writer.writeU32(++m_sampleRateSerial);
    writer.writeF64(rate);
    sendMessage(client, writer);
}

void CAudioInterfaceBase::exportSlotNames(uint32_t client)
{
    // Without a collector a zero is written in place of the list, so the message still has a body
    // to read.
    CParamInterfaceMessageWriter writer(CString("export-slot-names"));
    if (m_vizCollector != nullptr)
        writer.field(m_vizCollector->writeExportSlotNames(writer.stream()));
    else
        writer.writeU32(0);
    sendMessage(client, writer);
}

} // namespace qrv
