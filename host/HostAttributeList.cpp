/*
 * Keeps typed values under string IDs and hands them back through the VST 3 attribute interface. A
 * setter copies its argument into the map and replaces whatever the ID held, even a value of
 * another type. A getter succeeds only when the stored type is the one asked for; there is no
 * conversion between integer and float. On a missing ID or a type mismatch it returns kResultFalse
 * and leaves the outputs untouched.
 */
#include "host/HostAttributeList.h"

#include <algorithm>

using namespace Steinberg;

namespace qrv::host
{

tresult PLUGIN_API CHostAttributeList::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, Vst::IAttributeList::iid) ||
        FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        // The caller receives its own reference and has to release it.
        addRef();
        *obj = static_cast<Vst::IAttributeList*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API CHostAttributeList::setInt(AttrID id, int64 value)
{
    if (id == nullptr) return kInvalidArgument;
    m_values[id] = value;
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::getInt(AttrID id, int64& value)
{
    // A null ID is turned into "not found" here, because building the std::string key from a null
    // pointer is undefined.
    auto it = id != nullptr ? m_values.find(id) : m_values.end();
    if (it == m_values.end() || !std::holds_alternative<int64>(it->second)) return kResultFalse;
    value = std::get<int64>(it->second);
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::setFloat(AttrID id, double value)
{
    if (id == nullptr) return kInvalidArgument;
    m_values[id] = value;
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::getFloat(AttrID id, double& value)
{
    auto it = id != nullptr ? m_values.find(id) : m_values.end();
    if (it == m_values.end() || !std::holds_alternative<double>(it->second)) return kResultFalse;
    value = std::get<double>(it->second);
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::setString(AttrID id, const Vst::TChar* string)
{
    if (id == nullptr || string == nullptr) return kInvalidArgument;
    // Copies up to the first zero unit, so the caller's buffer may go away afterwards.
    m_values[id] = std::u16string(string);
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::getString(AttrID id, Vst::TChar* string, uint32 sizeInBytes)
{
    auto it = id != nullptr ? m_values.find(id) : m_values.end();
    if (it == m_values.end() || !std::holds_alternative<std::u16string>(it->second)) return kResultFalse;
    const uint32 units = sizeInBytes / sizeof(Vst::TChar);
    // Refusing zero units also keeps units - 1 below from wrapping round to a huge count.
    if (string == nullptr || units == 0) return kInvalidArgument;
    const std::u16string& text = std::get<std::u16string>(it->second);
    // Longer text is cut without an error: 7 bytes make 3 units, so two characters and the zero
    // are written.
    const size_t n = std::min<size_t>(text.size(), units - 1);
    std::copy_n(text.data(), n, string);
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
    // Null data with size 0 is accepted and stores an empty block.
    if (id == nullptr || (data == nullptr && sizeInBytes > 0)) return kInvalidArgument;
    const auto* bytes = static_cast<const char*>(data);
    m_values[id] = std::vector<char>(bytes, bytes + sizeInBytes);
    return kResultOk;
}

tresult PLUGIN_API CHostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes)
{
    auto it = id != nullptr ? m_values.find(id) : m_values.end();
    if (it == m_values.end() || !std::holds_alternative<std::vector<char>>(it->second)) return kResultFalse;
    const auto& bytes = std::get<std::vector<char>>(it->second);
    // Lends the stored bytes instead of copying them. The pointer holds until this ID is set again
    // or the list is destroyed; setting other IDs does not move it.
    data = bytes.data();
    sizeInBytes = uint32(bytes.size());
    return kResultOk;
}

} // namespace qrv::host
