#pragma once
// The receiver of queued host notifications: the plug-in instance, which tells the host.
#include <cstdint>

namespace qrv
{

/// Implemented by the plug-in instance. The collector calls it when the last parameter lock or batch
/// closes, outside every parameter mutex, on the thread that closed it.
class CAudioExtParamHostBridge
{
public:
    virtual ~CAudioExtParamHostBridge() = default;
    virtual void setHostParamValue(uint32_t hostIndex, double normalized) = 0;
};

} // namespace qrv
