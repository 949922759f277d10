/*
 * Tests attributes that mirror an item in an application data store. A write to the store does not
 * touch the attributes directly: it is announced to the event bridge of each tree, and the values
 * change when the run loop serves those bridges. The tests therefore write, check that the old
 * value still stands, run the loop and check again. Two trees share one loop, which shows that
 * objects with no common root still follow the same item.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CSharedAttribute.h"
#include "TempFolder.h"

using namespace qrvtest;

namespace
{

/// Stores in a private configuration folder; a second tree with a bridge of its own beside the
/// fixture's, both served by the fixture's run loop.
class SharedAttribute : public BridgeTest
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_savedConfig = old;
        // The variable has to be set before the stores are initialised, or they could land in the
        // user's real configuration folder.
        setenv("XDG_CONFIG_HOME", m_folder.dir().c_str(), 1);
        ASSERT_TRUE(qrvAppDataStoresInit(CString("Qorvant"), CString("Audio Plug-Ins"), CString("Pelorix")));
        BridgeTest::SetUp();
        otherRoot = new CObject();
        otherRoot->initAsRoot(qrvEventRegistryInit());
        otherUi = add(otherRoot, "ui", "ui:ui-event-bridge");
    }

    void TearDown() override
    {
        // Both trees go before the stores, because their shared attributes refer to a store. The
        // environment is restored last, and a variable that was unset before is unset again
        // instead of being left empty.
        otherRoot->destroy();
        BridgeTest::TearDown();
        qrvAppDataStoresDone();
        if (m_savedConfig)
            setenv("XDG_CONFIG_HOME", m_savedConfig->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    /// A shared attribute built under parent; the error of its init, if any, goes to `error`.
    CSharedAttribute* addShared(CObject* parent, const char* name,
                                const std::vector<std::pair<const char*, const char*>>& attributes,
                                CError** error = nullptr)
    {
        CObject* child = nullptr;
        EXPECT_EQ(parent->addChild(CString("core:shared-attribute"), CString(name), &child), nullptr);
        auto& stored = storedMaps.emplace_back();
        for (const auto& [key, value] : attributes)
            qrvAttrSetFromText(*qrvAttrMapGet(stored, key), CString(value));
        // The attributes must be attached before init, which reads the storage type and attribute
        // name from them and fails without them.
        child->setStoredAttributes(&stored);
        CError* e = child->init();
        // Children are created only after a successful init. When the caller passes `error`, it
        // receives the failure and has to free it; the object stays in the tree either way.
        if (e == nullptr) e = child->createChildren();
        if (error != nullptr)
            *error = e;
        else
            EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
        return static_cast<CSharedAttribute*>(child);
    }

    CSharedAttribute* addFps(CObject* parent)
    {
        return addShared(
            parent, "fps",
            {{"storage-type", "global"}, {"attribute", "frames-per-second"}, {"def-value", "40"}});
    }

    qrv::test::TempFolder m_folder;
    std::optional<std::string> m_savedConfig;
    // Each child is given a pointer to its map. A deque leaves existing elements in place when it
    // grows at the end, whereas a vector could move them and leave earlier children with dangling
    // pointers.
    std::deque<CAttrMap> storedMaps;
    CObject* otherRoot = nullptr;
    CObject* otherUi = nullptr;
};

TEST_F(SharedAttribute, StartsFromTheDefaultOrTheStoredItem)
{
    CSharedAttribute* fps = addFps(ui);
    // No data-name was given, so the object's own name serves as the name of the stored item.
    EXPECT_EQ(fps->dataName(), "fps");
    EXPECT_EQ(fps->store(), qrvAppDataGlobal());
    const CAttrValue* value = qrvAttrMapFind(fps->attributes(), "frames-per-second");
    ASSERT_NE(value, nullptr);
    // The default arrives as the text "40" but is held as an integer.
    EXPECT_EQ(value->type, kAttrInt);
    EXPECT_EQ(fps->getAttrInt("frames-per-second"), 40);

    qrvAppDataSetString(qrvAppDataLocal(), CString("scale-setting"), CString("1.5"), nullptr);
    // This object has no default and its item is named differently from itself, so 1.5 can come
    // only from the store through data-name.
    CSharedAttribute* scale = addShared(
        ui, "scale", {{"storage-type", "local"}, {"attribute", "scale"}, {"data-name", "scale-setting"}});
    EXPECT_DOUBLE_EQ(scale->getAttrDouble("scale"), 1.5);

    // Bytes that hold no string read as the empty text, not as the default.
    CArray<uint8_t> junk;
    junk.add(0xFF);
    qrvAppDataGroup()->setData(CString("junk"), junk, nullptr, qrvRecordId("dstr"));
    CSharedAttribute* broken =
        addShared(ui, "junk", {{"storage-type", "group"}, {"attribute", "text"}, {"def-value", "unused"}});
    EXPECT_EQ(text(broken, "text"), "");
}

TEST_F(SharedAttribute, InitFailures)
{
    const struct
    {
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* message;
    } cases[] = {
        {{{"storage-type", "Global"}, {"attribute", "a"}}, "Invalid storage type \"Global\" specified."},
        {{{"attribute", "a"}}, "Invalid storage type \"\" specified."},
        {{{"storage-type", "local"}}, "No attached attribute name specified."},
    };
    for (const auto& c : cases)
    {
        CError* e = nullptr;
        CSharedAttribute* object = addShared(ui, "bad", c.attributes, &e);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(errorLines(e)[0], c.message);
        EXPECT_EQ(errorLines(e)[1].rfind("Core/CSharedAttribute( ", 0), 0u);
        qrvFreeError(e);
        // A failed init leaves the object under its parent, so it is destroyed before the next
        // case adds another one named "bad".
        object->destroy();
    }
}

TEST_F(SharedAttribute, FollowEachOtherAcrossTreesThroughTheBridge)
{
    CSharedAttribute* mine = addFps(ui);
    CSharedAttribute* theirs = addFps(otherUi);
    CObject* follower = add(ui, "follower");
    ASSERT_EQ(
        follower->setAttributeText(CString("brightness"), CString("{*/ui.fps frames-per-second}"), true),
        nullptr);
    // Setting up the follower may already have left trace lines; clearing them makes the
    // comparison below cover just the change to 60.
    trace().clear();

    mine->setValue(CString("60"));
    // Nothing changes before the bridges have run the announcements.
    EXPECT_EQ(mine->getAttrInt("frames-per-second"), 40);
    EXPECT_EQ(theirs->getAttrInt("frames-per-second"), 40);
    loop->runUntilIdle();
    EXPECT_EQ(mine->getAttrInt("frames-per-second"), 60);
    EXPECT_EQ(theirs->getAttrInt("frames-per-second"), 60);
    EXPECT_EQ(trace(), (std::vector<std::string>{"attr ui.follower 60"}));

    // A change made on another thread reaches the attributes on the bridge's thread.
    std::thread writer([]
                       { qrvAppDataSetString(qrvAppDataGlobal(), CString("fps"), CString("25"), nullptr); });
    // Joining first means the store already holds 25 here, so the 60 seen next is due to the
    // waiting announcement and not to a race with the writer.
    writer.join();
    EXPECT_EQ(theirs->getAttrInt("frames-per-second"), 60);
    loop->runUntilIdle();
    EXPECT_EQ(mine->getAttrInt("frames-per-second"), 25);
    EXPECT_EQ(theirs->getAttrInt("frames-per-second"), 25);
}

TEST_F(SharedAttribute, NoUpdatesAfterRelease)
{
    CSharedAttribute* mine = addFps(ui);
    CSharedAttribute* theirs = addFps(otherUi);
    theirs->release();
    mine->setValue(CString("90"));
    // The count is taken before the loop runs, so it proves that nothing was queued for the
    // released object, rather than queued and then dropped. Its attribute keeps the last value,
    // 40.
    EXPECT_EQ(static_cast<CStdEventBridge*>(otherUi)->uiBridge()->pendingCount(), 0);
    loop->runUntilIdle();
    EXPECT_EQ(mine->getAttrInt("frames-per-second"), 90);
    EXPECT_EQ(theirs->getAttrInt("frames-per-second"), 40);

    // A destroyed object is no longer announced to either.
    theirs->destroy();
    mine->destroy();
    qrvAppDataSetString(qrvAppDataGlobal(), CString("fps"), CString("10"), nullptr);
    EXPECT_EQ(ui->uiBridge()->pendingCount(), 0);
}

} // namespace
