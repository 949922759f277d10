#pragma once
// Loads a VST3 module the way a Linux host does: dlopen, ModuleEntry, GetPluginFactory; closes it
// with ModuleExit and dlclose.
#include <string>

#include "pluginterfaces/base/ipluginbase.h"

namespace qrv::host
{

/// One loaded module and the factory it gave. Main thread only.
class CHostModule
{
public:
    CHostModule() = default;
    ~CHostModule() { close(); }
    CHostModule(const CHostModule&) = delete;
    CHostModule& operator=(const CHostModule&) = delete;

    /// False with error() set when the file does not load, lacks an entry point, its ModuleEntry
    /// refuses or it gives no factory.
    bool open(const std::string& path);
    /// Releases the factory, runs ModuleExit and unloads.
    void close();

    Steinberg::IPluginFactory* factory() const { return m_factory; }
    const std::string& error() const { return m_error; }
    /// GetPluginFactory of the loaded module (for tests of the entry point itself).
    Steinberg::IPluginFactory* callGetPluginFactory() const;
    /// The address of an exported symbol, or null.
    void* symbol(const char* name) const;

    /// Creates the first class of the factory whose category is `category`, as `iid`.
    template <class T> T* create(const char* category = "Audio Module Class") const
    {
        return static_cast<T*>(createRaw(category, T::iid));
    }
    void* createRaw(const char* category, const Steinberg::TUID iid) const;

private:
    void* m_handle = nullptr;
    bool m_entered = false;
    Steinberg::IPluginFactory* m_factory = nullptr;
    std::string m_error;
};

} // namespace qrv::host
