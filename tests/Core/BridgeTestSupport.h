#pragma once
// A tree whose "ui" object is a standard event bridge, served by a headless run loop on a manual
// clock, and a probe object whose handlers record where and when they ran.
#include <memory>
#include <thread>
#include <vector>

#include "Core/CStdEventBridge.h"
#include "Core/CTimerQueued.h"
#include "Core/CUIEventBridge.h"
#include "ObjectTestSupport.h"
#include "Platform/HeadlessRunLoop.h"

namespace qrvtest
{

struct Note
{
    std::string listener;
    std::string sender;
    int32_t seq = -1;
    std::thread::id thread;
    int64_t nanos = 0;
};

inline std::vector<Note>& notes()
{
    static std::vector<Note> list;
    return list;
}

inline qrv::plat::ManualClock*& probeClock()
{
    static qrv::plat::ManualClock* clock = nullptr;
    return clock;
}

/// "note" records the call; "release-me" asks for its own destruction; "drop-ui" destroys the
/// bridge object above it (and so itself).
class CProbe : public CRecorder
{
public:
    static CError* onNote(CObject* o, CAttrMap& args)
    {
        Note n;
        n.listener = utf8(o->getFullName());
        if (CAttrValue* v = qrvAttrMapFind(args, "sender")) n.sender = utf8(qrvAttrGetString(*v));
        if (CAttrValue* v = qrvAttrMapFind(args, "seq")) n.seq = qrvAttrGetInt(*v);
        n.thread = std::this_thread::get_id();
        n.nanos = probeClock() != nullptr ? probeClock()->nowNanos() : 0;
        notes().push_back(n);
        return nullptr;
    }
    static CError* onReleaseMe(CObject* o)
    {
        trace().push_back("release-me " + utf8(o->getFullName()));
        o->sendReleaseChildBridged();
        trace().push_back("release-me returns");
        return nullptr;
    }
    static CError* onDropUi(CObject* o)
    {
        o->findObject(CString("ui"))->destroy();
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CRecorder::setup(record);
        *qrvClassEventMapGet(record->eventHandlers, "note") = SEventEntry{nullptr, onNote, 1};
        *qrvClassEventMapGet(record->eventHandlers, "release-me") = SEventEntry{onReleaseMe, nullptr, 0};
        *qrvClassEventMapGet(record->eventHandlers, "drop-ui") = SEventEntry{onDropUi, nullptr, 0};
    }
};

inline void registerBridgeCreators()
{
    registerCoreCreators();
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:probe", qrvCreateObject<CProbe>, CProbe::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

// root (registry)
//   ui (standard event bridge, this thread)
class BridgeTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        registerBridgeCreators();
        notes().clear();
        loop = std::make_unique<qrv::plat::HeadlessRunLoop>(clock);
        qrv::plat::attachRunLoop(loop.get());
        probeClock() = &clock;
        ui = static_cast<CStdEventBridge*>(add(root, "ui", "ui:ui-event-bridge"));
    }
    void TearDown() override
    {
        TreeTest::TearDown();
        root = nullptr;
        loop.reset();
        probeClock() = nullptr;
        notes().clear();
    }

    qrv::plat::ManualClock clock;
    std::unique_ptr<qrv::plat::HeadlessRunLoop> loop;
    CStdEventBridge* ui = nullptr;
};

} // namespace qrvtest
