#pragma once
// The current program of the instance's session bank: its name in a readout that renames it, and
// arrows that step through the bank.
#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CView.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CReadOut;

/// Tag "ui:instance-preset-selector". Attributes "interface-client", "param-registry",
/// "preset-name-readout". Events "next-preset", "prev-preset", "text-changed" (from the readout).
///
/// Threads: main thread only; registry updates arrive through the client's queue.
class CInstancePresetSelector : public CView, public CParamInterfaceRegistryListener
{
public:
    CInstancePresetSelector() = default;
    ~CInstancePresetSelector() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    void onRegistryAttached() override {}
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CStringList& presetNames,
                          uint32_t currentIndex) override;
    virtual CError* onNextPreset();
    virtual CError* onPrevPreset();
    virtual CError* onTextChanged();

    /// Shows the display name of the current preset, or nothing.
    CError* updateReadout();

    int32_t currentIndex() const noexcept { return m_currentIndex; }
    const CStringList& presetNames() const noexcept { return m_presetNames; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);
    void step(int32_t delta);

    uint32_t m_registryListenerId = 0xFFFFFFFFu;
    int32_t m_currentIndex = -1;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    CString m_registryId;
    CTarget<CReadOut*> m_readout;
    CStringList m_presetNames;
};

/// The text after the first ':' of a stored preset name, or the whole name without one.
CString qrvPresetDisplayName(const CString& name);

} // namespace qrv
