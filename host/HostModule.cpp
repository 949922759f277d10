/*
 * Loads a shared library, runs its entry function and keeps the factory from which createRaw()
 * makes objects. The failure paths after loading go through close(), which uses m_factory,
 * m_entered and m_handle to undo just the steps that were reached.
 */
#include "host/HostModule.h"

#include <cstring>
#include <dlfcn.h>

using namespace Steinberg;

namespace qrv::host
{

namespace
{
using ModuleEntryFunc = bool (*)(void*);
using ModuleExitFunc = bool (*)();
using GetFactoryFunc = IPluginFactory* (*)();
} // namespace

bool CHostModule::open(const std::string& path)
{
    // Opening again first unloads the module held before.
    close();
    m_error.clear();
    // RTLD_NOW resolves function references at load time, so an unresolved one fails here with a
    // dlerror text and not later in a call.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
    {
        const char* why = dlerror();
        m_error = why != nullptr ? why : "dlopen failed";
        return false;
    }
    auto entry = reinterpret_cast<ModuleEntryFunc>(dlsym(m_handle, "ModuleEntry"));
    auto get = reinterpret_cast<GetFactoryFunc>(dlsym(m_handle, "GetPluginFactory"));
    // ModuleExit is required before ModuleEntry runs, so a module that could not be shut down is
    // never started.
    if (entry == nullptr || get == nullptr || dlsym(m_handle, "ModuleExit") == nullptr)
    {
        m_error = "missing entry point";
        close();
        return false;
    }
    if (!entry(m_handle))
    {
        m_error = "ModuleEntry refused";
        close();
        return false;
    }
    // Set only after ModuleEntry succeeds, so a module that refused gets no ModuleExit call.
    m_entered = true;
    m_factory = get();
    if (m_factory == nullptr)
    {
        m_error = "no factory";
        close();
        return false;
    }
    return true;
}

void CHostModule::close()
{
    // The order matters: release() and ModuleExit are module code and must run before dlclose
    // unmaps it. Calling close() again does nothing, since the members are reset.
    if (m_factory != nullptr)
    {
        m_factory->release();
        m_factory = nullptr;
    }
    if (m_handle == nullptr) return;
    if (m_entered)
    {
        if (auto exit = reinterpret_cast<ModuleExitFunc>(dlsym(m_handle, "ModuleExit"))) exit();
        m_entered = false;
    }
    dlclose(m_handle);
    m_handle = nullptr;
}

IPluginFactory* CHostModule::callGetPluginFactory() const
{
    auto get = reinterpret_cast<GetFactoryFunc>(symbol("GetPluginFactory"));
    return get != nullptr ? get() : nullptr;
}

void* CHostModule::symbol(const char* name) const
{
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

void* CHostModule::createRaw(const char* category, const TUID iid) const
{
    if (m_factory == nullptr) return nullptr;
    const int32 count = m_factory->countClasses();
    for (int32 i = 0; i < count; ++i)
    {
        PClassInfo info;
        if (m_factory->getClassInfo(i, &info) != kResultOk) continue;
        // The comparison is bounded by the size of the category array, so it also stops if the
        // module left no terminator.
        if (std::strncmp(info.category, category, sizeof info.category) != 0) continue;
        void* obj = nullptr;
        // The first class of the category decides: if it cannot be created as iid, later classes
        // are not tried.
        if (m_factory->createInstance(info.cid, iid, &obj) == kResultOk) return obj;
        return nullptr;
    }
    return nullptr;
}

} // namespace qrv::host
