/*
 * Keeps the editor's copy of channel counts, sample rate and group names in step with the
 * interface base by exchanging named messages. init sets defaults and sends four requests; the
 * answers arrive as messages that classSetup has routed to the update handlers, which store the
 * fields and then raise an event of the same name. Viz listeners are kept under counter-made ids
 * so that they can be withdrawn singly or together on release, while incoming viz traffic goes
 * straight to the viz processor, if one is set. The group-names listener keeps the description and
 * values that getGroupName turns into text.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/CAudioInterfaceVizProcessor.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

CAudioInterfaceClient::CAudioInterfaceClient() = default;

CAudioInterfaceClient::~CAudioInterfaceClient()
{
    // The description hangs on a plain pointer that loadOwned fills, so no member destructor would
    // free it.
    CAudioParamInfo::freeOwned(m_groupNamesInfo);
}

CObject* CAudioInterfaceClient::create()
{
    return qrvCreateObject<CAudioInterfaceClient>();
}

void CAudioInterfaceClient::classSetup(CClassRecord* record)
{
    CParamInterfaceClient::classSetup(record);
    using C = CAudioInterfaceClient;
    CParamInterface::addMessage<C, &C::onStartViz>(record, "start-viz");
    CParamInterface::addMessage<C, &C::onStopViz>(record, "stop-viz");
    CParamInterface::addMessage<C, &C::onClearClient>(record, "clear-client");
    CParamInterface::addMessage<C, &C::onUpdateInternalChannelCount>(record, "update-internal-channel-count");
    CParamInterface::addMessage<C, &C::onUpdateGroupCount>(record, "update-group-count");
    CParamInterface::addMessage<C, &C::onUpdateIOChannelCounts>(record, "update-io-channel-counts");
    CParamInterface::addMessage<C, &C::onUpdateSampleRate>(record, "update-sample-rate");
    // This handler is inherited, so the row names the base class as the handler's class.
    CParamInterface::addMessage<CParamInterfaceClient, &CParamInterfaceClient::onRegistryData>(
        record, "registry-data");
    CParamInterface::addMessage<C, &C::onVizData>(record, "viz-data");
    CParamInterface::addMessage<C, &C::onExportSlotNames>(record, "export-slot-names");
    CParamInterface::addMessage<C, &C::importChannelLabels>(record, "import-channel-labels");
}

CError* CAudioInterfaceClient::init()
{
    if (CError* error = CParamInterfaceClient::init()) return QRV_PASS_ERROR(error, getFullName());
    // The defaults are written before the requests go out, so they cannot overwrite an answer,
    // however soon it arrives.
    m_internalChannelCount = 2;
    m_groupCount = 2;
    m_inChannelCount = 2;
    m_outChannelCount = 2;
    m_sidechainChannelCount = 0;
    m_sampleRate = 44100.0;
    requestInternalChannelCount();
    requestGroupCount();
    requestIOChannelCounts();
    requestSampleRate();
    const CString& groupNames = getAttrString("group-names-param");
    if (!groupNames.isEmpty())
    {
        // The listener reaches its owner through this pointer, which has to be set before
        // registration because both callbacks use it without a test.
        m_groupNamesListener.client = this;
        addParamListener(groupNames, &m_groupNamesListener);
    }
    return nullptr;
}

void CAudioInterfaceClient::release()
{
    // Withdrawals go out before the base's release runs, and only while a connector is set.
    // unlistenViz sends and leaves the map alone, so the loop may walk it.
    if (m_connector != nullptr)
        for (auto& entry : m_vizListeners)
            unlistenViz(entry.key);
    CParamInterfaceClient::release();
}

// ---- Requests

void CAudioInterfaceClient::requestInternalChannelCount()
{
    // Each request carries the client number so that the answer can be addressed to this client
    // instead of to all.
    sendWithU32("request-internal-channel-count", m_clientNumber);
}

void CAudioInterfaceClient::requestGroupCount()
{
    sendWithU32("request-group-count", m_clientNumber);
}

void CAudioInterfaceClient::requestIOChannelCounts()
{
    sendWithU32("request-io-channel-counts", m_clientNumber);
}

void CAudioInterfaceClient::requestSampleRate()
{
    sendWithU32("request-sample-rate", m_clientNumber);
}

void CAudioInterfaceClient::requestExportSlotNames()
{
    sendWithU32("request-export-slot-names", m_clientNumber);
}

uint32_t CAudioInterfaceClient::addVizListener(uint32_t exportSlot, const CString& vizName)
{
    // The counter gets the map as its test for ids already taken, so a new listener does not share
    // an id with a stored one.
    const uint32_t id = m_vizCounter.next(m_clientNumber, inMap(m_vizListeners));
    auto* node = m_vizListeners.findOrInsert(id);
    // Without a node nothing is announced, and the returned id has no entry behind it.
    if (node == nullptr) return id;
    node->value.exportSlot = exportSlot;
    node->value.vizName = vizName;
    listenViz(node->value, id);
    return id;
}

// Only sends, in the order slot, name, id, which the reading end has to follow. The map is not
// touched, so a stored entry can be announced again under its old id.
void CAudioInterfaceClient::listenViz(const SVizEntry& entry, uint32_t listenerId)
{
    CParamInterfaceMessageWriter writer{CString("listen-viz")};
    writer.writeU32(entry.exportSlot);
    writer.writeString(entry.vizName);
    writer.writeU32(listenerId);
    send(writer);
}

void CAudioInterfaceClient::removeVizListener(uint32_t listenerId)
{
    auto* node = m_vizListeners.find(listenerId);
    // An unknown id is ignored, so removing a listener twice sends one message.
    if (node == nullptr) return;
    unlistenViz(listenerId);
    m_vizListeners.remove(node);
}

void CAudioInterfaceClient::unlistenViz(uint32_t listenerId)
{
    sendWithU32("unlisten-viz", listenerId);
}

void CAudioInterfaceClient::requestVizData(double refreshRate)
{
    CParamInterfaceMessageWriter writer{CString("request-viz-data")};
    writer.writeU32(m_clientNumber);
    writer.writeF64(refreshRate);
    send(writer);
}

bool CAudioInterfaceClient::baseVizActivity(uint64_t& serial)
{
    // Without a connector the test stops before the call, and serial keeps the caller's value.
    return m_connector != nullptr && m_connector->baseVizActivity(serial);
}

CError* CAudioInterfaceClient::importChannelLabels()
{
    CParamInterfaceMessageWriter writer{CString("import-channel-labels")};
    send(writer);
    return nullptr;
}

// ---- Update handlers

CError* CAudioInterfaceClient::raise(const char* eventName, int32_t line)
{
    // The event has no arguments. Listeners read the new values from the client, which is why the
    // handlers store first and raise last.
    CAttrMap arguments;
    // The line is the handler's own, so a failed event is reported where it was raised and not
    // here.
    if (CError* error = postEventArgs(CString(eventName), arguments, false))
        return qrvMakeError(error, CString(__FILE__), line, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount()
{
    uint32_t count = 0;
    // Reading into a local first means a message that ends early leaves the old count in place and
    // raises no event.
    if (CError* error = m_messageReader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
    m_internalChannelCount = count;
    return raise("update-internal-channel-count", __LINE__);
}

CError* CAudioInterfaceClient::onUpdateGroupCount()
{
    uint32_t count = 0;
    if (CError* error = m_messageReader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
    m_groupCount = count;
    return raise("update-group-count", __LINE__);
}

CError* CAudioInterfaceClient::onUpdateIOChannelCounts()
{
    // The order in the message is input, output, sidechain. All three are read before the first is
    // stored, so old and new counts never mix.
    uint32_t counts[3] = {};
    for (uint32_t& count : counts)
        if (CError* error = m_messageReader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
    m_inChannelCount = counts[0];
    m_outChannelCount = counts[1];
    m_sidechainChannelCount = counts[2];
    return raise("update-io-channel-counts", __LINE__);
}

CError* CAudioInterfaceClient::onUpdateSampleRate()
{
    uint32_t serial = 0;
    double rate = 0;
    if (CError* error = m_messageReader.read(&serial, 4)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = m_messageReader.read(&rate, 8)) return QRV_PASS_ERROR(error, getFullName());
    // A late answer to request-sample-rate must not undo a newer broadcast.
    if (int32_t(serial) < int32_t(m_sampleRateSerial)) return nullptr;
    // An equal serial is accepted: with 5 stored, a report numbered 4 is dropped, while 5 and 6
    // are taken.
    m_sampleRateSerial = serial;
    m_sampleRate = rate;
    return raise("update-sample-rate", __LINE__);
}

CError* CAudioInterfaceClient::onStartViz()
{
    if (m_vizProcessor != nullptr) m_vizProcessor->onStartViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz()
{
    if (m_vizProcessor != nullptr) m_vizProcessor->onStopViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onClearClient()
{
    if (m_vizProcessor != nullptr) m_vizProcessor->onClearClient();
    return nullptr;
}

CError* CAudioInterfaceClient::onVizData()
{
    // Without a processor the message stays unread and still counts as handled.
    if (m_vizProcessor == nullptr) return nullptr;
    if (CError* error = m_vizProcessor->onVizData(m_messageReader))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames()
{
    if (m_vizProcessor == nullptr) return nullptr;
    if (CError* error = m_vizProcessor->onExportSlotNames(m_messageReader))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// ---- Group names

CString CAudioInterfaceClient::getGroupName(uint32_t groupIndex) const
{
    // The value is sought in three places: the parameter's current values, the default element of
    // the same index, then the first default value.
    const CAudioParamInfo* info = m_groupNamesInfo;
    if (info == nullptr) return qrvStringFromInt(int32_t(groupIndex + 1));
    // An element size of 0 counts as 1. With width 2, group 3 reads value 6, the first value of
    // its element.
    const int32_t width = info->elementSize > 0 ? info->elementSize : 1;
    double value = 0;
    // String ids are looked up in the pool of the storage the value came from.
    const CAudioParamData* pool = &m_groupNamesValues.getData();
    // The parameter keeps one element per channel group, all of them in its own group 0.
    const double* groupValues = m_groupNamesValues.getGroupValues(0);
    const CAudioParamStorage& defaults = info->defValues;
    if (groupValues != nullptr && int64_t(m_groupNamesValues.getElementCount(0)) > int64_t(groupIndex))
        value = groupValues[int64_t(groupIndex) * width];
    else if (int64_t(defaults.getDefaultElementCount()) > int64_t(groupIndex))
    {
        value = defaults.getDefaultValues()[int64_t(groupIndex) * defaults.getElementSize()];
        pool = &defaults.getData();
    }
    else if (defaults.getDefaultCount() > 0)
    {
        // Groups beyond the last default element share the first default value.
        value = defaults.getDefaultValues()[0];
        pool = &defaults.getData();
    }
    // With neither values nor defaults, the converter is given 0.
    CAudioParamConverter* converter = info->getConverter(0);
    if (converter == nullptr) return qrvStringFromInt(int32_t(groupIndex + 1));
    return converter->valueToText(*info, 0, pool, kParamTextNormal, value);
}

CError* CAudioInterfaceClient::CGroupNamesParamListener::onParamInfo(CMemoryReader& reader)
{
    // A flag comes first: nonzero means that a description follows, zero that the parameter has
    // none.
    uint32_t hasInfo = 0;
    if (CError* error = reader.read(&hasInfo, 4)) return QRV_PASS_ERROR(error, client->getFullName());
    if (hasInfo != 0)
    {
        if (CError* error = CAudioParamInfo::loadOwned(client->m_groupNamesInfo, reader))
            return QRV_PASS_ERROR(error, client->getFullName());
        const CAudioParamInfo& info = *client->m_groupNamesInfo;
        // The values take the description's format so that matching spans are stored.
        client->m_groupNamesValues.setFormat(info.elementSize, info.dataType, info.isSingleGroup ? 1 : 0,
                                             info.isSingleElement ? 1 : 0);
        return nullptr;
    }
    CAudioParamInfo::freeOwned(client->m_groupNamesInfo);
    // The values are only meaningful in the terms of their description, so they go with it.
    client->m_groupNamesValues.clear();
    return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamUpdate(const CAudioParamValueSpan& span)
{
    const CAudioParamInfo* info = client->m_groupNamesInfo;
    if (info == nullptr) return;
    // A span of another shape is dropped, not converted: element size 2 against a description of 1
    // changes nothing. The span's flags are numbers, hence the comparison with 0.
    if (span.elementSize != info->elementSize || span.dataType != info->dataType ||
        (span.isSingleGroup != 0) != info->isSingleGroup ||
        (span.isSingleElement != 0) != info->isSingleElement)
        return;
    client->m_groupNamesValues.setValues(span);
}

} // namespace qrv
