#pragma once
// The plug-in factory the host gets from GetPluginFactory: the maker's information and the classes
// registered with it.
#include <atomic>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace Steinberg
{

class CPluginFactory;

/// The module's factory while the host holds it; cleared when its last reference goes.
extern CPluginFactory* gPluginFactory;

/// Answers IPluginFactory, IPluginFactory2 and IPluginFactory3. Registered classes keep their
/// PClassInfo2; the Unicode and 8-bit info records are made from it. Host main thread only.
class CPluginFactory : public IPluginFactory3
{
public:
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    virtual ~CPluginFactory();

    /// False when the list cannot grow.
    bool registerClass(const PClassInfo2& info, CreateFunction create, void* context = nullptr);

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    uint32 PLUGIN_API release() SMTG_OVERRIDE;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) SMTG_OVERRIDE;
    int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) SMTG_OVERRIDE;
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) SMTG_OVERRIDE;
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) SMTG_OVERRIDE;
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) SMTG_OVERRIDE;
    tresult PLUGIN_API setHostContext(FUnknown* context) SMTG_OVERRIDE;

private:
    struct SClassEntry
    {
        PClassInfo2 info;
        CreateFunction create;
        void* context;
    };

    const SClassEntry* entryAt(int32 index) const;

    std::atomic<uint32> m_refCount{1};
    PFactoryInfo m_info;
    std::vector<SClassEntry> m_classes;
    FUnknown* m_hostContext = nullptr;
};

} // namespace Steinberg
