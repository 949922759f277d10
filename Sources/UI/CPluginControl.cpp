#include "UI/CPluginControl.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "Other/CParamInterfaceClient.h"

namespace qrv
{

namespace
{

const char* const kPluginControlSource = "Sources/UI/CPluginControl";
const char* const kDefaultPresetName = "default-preset";

template <CError* (CPluginControl::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CPluginControl*>(object)->*Op)())
        return qrvMakeError(error, kPluginControlSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

// The store notifies with the address of the name it was given; one name object serves every control.
const CString& defaultPresetName()
{
    static const CString name(kDefaultPresetName);
    return name;
}

} // namespace

CPluginControlDefPresetListener::~CPluginControlDefPresetListener()
{
    setNotifier(nullptr, 0);
}

void CPluginControlDefPresetListener::onUpdate(const SUpdateRecord*)
{
    CPluginControl* owner = m_owner;
    if (owner == nullptr) return;
    CAttrMap arguments;
    owner->sendBridgeEvent(qrvEmptyString, CString("default-preset-update"), arguments);
}

CPluginControl::CPluginControl() : m_defPresetListener(this) {}

CPluginControl::~CPluginControl()
{
    m_defPresetListener.setNotifier(nullptr, 0);
    m_interfaceClient.clear();
    qrvDelete(m_defaultPreset);
}

CObject* CPluginControl::create()
{
    return qrvCreateObject<CPluginControl>();
}

void CPluginControl::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    qrvClassSetEvent(record, "on-ab", eventThunk<&CPluginControl::onAB>);
    qrvClassSetEvent(record, "on-copy", eventThunk<&CPluginControl::onCopy>);
    qrvClassSetEvent(record, "on-reset", eventThunk<&CPluginControl::onReset>);
    qrvClassSetEvent(record, "default-preset-update", eventThunk<&CPluginControl::onDefaultPresetUpdate>);
}

CError* CPluginControl::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kPluginControlSource, line, getFullName(), qrvEmptyString);
}

CError* CPluginControl::init()
{
    if (CError* error = CObject::init()) return wrapError(error, __LINE__);
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;

    qrvDelete(m_defaultPreset);
    m_defaultPreset = qrvNew<CAudioPreset>();
    m_hasDefaultPreset = 0;
    loadDefaultPreset();

    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
            client->addRegistryListener(registry, this, m_registryId);
    return nullptr;
}

CError* CPluginControl::initChilds()
{
    if (CError* error = CObject::initChilds()) return wrapError(error, __LINE__);
    m_defPresetListener.setOwner(this);
    m_defPresetListener.setNotifier(qrvAppDataLocal(), qrvAppDataNameKey(defaultPresetName()));
    return nullptr;
}

void CPluginControl::release()
{
    m_defPresetListener.setNotifier(nullptr, 0);
    if (m_registryId != kNoRegistryListener)
        if (CAudioInterfaceClient* client = m_interfaceClient.find())
            client->removeRegistryListener(m_registryId);
    CObject::release();
}

void CPluginControl::loadDefaultPreset()
{
    CAppData* store = qrvAppDataLocal();
    if (store == nullptr) return;
    CArray<uint8_t> bytes;
    store->getData(defaultPresetName(), bytes, kPresetRecordId, false);
    if (bytes.count() == 0) return;
    CAudioPreset* preset = qrvNew<CAudioPreset>();
    if (preset == nullptr) return;
    CMemoryReaderStatic reader(bytes.data(), bytes.count());
    if (CError* error = preset->load(reader))
    {
        // A damaged record keeps the last good default in force.
        qrvFreeError(error);
        qrvDelete(preset);
        return;
    }
    qrvDelete(m_defaultPreset);
    m_defaultPreset = preset;
    m_hasDefaultPreset = 1;
}

void CPluginControl::onRegistryListen()
{
    if (m_registryId == kNoRegistryListener || !m_hasDefaultPreset || m_defaultPreset == nullptr) return;
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        client->setDefaultPreset(m_registryId, *m_defaultPreset);
}

CError* CPluginControl::onDefaultPresetUpdate()
{
    loadDefaultPreset();
    onRegistryListen();
    return nullptr;
}

CError* CPluginControl::onAB()
{
    if (m_registryId == kNoRegistryListener) return nullptr;
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        client->exchangeShadowPreset(m_registryId);
    return nullptr;
}

CError* CPluginControl::onCopy()
{
    if (m_registryId == kNoRegistryListener) return nullptr;
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        client->updateShadowPreset(m_registryId);
    return nullptr;
}

CError* CPluginControl::onReset()
{
    if (m_registryId == kNoRegistryListener) return nullptr;
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        client->activateDefaultPreset(m_registryId);
    return nullptr;
}

} // namespace qrv
