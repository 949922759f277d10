#pragma once
// Selectors in a headless window: the button and selector templates, application-data stores in a
// private folder, value lists from item texts, clicks at window points and a counter of the writes
// of one stored setting.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CChangeNotify.h"
#include "UI/CValueList.h"
#include "tests/Core/TempFolder.h"
#include "tests/UI/TemplatesText.h"
#include "tests/UI/WindowRendererTestSupport.h"

namespace qrv::wintest
{

using qrvtest::templatesOf;

/// A manual value list with these item texts.
inline std::string valueListXml(const std::string& name, const std::vector<std::string>& items)
{
    std::string xml = "<ui:value-list-manual name=\"" + name + "\">";
    for (const std::string& item : items)
        xml += "<ui:textview-p content=\"" + item + "\"/>";
    return xml + "</ui:value-list-manual>";
}

/// Counts the writes of one application-data item; called on the writing thread.
class CWriteCounter : public CUpdateListener
{
public:
    ~CWriteCounter() override { setNotifier(nullptr, 0); }
    void watch(CAppData* store, const char* name)
    {
        const CString key(name);
        setNotifier(store, qrvAppDataNameKey(key));
    }
    void onUpdate(const SUpdateRecord*) override { writes.fetch_add(1); }
    std::atomic<int> writes{0};
};

class SelectorTest : public WindowTest
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig = old;
        setenv("XDG_CONFIG_HOME", folder.dir().c_str(), 1);
        ASSERT_TRUE(qrvAppDataStoresInit(CString("TestMaker"), CString("Selectors"), CString("Rows")));
        WindowTest::SetUp();
        // What the button template names in the shared tree: its font and image sets, empty.
        sharedTree = new CObject();
        sharedTree->initAsRoot(qrvEventRegistryInit());
        static std::vector<uint8_t> bytes;
        if (bytes.empty())
        {
            ASSERT_EQ(
                qrvtest::compileTree("<tree><content name=\"font\"><font name=\"compact\"/></content>"
                                     "<content name=\"is\"><imageset name=\"shadow\"/><imageset "
                                     "name=\"shadowhard\"/><imageset name=\"button\"/></content></tree>",
                                     "selector-shared.xml", bytes),
                "");
        }
        ASSERT_EQ(firstLine(qrvtest::loadCompiled(sharedTree, bytes)), "");
        savedShared = qrvSharedObject;
        qrvSharedObject = sharedTree;
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        qrvSharedObject = savedShared;
        if (sharedTree != nullptr) sharedTree->destroy();
        sharedTree = nullptr;
        qrvAppDataStoresDone();
        if (savedConfig)
            setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    /// Loads the templates, `extra` and a root view "main" (400 x 120) holding `content`.
    std::string build(const std::string& content, const std::string& extra = "",
                      std::string_view rootAttrs = "")
    {
        return load(templatesOf(QRV_UI_BUTTON_TEMPLATES) + templatesOf(QRV_UI_SELECTOR_TEMPLATES) + extra +
                        "<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"120\" "
                        "window-alignment=\"center\">" +
                        rendererXml() + content + "</ui:view>",
                    rootAttrs);
    }

    void setItems(const char* list, const std::vector<std::string>& items)
    {
        CStringList values;
        for (const std::string& item : items)
            qrvStringListAdd(values, CString(item.c_str()));
        auto* target = view<CValueList>(list);
        ASSERT_NE(target, nullptr) << list;
        ASSERT_EQ(firstLine(target->setValues(values)), "");
    }

    /// Stores a setting as another instance would, and lets the bridge deliver the change.
    void store(CAppData* where, const char* name, const char* text)
    {
        qrvAppDataSetString(where, CString(name), CString(text), nullptr);
        loop->runUntilIdle();
    }
    static std::string stored(CAppData* where, const char* name)
    {
        return utf8(qrvAppDataGetString(where, CString(name), CString("<none>")));
    }

    /// A left click at a point of the window (window points).
    void click(plat::HeadlessWindow* window, double x, double y)
    {
        const plat::Point p{window->frame().x + x, window->frame().y + y};
        system->injectMouseMove(*window, p);
        system->injectMouseButton(*window, 1, true, p);
        system->injectMouseButton(*window, 1, false, p);
        loop->runUntilIdle();
    }

    std::string runWith(CObject* object, const char* event,
                        std::initializer_list<std::pair<const char*, CAttrValue>> values)
    {
        CAttrMap map = args(values);
        return run(object, event, &map);
    }

    qrv::test::TempFolder folder;
    CObject* sharedTree = nullptr;
    CObject* savedShared = nullptr;
    std::optional<std::string> savedConfig;
};

} // namespace qrv::wintest
