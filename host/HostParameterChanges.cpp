/*
 * Holds parameter automation as a list of queues, one per parameter ID, with each queue's points
 * sorted by sample offset. queue() and addParameterData() find or create a queue, addPoint() fills
 * it, and the plug-in reads back by index. Refused points and null queues are still counted, so a
 * reader meets them at valid indexes.
 */
#include "host/HostParameterChanges.h"

#include <algorithm>

using namespace Steinberg;

namespace qrv::host
{

tresult PLUGIN_API CHostParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, Vst::IParamValueQueue::iid) ||
        FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<Vst::IParamValueQueue*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API CHostParamValueQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= getPointCount()) return kResultFalse;
    // A refused point leaves the outputs untouched and is not added to m_read.
    if (std::find(m_failing.begin(), m_failing.end(), index) != m_failing.end()) return kResultFalse;
    m_read.push_back(index);
    sampleOffset = m_points[size_t(index)].first;
    value = m_points[size_t(index)].second;
    return kResultOk;
}

tresult PLUGIN_API CHostParamValueQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // Finds the first point not before sampleOffset. With points at 0 and 64, adding 32 inserts at
    // index 1 and moves 64 to index 2, so indexes returned earlier can shift; adding 64 again only
    // replaces its value.
    auto at = std::lower_bound(m_points.begin(), m_points.end(), sampleOffset,
                               [](const auto& point, int32 offset) { return point.first < offset; });
    if (at != m_points.end() && at->first == sampleOffset)
        at->second = value;
    else
        at = m_points.insert(at, {sampleOffset, value});
    index = int32(at - m_points.begin());
    return kResultOk;
}

CHostParameterChanges::~CHostParameterChanges()
{
    clear();
}

// Deletes the queues whatever their reference counts, so pointers and references handed out before
// must not be used afterwards. Null entries are fine, as deleting null does nothing.
void CHostParameterChanges::clear()
{
    for (CHostParamValueQueue* queue : m_queues)
        delete queue;
    m_queues.clear();
}

CHostParamValueQueue& CHostParameterChanges::queue(Vst::ParamID id)
{
    // The null test skips entries made by addMissingQueue().
    for (CHostParamValueQueue* queue : m_queues)
        if (queue != nullptr && queue->getParameterId() == id) return *queue;
    m_queues.push_back(new CHostParamValueQueue(id));
    return *m_queues.back();
}

tresult PLUGIN_API CHostParameterChanges::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, Vst::IParameterChanges::iid) ||
        FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<Vst::IParameterChanges*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Vst::IParamValueQueue* PLUGIN_API CHostParameterChanges::getParameterData(int32 index)
{
    // A null result can also come from a valid index, when the entry is a missing queue.
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return m_queues[size_t(index)];
}

Vst::IParamValueQueue* PLUGIN_API CHostParameterChanges::addParameterData(const Vst::ParamID& id,
                                                                          int32& index)
{
    // queue() may append, so the index is looked up by address afterwards. With a null entry at 0
    // and no queue for id, the new queue gets index 1.
    CHostParamValueQueue& q = queue(id);
    index = int32(std::find(m_queues.begin(), m_queues.end(), &q) - m_queues.begin());
    return &q;
}

} // namespace qrv::host
