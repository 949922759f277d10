#pragma once
// The editor's plug-in-wide preset commands (A/B, copy, reset) and the user's stored default preset,
// carried to the master parameter registry of the audio side.
#include <cstdint>

#include "Core/CChangeNotify.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

namespace qrv
{

class CAudioInterfaceClient;
class CAudioPreset;
class CClassRecord;
class CPluginControl;

/// Turns a change of the stored "default-preset" record into the owner's "default-preset-update",
/// delivered through the event bridge: the store notifies on the writing thread.
class CPluginControlDefPresetListener : public CAppDataListener<CPluginControl>
{
public:
    using CAppDataListener<CPluginControl>::CAppDataListener;
    ~CPluginControlDefPresetListener() override;
    void onUpdate(const SUpdateRecord* record) override;
};

/// Tag "ui:plugin-control". Attributes "interface-client" and "param-registry" (empty: never
/// registers). Events "on-ab", "on-copy", "on-reset", "default-preset-update".
///
/// Threads: main thread only; no locks of its own.
class CPluginControl : public CObject, public CParamInterfaceRegistryListener
{
public:
    CPluginControl();
    ~CPluginControl() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    /// Sends the held default preset when registered and one was loaded.
    virtual void onRegistryListen();
    virtual CError* onAB();
    virtual CError* onCopy();
    virtual CError* onReset();
    virtual CError* onDefaultPresetUpdate();

    void onRegistryAttached() override { onRegistryListen(); }

    /// Reads the stored default preset; an empty, absent or unreadable record keeps the held one.
    void loadDefaultPreset();

    uint32_t listenerId() const noexcept { return m_registryId; }
    bool hasDefaultPreset() const noexcept { return m_hasDefaultPreset != 0; }
    const CAudioPreset* defaultPreset() const noexcept { return m_defaultPreset; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);

    uint32_t m_registryId = 0xFFFFFFFFu;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    CPluginControlDefPresetListener m_defPresetListener;
    CAudioPreset* m_defaultPreset = nullptr;
    uint8_t m_hasDefaultPreset = 0;
};

} // namespace qrv
