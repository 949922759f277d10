#pragma once
// A small view class on the three lower view layers that records what the layers ask of the classes
// above them, and a fixture that builds described view trees with the window shared data, a window
// stand-in and the layers' time on a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Platform/RunLoopClock.h"
#include "UI/CUICreatorTable.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "TreeTestSupport.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrv::viewtest
{

/// What the recording views were asked, in order.
struct SViewCalls
{
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    int count(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l == line ? 1 : 0;
        return n;
    }
};

inline SViewCalls& calls()
{
    static SViewCalls log;
    return log;
}

inline plat::ManualClock& viewClock()
{
    static plat::ManualClock clock;
    return clock;
}

using qrvtest::firstLine;
using qrvtest::utf8;

/// Every line of an error record (freed).
inline std::string allLines(CError* error)
{
    CString text;
    if (!qrvTakeErrorText(error, text, true)) return "";
    return utf8(text);
}

inline std::string argsText(CAttrMap& arguments)
{
    std::string out;
    for (auto& node : arguments)
    {
        if (!out.empty()) out += ",";
        out += utf8(node.key) + "=" + utf8(qrvAttrGetString(node.value));
    }
    return out;
}

/// Tag "test:view": a view of the three lower layers. Records sector invalidations, hover updates
/// and disabled-state updates; "ping" records its arguments, "fail" always fails.
class CTestView : public CViewBaseCtlEvents
{
public:
    void invalidateSectors(const SViewAreaRect& rect, CViewBasePlacement* view) override
    {
        calls().add("sectors " + utf8(view->getFullName()) + " " + utf8(qrvRectToText(rect)));
    }
    CError* updateMouseHover() override
    {
        calls().add("hover " + utf8(getFullName()));
        if (getAttrBool("fail-hover")) return QRV_ERROR(nullptr, getFullName(), CString("hover failed"));
        return nullptr;
    }
    CError* updateDisabledState() override
    {
        calls().add("disabled-state " + utf8(getFullName()));
        if (getAttrBool("fail-disabled-state"))
            return QRV_ERROR(nullptr, getFullName(), CString("disabled state failed"));
        return CViewBaseCtlEvents::updateDisabledState();
    }
    double getAnimationTime() override { return double(viewClock().nowNanos()) * 1e-9; }

    static CError* ping(CObject* object, CAttrMap& arguments)
    {
        calls().add("ping " + utf8(object->getFullName()) + " [" + argsText(arguments) + "]");
        return nullptr;
    }
    static CError* fail(CObject* object)
    {
        calls().add("fail " + utf8(object->getFullName()));
        return QRV_ERROR(nullptr, object->getFullName(), CString("event failed"));
    }
    static void classSetup(CClassRecord* record)
    {
        CViewBaseCtlEvents::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("ping")) = SEventEntry{nullptr, ping, 1};
        *qrvClassEventMapGet(record->eventHandlers, CString("fail")) = SEventEntry{fail, nullptr, 0};
    }
};

/// Tag "test:window": the window stand-in that views listen to for "render".
class CTestWindow : public CObject
{
public:
    static CError* focusLost(CObject* object)
    {
        calls().add("focus-lost " + utf8(object->getFullName()));
        return nullptr;
    }
    static void classSetup(CClassRecord* record)
    {
        CObject::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("focus-lost")) =
            SEventEntry{focusLost, nullptr, 0};
        *qrvClassEventMapGet(record->eventHandlers, CString("ping")) =
            SEventEntry{nullptr, CTestView::ping, 1};
    }
};

inline void registerViewLayerCreators()
{
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        static const qrvCreatorEntry table[] = {
            {"test:view", qrvCreateObject<CTestView>, CTestView::classSetup},
            {"test:window", qrvCreateObject<CTestWindow>, CTestWindow::classSetup},
            {"test:window-shared-data", CWindowSharedData::create, CWindowSharedData::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// Builds "<tree><ui:ui-event-bridge name=ui>shared data, window "ui.win", views</core:object></tree>" and
/// tears it down. Views are found under "ui.".
class ViewTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerViewLayerCreators();
        calls().lines.clear();
        viewClock().setNanos(0);
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
    }

    void TearDown() override
    {
        if (root != nullptr) root->destroy();
        root = nullptr;
        qrvConsole = nullptr;
    }

    /// Loads the views (XML inside "ui" after the shared data and the window); returns the build's
    /// error (first line) or "".
    std::string load(std::string_view viewsXml, bool withSharedData = true)
    {
        static std::deque<std::vector<uint8_t>> kept;
        std::vector<uint8_t>& bytes = kept.emplace_back();
        std::string xml = "<tree><ui:ui-event-bridge name=\"ui\">";
        if (withSharedData) xml += "<test:window-shared-data name=\"window-shared-data\"/>";
        xml += "<test:window name=\"win\"/>";
        xml += viewsXml;
        xml += "</ui:ui-event-bridge></tree>";
        EXPECT_EQ(qrvtest::compileTree(xml, "views-test.xml", bytes), "");
        return firstLine(qrvtest::loadCompiled(root, bytes));
    }

    template <class T = CTestView> T* view(const char* path)
    {
        return dynamic_cast<T*>(root->findObject(CString((std::string("ui.") + path).c_str())));
    }

    CObject* window() { return root->findObject(CString("ui.win")); }

    /// Seconds on the layers' clock.
    void setTime(double seconds) { viewClock().setNanos(plat::secondsToNanos(seconds)); }
    /// One render tick of the window at the given time.
    void render(double seconds)
    {
        setTime(seconds);
        CError* error = window()->postEvent(CString("render"), false);
        EXPECT_EQ(error, nullptr) << allLines(error);
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < console->lineCount(); ++i)
            out.push_back(utf8(console->line(i)));
        return out;
    }

    std::unique_ptr<CConsoleWindow> console;
    CObject* root = nullptr;
};

/// A root view named "root" with the window attribute, wrapping the children given.
inline std::string rootView(std::string_view children, std::string_view attrs = "")
{
    return "<test:view name=\"root\" is-root-view=\"true\" window=\"ui.win\" " + std::string(attrs) + ">" +
           std::string(children) + "</test:view>";
}

} // namespace qrv::viewtest
