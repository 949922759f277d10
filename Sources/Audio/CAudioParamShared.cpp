// The collector's shared parameters: a parameter mirrored both ways into an application-data record.
#include "Audio/CAudioParamCollector.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CCompressedData.h"

namespace qrv
{

namespace
{
constexpr uint32_t kRawRecordId = qrvRecordId("adat");

/// The parameter's first converter, or null.
CAudioParamConverter* firstConverter(const CAudioParam* param)
{
    const CAudioParamInfo* info = param->getInfo();
    return info != nullptr ? info->getConverter(0) : nullptr;
}
} // namespace

void CAudioParamCollector::addSharedParam(const CString& paramName, CAppData* store, const CString& dataName)
{
    if (!qrvIsAudioThread()) startStoreWriter();
    auto* shared = qrvNew<CSharedParam>();
    if (shared == nullptr) return;
    {
        CAudioMutexGuard hold(m_mutex);
        if (!m_shared.add(shared))
        {
            qrvDelete(shared);
            return;
        }
    }
    shared->init(this, paramName, store, dataName);
    shared->m_nextShared = m_sharedChain.load();
    while (!m_sharedChain.compare_exchange_weak(shared->m_nextShared, shared))
    {
    }
}

CAudioParamCollector::CSharedParam::~CSharedParam()
{
    m_dataListener.setNotifier(nullptr, 0);
    setNotifier(nullptr, 0);
}

bool CAudioParamCollector::CSharedParam::hasValue() const noexcept
{
    const CAudioParamStorage& values = m_param->getValues();
    return values.isFormatSet() && values.getGroupCount() > 0 && values.getElementCount(0) > 0;
}

void CAudioParamCollector::CSharedParam::init(CAudioParamCollector* collector, const CString& paramName,
                                              CAppData* store, const CString& dataName)
{
    m_collector = collector;
    m_store = store;
    m_dataName = dataName;
    m_param = collector->getParam(paramName);
    if (m_param == nullptr) return;
    SParamLock lock;
    qrvParamLock(lock, m_param, nullptr);
    const CAudioParamStorage& values = m_param->getValues();
    if (values.isFormatSet())
    {
        const double first = values.getDefaultCount() > 0 ? values.getDefaultValues()[0] : 0.0;
        if (values.getDataType() == kParamDataFloat)
        {
            if (CAudioParamConverter* converter = firstConverter(m_param))
                m_defaultText = converter->valueToText(*m_param->getInfo(), 0, &values.getData(),
                                                       kParamTextNormal, first);
        }
        else if (values.getDataType() == kParamDataString)
            m_defaultText = values.getData().getStringItem(qrvParamValueToId(first));
    }
    qrvParamUnlock(lock);
    // Attached without the parameter's lock: the store calls its listeners under its own mutex and
    // the data listener then takes the parameter's lock. The listener comes before the first read,
    // so a record written meanwhile is read again rather than missed.
    setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(m_param)));
    m_dataListener.setOwner(this);
    m_dataListener.setNotifier(store, qrvAppDataNameKey(m_dataName));
    readFromStore();
}

void CAudioParamCollector::CSharedParam::readFromStore()
{
    if (m_param == nullptr) return;
    SParamLock lock;
    qrvParamLock(lock, m_param, nullptr);
    const CAudioParamStorage& values = m_param->getValues();
    SParamChangeContext context;
    if (values.isFormatSet())
    {
        if (values.getDataType() == kParamDataFloat)
        {
            const CString text = qrvAppDataGetString(m_store, m_dataName, m_defaultText);
            if (CAudioParamConverter* converter = firstConverter(m_param))
            {
                bool ok = false;
                const double value = converter->textToValue(*m_param->getInfo(), 0, text, &ok);
                if (ok) m_param->setValueSingle(0, this, &lock, value);
            }
        }
        else if (values.getDataType() == kParamDataString)
        {
            const CString text = qrvAppDataGetString(m_store, m_dataName, m_defaultText);
            m_param->setStringValue(0, 0, text, this, &lock, &context);
        }
        else if (m_store != nullptr)
        {
            CArray<uint8_t> bytes;
            m_store->getData(m_dataName, bytes, kRawRecordId, false);
            if (!bytes.empty()) m_param->setRawValue(0, 0, bytes, this, &lock, &context);
        }
    }
    qrvParamUnlock(lock);
}

void CAudioParamCollector::CSharedParam::onUpdate(const SUpdateRecord* update)
{
    if (update == nullptr || update->sender == this || m_param == nullptr) return;
    if (!hasValue()) return;
    // Never written here: this call runs under the changed parameter's lock (and on the block thread
    // for host automation), while the store announces its writes under its own mutex to listeners
    // that take parameter locks. The collector's store writer does the write with no lock held.
    m_writePending.store(1);
    m_collector->wakeStoreWriter();
}

void CAudioParamCollector::CSharedParam::writeToStore()
{
    if (m_param == nullptr || m_store == nullptr) return;
    CString text;
    CArray<uint8_t> bytes;
    uint32_t dataType = kParamDataFloat;
    {
        // The value is copied out under the parameter's own mutex; the file is written after it is
        // let go. Only the mutex: this thread changes nothing, so it must not be the one whose
        // release hands the queued host notifications to the instance.
        m_param->lockValueMutex();
        const bool has = hasValue();
        if (has)
        {
            const CAudioParamStorage& values = m_param->getValues();
            const double value = values.getGroupValues(0)[0];
            dataType = values.getDataType();
            if (dataType == kParamDataFloat)
            {
                if (CAudioParamConverter* converter = firstConverter(m_param))
                    text = converter->valueToText(*m_param->getInfo(), 0, &values.getData(), kParamTextNormal,
                                                  value);
                else
                    dataType = ~0u;
            }
            else if (dataType == kParamDataString)
                text = values.getData().getStringItem(qrvParamValueToId(value));
            else
                bytes = values.getData().getRawItem(qrvParamValueToId(value));
        }
        m_param->unlockValueMutex();
        if (!has) return;
    }
    if (dataType == kParamDataRaw)
        m_store->setData(m_dataName, bytes, this, kRawRecordId);
    else if (dataType != ~0u)
        qrvAppDataSetString(m_store, m_dataName, text, this);
}

void CAudioParamCollector::CSharedParam::CDataListener::onUpdate(const SUpdateRecord* update)
{
    CSharedParam* shared = owner();
    if (shared == nullptr || (update != nullptr && update->sender == shared)) return;
    shared->readFromStore();
}

} // namespace qrv
