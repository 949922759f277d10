#pragma once
// What the audio interface base asks of the plug-in instance: channel counts, sample rate, host edit
// gestures and the host's channel labels.
#include <cstdint>

#include "Core/CMemPool.h"

namespace qrv
{

class CAudioParam;

/// Implemented by the instance, which sets itself on its interface base after start-up. The counts
/// and the rate are asked on the editor's main thread or the host's thread; the edit gestures come
/// from requests on the main thread; importChannelLabels records its own undo entry.
class CAudioInterfaceDataProvider : public CCheckedObject
{
public:
    ~CAudioInterfaceDataProvider() override = default;

    virtual uint32_t getInternalChannelCount() = 0;
    virtual uint32_t getGroupCount() = 0;
    /// Host input channels, sidechain channels included.
    virtual uint32_t getInChannelCount() = 0;
    virtual uint32_t getOutChannelCount() = 0;
    /// 0 without an active sidechain.
    virtual uint32_t getSidechainChannelCount() = 0;
    virtual double getSampleRate() = 0;
    /// A gesture starts changing this element (group 9999: all groups).
    virtual void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element) = 0;
    /// The gesture on this element ended.
    virtual void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element) = 0;
    virtual void importChannelLabels() = 0;
};

} // namespace qrv
