#pragma once
// The window opener ("ui:window-opener"): opens popup and helper windows from run-time templates
// once whatever they wait for is gone.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CClassRecord;
class CError;

/// One queued request to open a window.
struct CWindowOpenerRequest : public CQrvMemAllocator
{
    CString openerName;
    CString windowTag;
    CString childName;
    CAttrMap attributes;
    bool showErrors = false;
    CString waitName;
    double requestTime = 0.0;
    double waitTimeout = 0.0;
};

/// Queues requests by (opener, template); a request whose wait object still exists is kept until
/// that object is gone or "wait-timeout" seconds have passed. While requests wait, a child timer
/// made from "interval-timer-tag" with "update-interval" (seconds) polls them.
///
/// Main thread only.
class CWindowOpener : public CObject
{
public:
    CWindowOpener();
    ~CWindowOpener() override;

    CError* open(const CString& openerName, const CString& windowTag, const CString& childName,
                 const CAttrMap& attributes, const CString& waitName, bool showErrors);
    /// Handler of "update-timer": opens the requests that no longer wait.
    CError* processRequests();

    int32_t pendingCount() const noexcept { return m_requests.count(); }
    CObject* updateTimerObject() const noexcept { return m_updateTimer; }

    static CObject* create();
    static void setupClass(CClassRecord* record);

private:
    CError* openRequest(CWindowOpenerRequest& request);
    CError* updateTimer();

    CObjArray<CWindowOpenerRequest> m_requests;
    CObject* m_updateTimer = nullptr;
};

} // namespace qrv
