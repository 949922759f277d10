/*
 * Builds trees of layout areas whose owners log the calls they get, so a test can check which
 * areas reported and in what order. The tree makes a handler and an area as a pair at the same
 * index, and that index is the id written to the log. A test adds areas, sets the flags on their
 * handlers, runs the update and then reads the log, which keeps growing until the test empties it.
 */
#pragma once
// Recording owners and a tree holder for layout tests.
#include <memory>
#include <vector>

#include "UI/CViewArea.h"

namespace qrv::test
{

struct SRecordedUpdate
{
    int id;
    SViewAreaRect total;
    SViewAreaRect clip;
};

/// Shared log of every handler call, in order.
struct SUpdateLog
{
    // Order is kept within each list; how the two kinds of call interleave is not recorded.
    std::vector<SRecordedUpdate> updates;
    std::vector<int> compactCalls;
};

/// An owner that records its reports and can be told to fail or to measure content.
class CRecordingHandler : public CViewAreaUpdateHandler
{
public:
    CRecordingHandler(SUpdateLog* log, int id) : m_log(log), m_id(id) {}

    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override
    {
        // Logged before the failure check, so a failing owner still leaves its entry.
        m_log->updates.push_back({m_id, total, clip});
        if (failUpdate) return QRV_ERROR(nullptr, CString(), "owner %1 failed", CString("x"));
        return nullptr;
    }
    CError* updateCompactSize() override
    {
        m_log->compactCalls.push_back(m_id);
        if (failCompact) return QRV_ERROR(nullptr, CString(), "measure failed");
        if (area != nullptr && measure)
        {
            // Grows on every call: with growBy 5 the first measurement reports 5 and the second
            // 10.
            measured += growBy;
            area->setCompactWidth(measured);
            // Queues the same area again from inside its own measurement, to exercise repeated
            // passes.
            if (requeue) area->graph()->queueCompactSizeUpdate(area);
        }
        return nullptr;
    }

    CViewArea* area = nullptr;
    bool failUpdate = false;
    bool failCompact = false;
    bool measure = false;
    bool requeue = false;
    double measured = 0;
    double growBy = 0;

private:
    SUpdateLog* m_log;
    int m_id;
};

/// Owns a tree of areas with their handlers; destroys children before parents.
class CAreaTree
{
public:
    explicit CAreaTree(bool rootScrollable = false) { add(nullptr, rootScrollable); }
    ~CAreaTree() { clear(); }
    CAreaTree(const CAreaTree&) = delete;
    CAreaTree& operator=(const CAreaTree&) = delete;

    void clear()
    {
        while (!areas.empty())
        {
            // Parents are added before their children, so popping from the back removes children
            // first. The area goes before its handler because it was given a pointer to it.
            areas.pop_back();
            handlers.pop_back();
        }
    }

    CViewArea* root() const { return areas[0].get(); }
    CViewArea* add(CViewArea* parent, bool scrollable = false)
    {
        // The id is the size before the push, so the root gets 0.
        handlers.push_back(std::make_unique<CRecordingHandler>(&log, int(handlers.size())));
        areas.push_back(std::make_unique<CViewArea>(handlers.back().get(), parent, scrollable));
        handlers.back()->area = areas.back().get();
        return areas.back().get();
    }
    CViewArea* add(CViewArea* parent, int32_t placement, double w, double h, bool scrollable = false)
    {
        CViewArea* a = add(parent, scrollable);
        a->setPlacement(placement);
        // A negative size leaves that dimension unset, while 0 is really set.
        if (w >= 0) a->setWidth(w);
        if (h >= 0) a->setHeight(h);
        return a;
    }
    int idOf(const CViewArea* a) const
    {
        for (size_t i = 0; i < areas.size(); ++i)
            if (areas[i].get() == a) return int(i);
        return -1;
    }
    // The area must belong to this tree, as idOf gives -1 for others and that is no valid index.
    CRecordingHandler* handler(const CViewArea* a) const { return handlers[size_t(idOf(a))].get(); }
    /// Runs the update and expects success.
    void update()
    {
        CError* e = root()->update();
        ASSERT_EQ(e, nullptr) << qrvStringToUtf8(qrvErrorText(e));
    }

    SUpdateLog log;
    std::vector<std::unique_ptr<CRecordingHandler>> handlers;
    std::vector<std::unique_ptr<CViewArea>> areas;
};

inline bool sameRect(const SViewAreaRect& a, const SViewAreaRect& b)
{
    // Exact comparison without tolerance, so expected values must be exactly representable
    // results.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace qrv::test
