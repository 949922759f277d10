/*
 * Declares a reference-counted attribute list that owns copies of its values, each under a string
 * ID. Setters fill the map and getters read it back by exact type. Strings are copied out into the
 * caller's buffer, while binary data is lent as a pointer into the list.
 */
#pragma once
// An attribute list the host hands to the plug-in (channel context, messages).
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "host/HostUnknown.h"
#include "pluginterfaces/vst/ivstattributes.h"

namespace qrv::host
{

/// Values by attribute ID. Main thread only.
class CHostAttributeList : public Steinberg::Vst::IAttributeList
{
public:
    CHostAttributeList() = default;
    virtual ~CHostAttributeList() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    QRV_HOST_REFCOUNT

    Steinberg::tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    Steinberg::tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    /// Copies at most sizeInBytes / 2 - 1 units and a terminating zero.
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string,
                                            Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API setBinary(AttrID id, const void* data,
                                            Steinberg::uint32 sizeInBytes) override;
    // The list must outlive the use of data, which stays owned by it.
    Steinberg::tresult PLUGIN_API getBinary(AttrID id, const void*& data,
                                            Steinberg::uint32& sizeInBytes) override;

private:
    using Value = std::variant<Steinberg::int64, double, std::u16string, std::vector<char>>;
    // Keys are copies of the ID text, so IDs compare by content and not by pointer. The variant
    // holds one type at a time, which is why setting an ID as a float makes getInt() fail for it.
    std::map<std::string, Value> m_values;
};

} // namespace qrv::host
