#pragma once
// The window closer ("ui:window-closer"): closes a window with the windows opened under it once
// every one of them agreed.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CClassRecord;
class CError;

/// The windows asked for one close, with their answers, and the object that closes.
struct CWindowCloserQueue
{
    CStringList windowNames;
    CArray<uint8_t> answered;
    CArray<uint8_t> confirmed;
    CString targetName;
};

/// Asks each root view of a queue with "pre-close-window" and collects "confirm-close-window" and
/// "deny-close-window"; when all confirmed, runs "perform-close-window" on the target. A denial
/// drops the queue.
///
/// Main thread only.
class CWindowCloser : public CObject
{
public:
    CWindowCloser();
    ~CWindowCloser() override;

    uint32_t createQueue(const CString& targetName);
    void addWindow(uint32_t id, const CString& rootName);
    CError* startQueue(uint32_t id);

    CError* onConfirmCloseWindow(CAttrMap& arguments);
    CError* onDenyCloseWindow(CAttrMap& arguments);

    bool hasQueue(uint32_t id) const { return m_queues.find(id) != nullptr; }
    int32_t queueCount() const;

    static CObject* create();
    static void setupClass(CClassRecord* record);

private:
    CError* tryClose(uint32_t id);
    bool setAnswer(uint32_t id, const CString& window, bool confirmed);
    bool hasDenial(uint32_t id) const;
    void removeQueue(uint32_t id);

    uint32_t m_nextQueueId = 1;
    CTreeMap<uint32_t, CWindowCloserQueue> m_queues;
};

} // namespace qrv
