/*
 * Holds the registered class records with their create functions and answers the host from them:
 * the info calls look a class up by index, createInstance by its class ID. The factory starts with
 * one reference, owned by its maker, and deletes itself when the last one is released. The host
 * context is kept with a reference of its own, given back on replacement or destruction.
 */
#include "Audio/VST/CPluginFactory.h"

#include <cstring>
#include <new>

namespace Steinberg
{

CPluginFactory* gPluginFactory = nullptr;

namespace
{

// The 8-bit fields hold UTF-8; the Unicode record takes the same text as UTF-16.
void widenField(const char8* utf8, char16* out, size_t outUnits)
{
    // outUnits counts the terminator too, so at most outUnits - 1 units of text are written and a
    // longer text is cut.
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p != 0 && n + 1 < outUnits)
    {
        uint32 c = *p++;
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that can't start
        // a character, which becomes one U+FFFD.
        int follow = c < 0x80             ? 0
                     : (c & 0xE0) == 0xC0 ? 1
                     : (c & 0xF0) == 0xE0 ? 2
                     : (c & 0xF8) == 0xF0 ? 3
                                          : -1;
        if (follow < 0)
        {
            out[n++] = 0xFFFD;
            continue;
        }
        // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 following
        // bytes. E2 82 AC starts as 2, grows to 0x82 and ends as 0x20AC.
        c &= follow == 0 ? 0x7F : (0x3F >> follow);
        bool ok = true;
        for (int i = 0; i < follow; ++i)
        {
            // The offending byte is not consumed, so it is read again as the start of the next
            // character. The terminating zero fails this test as well, which keeps a truncated
            // sequence from reading past the end.
            if ((*p & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        // Surrogate values and anything beyond U+10FFFF are not characters and can't be written as
        // UTF-16.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000)
        {
            // A pair needs two units plus the terminator; stopping here avoids leaving half a pair
            // at the end. U+1F600 becomes D83D DE00.
            if (n + 2 >= outUnits) break;
            out[n++] = char16(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = char16(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            out[n++] = char16(c);
    }
    out[n] = 0;
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : m_info(info) {}

CPluginFactory::~CPluginFactory()
{
    if (gPluginFactory == this) gPluginFactory = nullptr;
    if (m_hostContext != nullptr) m_hostContext->release();
}

bool CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context)
{
    try
    {
        // The record is copied, so the caller's info needn't outlive the call; context is kept as
        // a bare pointer and must stay valid as long as create may use it. If growing fails, the
        // list is unchanged.
        m_classes.push_back({info, create, context});
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        // This reference belongs to the caller, who must release it.
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    return ++m_refCount;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    // Kept in a local because the members are gone once the object has deleted itself.
    const uint32 left = --m_refCount;
    if (left == 0)
    {
        // A later GetPluginFactory makes a new one.
        if (gPluginFactory == this) gPluginFactory = nullptr;
        delete this;
    }
    return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (info == nullptr) return kInvalidArgument;
    std::memcpy(info, &m_info, sizeof(PFactoryInfo));
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    return static_cast<int32>(m_classes.size());
}

const CPluginFactory::SClassEntry* CPluginFactory::entryAt(int32 index) const
{
    // Null for an index out of range, which the info calls report as kInvalidArgument.
    if (index < 0 || index >= static_cast<int32>(m_classes.size())) return nullptr;
    return &m_classes[static_cast<size_t>(index)];
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const SClassEntry* entry = entryAt(index);
    if (entry == nullptr || info == nullptr) return kInvalidArgument;
    *info = PClassInfo();
    // PClassInfo has only these four fields; the rest of the stored record is left out.
    std::memcpy(info->cid, entry->info.cid, sizeof(TUID));
    info->cardinality = entry->info.cardinality;
    std::memcpy(info->category, entry->info.category, sizeof(info->category));
    std::memcpy(info->name, entry->info.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const SClassEntry* entry = entryAt(index);
    if (entry == nullptr || info == nullptr) return kInvalidArgument;
    std::memcpy(info, &entry->info, sizeof(PClassInfo2));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    const SClassEntry* entry = entryAt(index);
    if (entry == nullptr || info == nullptr) return kInvalidArgument;
    *info = PClassInfoW();
    const PClassInfo2& src = entry->info;
    std::memcpy(info->cid, src.cid, sizeof(TUID));
    info->cardinality = src.cardinality;
    // Category and subcategories stay 8-bit in the Unicode record and are copied as they are; the
    // texts around them are widened, with their sizes given in units, not bytes.
    std::memcpy(info->category, src.category, sizeof(info->category));
    widenField(src.name, info->name, PClassInfo::kNameSize);
    info->classFlags = src.classFlags;
    std::memcpy(info->subCategories, src.subCategories, sizeof(info->subCategories));
    widenField(src.vendor, info->vendor, PClassInfo2::kVendorSize);
    widenField(src.version, info->version, PClassInfo2::kVersionSize);
    widenField(src.sdkVersion, info->sdkVersion, PClassInfo2::kVersionSize);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || iid == nullptr) return kInvalidArgument;
    for (const SClassEntry& entry : m_classes)
    {
        if (!FUnknownPrivate::iidEqual(entry.info.cid, cid)) continue;
        // The new object arrives with one reference. queryInterface adds the caller's, and the
        // release below drops the first, so on success the caller holds the object alone, and on
        // failure nothing here keeps it alive.
        FUnknown* instance = entry.create(entry.context);
        if (instance == nullptr) return kOutOfMemory;
        const tresult result = instance->queryInterface(iid, obj);
        instance->release();
        if (result != kResultOk) *obj = nullptr;
        // Whatever error queryInterface gave, the host gets kNoInterface.
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    // Taking the new reference before dropping the old one keeps the context alive when the same
    // one is set again. Null just clears it.
    if (context != nullptr) context->addRef();
    if (m_hostContext != nullptr) m_hostContext->release();
    m_hostContext = context;
    return kResultOk;
}

} // namespace Steinberg
