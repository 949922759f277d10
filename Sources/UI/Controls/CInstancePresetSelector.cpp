/*
 * Keeps a preset readout in step with a bank held by the interface client, and turns arrow events
 * and edited text into requests to that client. initChilds registers a listener for the registry
 * named by "param-registry", and the resulting listener id goes with the later requests. Names and
 * index arrive through onRegistryUpdate, which copies them and refreshes the readout. Stepping and
 * renaming only send requests: m_currentIndex and m_presetNames stay as they are until the next
 * update comes in.
 */
#include "UI/Controls/CInstancePresetSelector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/Controls/CReadOut.h"

namespace qrv
{

namespace
{

const char* const kInstancePresetSelectorSource = "Sources/UI/Controls/CInstancePresetSelector";

// Adapts a member function to the plain function pointer that the class record takes, with one
// instantiation per handler. The cast is unchecked, so register these only on records of this
// class or of classes derived from it.
template <CError* (CInstancePresetSelector::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CInstancePresetSelector*>(object)->*Op)())
        return qrvMakeError(error, kInstancePresetSelectorSource, __LINE__, object->getFullName(),
                            qrvEmptyString);
    return nullptr;
}

} // namespace

CString qrvPresetDisplayName(const CString& name)
{
    CString before;
    CString after;
    qrvStringSplitAtColon(name, before, after);
    return after;
}

CInstancePresetSelector::~CInstancePresetSelector()
{
    m_readout.clear();
    m_interfaceClient.clear();
}

CObject* CInstancePresetSelector::create()
{
    return qrvCreateView<CInstancePresetSelector>();
}

void CInstancePresetSelector::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetEvent(record, "next-preset", eventThunk<&CInstancePresetSelector::onNextPreset>);
    qrvClassSetEvent(record, "prev-preset", eventThunk<&CInstancePresetSelector::onPrevPreset>);
    qrvClassSetEvent(record, "text-changed", eventThunk<&CInstancePresetSelector::onTextChanged>);
}

CError* CInstancePresetSelector::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kInstancePresetSelectorSource, line, getFullName(), qrvEmptyString);
}

CError* CInstancePresetSelector::init()
{
    if (CError* error = CView::init()) return wrapError(error, __LINE__);
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    m_readout.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("preset-name-readout"));
    m_readout.reportMissing = true;
    // The readout's event is received as this view's own "text-changed", which classSetup binds to
    // onTextChanged, so the name has to agree in both places.
    m_readout.listen(CString("text-changed"), CString("text-changed"));
    return nullptr;
}

CError* CInstancePresetSelector::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
            client->addRegistryListener(registry, this, m_registryListenerId);
    return nullptr;
}

void CInstancePresetSelector::release()
{
    // The client was given a raw pointer to this view, so the listener is removed before the base
    // class releases the view.
    if (m_registryListenerId != kNoRegistryListener)
        if (CAudioInterfaceClient* client = m_interfaceClient.find())
            client->removeRegistryListener(m_registryListenerId);
    CView::release();
}

void CInstancePresetSelector::onRegistryUpdate(bool factoryList, const CString& registryId,
                                               const CStringList& presetNames, uint32_t currentIndex)
{
    // Both kinds of list come through this callback; a factory list must not replace the session
    // names or the index.
    if (factoryList) return;
    m_registryId = registryId;
    qrvStringListClear(m_presetNames);
    for (const CString* name : presetNames)
        qrvStringListAdd(m_presetNames, *name);
    // An index past the end becomes -1, meaning no current preset: with 8 names, 7 is kept and 8
    // gives -1. The index must be checked after the list is refilled, since the new count is the
    // limit.
    m_currentIndex = int32_t(currentIndex);
    if (m_currentIndex >= m_presetNames.count()) m_currentIndex = -1;
    qrvLogAndFreeError(updateReadout());
}

CError* CInstancePresetSelector::updateReadout()
{
    // Stays empty when there is no current preset, so an old title is cleared and not left
    // standing.
    CString text;
    if (m_currentIndex >= 0 && m_currentIndex < m_presetNames.count())
        text = qrvPresetDisplayName(*m_presetNames[m_currentIndex]);
    CReadOut* readout = m_readout.getChecked();
    if (readout == nullptr) return nullptr;
    if (CError* error = readout->setAttributeText(CString("title"), text, true))
        return wrapError(error, __LINE__);
    return nullptr;
}

void CInstancePresetSelector::step(int32_t delta)
{
    const int32_t n = m_presetNames.count();
    if (m_registryListenerId == kNoRegistryListener || n == 0) return;
    // Wraps at both ends. With 5 presets, +1 from 4 gives 5 and becomes 0, and -1 from 0 gives -1
    // and becomes 4. With no current preset, +1 from -1 gives 0, the first.
    int32_t target = m_currentIndex + delta;
    if (target < 0) target = n - 1;
    if (target >= n) target = 0;
    if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
        client->setCurrentProgram(m_registryListenerId, target);
}

CError* CInstancePresetSelector::onNextPreset()
{
    step(1);
    return nullptr;
}

CError* CInstancePresetSelector::onPrevPreset()
{
    // With no current preset, previous lands on the last one.
    step(m_currentIndex < 0 ? 0 : -1);
    return nullptr;
}

CError* CInstancePresetSelector::onTextChanged()
{
    CReadOut* readout = m_readout.find();
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (readout == nullptr || client == nullptr) return nullptr;
    // A rename needs a registered listener and a current preset to apply to. The text sent is the
    // title as shown, without any prefix that updateReadout cut off.
    if (m_registryListenerId == kNoRegistryListener || m_currentIndex < 0) return nullptr;
    client->renamePreset(m_registryListenerId, m_currentIndex, readout->getAttrString("title"));
    return nullptr;
}

} // namespace qrv
