#pragma once
// The parameter changes a host hands to process: one queue of points per parameter.
#include <utility>
#include <vector>

#include "host/HostUnknown.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace qrv::host
{

class CHostParamValueQueue : public Steinberg::Vst::IParamValueQueue
{
public:
    explicit CHostParamValueQueue(Steinberg::Vst::ParamID id) : m_id(id) {}
    virtual ~CHostParamValueQueue() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    QRV_HOST_REFCOUNT

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return m_id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return Steinberg::int32(m_points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    /// Keeps the points ordered by offset; a point at an offset already present replaces it.
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    /// Indexes that getPoint refuses (a host whose queue has holes).
    void failPoint(Steinberg::int32 index) { m_failing.push_back(index); }
    /// Points read through getPoint, in order.
    const std::vector<Steinberg::int32>& readIndexes() const { return m_read; }

private:
    Steinberg::Vst::ParamID m_id;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> m_points;
    std::vector<Steinberg::int32> m_failing;
    std::vector<Steinberg::int32> m_read;
};

/// Queues are kept by pointer so the addresses handed out stay valid. Test-side only: filling it
/// allocates; the plug-in reads it through the interface.
class CHostParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    CHostParameterChanges() = default;
    virtual ~CHostParameterChanges();
    CHostParameterChanges(const CHostParameterChanges&) = delete;
    CHostParameterChanges& operator=(const CHostParameterChanges&) = delete;

    void clear();
    /// The queue of `id`, made on first use.
    CHostParamValueQueue& queue(Steinberg::Vst::ParamID id);
    /// A null entry in the list (a host that reports a queue it cannot give).
    void addMissingQueue() { m_queues.push_back(nullptr); }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    QRV_HOST_REFCOUNT

    Steinberg::int32 PLUGIN_API getParameterCount() override { return Steinberg::int32(m_queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

private:
    std::vector<CHostParamValueQueue*> m_queues;
};

} // namespace qrv::host
