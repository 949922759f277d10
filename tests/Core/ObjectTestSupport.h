#pragma once
// Small object classes and a tree fixture shared by the object-model tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Utf8.h"

namespace qrvtest
{

using namespace qrv;

inline std::vector<std::string> errorLines(const CError* e)
{
    std::vector<std::string> out;
    if (e == nullptr) return out;
    for (int32_t i = 0; i < e->lines.count(); ++i)
        out.push_back(utf8(*e->lines[i]));
    return out;
}

/// Everything the test classes do is written here, in order.
inline std::vector<std::string>& trace()
{
    static std::vector<std::string> lines;
    return lines;
}

/// Records its attribute handlers ("a", "b", "c", "fails"), lifecycle steps, destruction and
/// events ("ping" without arguments, "echo" with arguments, "boom" failing).
class CRecorder : public CObject
{
public:
    ~CRecorder() override { trace().push_back("delete " + utf8(getFullName())); }

    void release() override
    {
        trace().push_back("release " + utf8(getFullName()));
        CObject::release();
    }

    static CError* onAttr(CObject* o, CAttrValue& v)
    {
        trace().push_back("attr " + utf8(o->getFullName()) + " " + utf8(qrvAttrGetString(v)));
        return nullptr;
    }
    static CError* onA(CObject* o, CAttrValue& v) { return record(o, v, "a"); }
    static CError* onB(CObject* o, CAttrValue& v) { return record(o, v, "b"); }
    static CError* onC(CObject* o, CAttrValue& v) { return record(o, v, "c"); }
    static CError* onFails(CObject*, CAttrValue&)
    {
        return qrvMakeError(nullptr, "test", 1, qrvEmptyString, "handler failed");
    }
    static CError* record(CObject* o, CAttrValue& v, const char* name)
    {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on "literal" + string&&.
        std::string line = std::string(name) + "=" + utf8(qrvAttrGetString(v));
        if (!o->getFullName().isEmpty()) line.append("@").append(utf8(o->getFullName()));
        trace().push_back(line);
        return nullptr;
    }

    static CError* onPing(CObject* o)
    {
        trace().push_back("ping " + utf8(o->getFullName()));
        return nullptr;
    }
    static CError* onEcho(CObject* o, CAttrMap& args)
    {
        std::string line = "echo " + utf8(o->getFullName());
        for (auto& node : args)
            line.append(" ").append(utf8(node.key)).append("=").append(utf8(qrvAttrGetString(node.value)));
        trace().push_back(line);
        return nullptr;
    }
    static CError* onBoom(CObject*) { return qrvMakeError(nullptr, "test", 2, qrvEmptyString, "boom"); }
    static CError* onVanish(CObject* o)
    {
        o->destroy();
        return qrvMakeError(nullptr, "test", 3, qrvEmptyString, "vanished");
    }

    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        *qrvClassAttrMapGet(record->attrHandlers, "a") = onA;
        *qrvClassAttrMapGet(record->attrHandlers, "b") = onB;
        *qrvClassAttrMapGet(record->attrHandlers, "c") = onC;
        *qrvClassAttrMapGet(record->attrHandlers, "fails") = onFails;
        *qrvClassAttrMapGet(record->attrHandlers, "brightness") = onAttr;
        *qrvClassEventMapGet(record->eventHandlers, "ping") = SEventEntry{onPing, nullptr, 0};
        *qrvClassEventMapGet(record->eventHandlers, "echo") = SEventEntry{nullptr, onEcho, 1};
        *qrvClassEventMapGet(record->eventHandlers, "boom") = SEventEntry{onBoom, nullptr, 0};
        *qrvClassEventMapGet(record->eventHandlers, "vanish") = SEventEntry{onVanish, nullptr, 0};
    }
};

/// A bridge that keeps copies of what it is given; deliver() runs them as an owner thread would.
class CTestBridge : public CObjectEventBridge
{
public:
    CError* postBridgedEvent(const CAttrMap& arguments) override
    {
        if (failNext)
        {
            failNext = false;
            return qrvMakeError(nullptr, "bridge", 3, qrvEmptyString, "post failed");
        }
        posted.push_back(arguments);
        return nullptr;
    }
    std::vector<CAttrMap> posted;
    bool failNext = false;
};

/// An object that owns a test bridge; the objects below it hand their events to it.
class CBridgeOwner : public CRecorder
{
public:
    CBridgeOwner() { adoptEventBridge(&bridge); }
    CTestBridge bridge;
};

/// Core's own tags, registered once per process.
inline void registerCoreCreators()
{
    static const bool done = (qrvRegisterCreatorTable(qrvCoreCreatorTable), true);
    (void)done;
}

inline void registerTestCreators()
{
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:recorder", qrvCreateObject<CRecorder>, CRecorder::setup},
            {"test:bridge-owner", qrvCreateObject<CBridgeOwner>, CRecorder::setup},
            {"test:plain", qrvCreateObject<CObject>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// Captures log lines while alive.
struct LogCapture
{
    CConsoleWindow window;
    LogCapture() { qrvConsole = &window; }
    ~LogCapture() { qrvConsole = nullptr; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < window.lineCount(); ++i)
            out.push_back(utf8(window.line(i)));
        return out;
    }
};

/// A root with its own event registry and helpers to grow a tree under it.
class TreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerTestCreators();
        trace().clear();
        root = new CObject();
        root->initAsRoot(withRegistry() ? qrvEventRegistryInit() : nullptr);
    }
    void TearDown() override
    {
        if (root != nullptr) root->destroy();
        trace().clear();
    }
    virtual bool withRegistry() const { return true; }

    /// Adds and builds a child (init, createChildren, initChilds), failing the test on an error.
    CObject* add(CObject* parent, const char* name, const char* tag = "test:recorder")
    {
        CObject* child = nullptr;
        CError* e = parent->addChild(CString(tag), CString(name), &child);
        EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
        qrvFreeError(e);
        if (child == nullptr) return nullptr;
        for (auto step : {&CObject::init, &CObject::createChildren, &CObject::initChilds})
        {
            CError* s = (child->*step)();
            EXPECT_EQ(s, nullptr);
            qrvFreeError(s);
        }
        return child;
    }

    static std::string text(CObject* o, const char* name) { return utf8(o->getAttrStringC(name)); }

    CObject* root = nullptr;
};

} // namespace qrvtest
