/*
 * Drives the start-up calls of CApplication and checks the global state they leave: the identity
 * strings, the one shared object and the root objects with their event registries. The fixture
 * loads the test resources and insists that qrvSharedObject is null before a test begins;
 * initRootObject refuses to work until initSharedObject has filled that global. A null CError
 * means success, and a failure comes back as an error that errorLines splits into a message line
 * and place lines before qrvFreeError releases it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CModuleGlobals.h"
#include "Core/CObject.h"
#include "Core/CResources.h"
#include "TreeTestSupport.h"

using namespace qrv;
using qrvtest::errorLines;

namespace
{
// Each test starts without a shared tree and leaves none behind.
class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qrvtest::loadTestResources();
        ASSERT_EQ(qrvSharedObject, nullptr);
    }
    void TearDown() override
    {
        // This runs even when a test stops early at an ASSERT, so the tree is released either way.
        // The check covers tests that made no shared object, such as
        // RootObjectNeedsTheSharedObject.
        if (qrvSharedObject != nullptr) qrvSharedObject->destroy();
        qrvSharedObject = nullptr;
    }

    static bool startsWith(const std::string& s, const std::string& prefix)
    {
        // With start position 0 rfind can match at index 0 alone, so the rest of the string is not
        // searched.
        return s.rfind(prefix, 0) == 0;
    }

    CApplication app; // holds no data: any instance serves
};
} // namespace

TEST(ApplicationName, IdentityStringsJoinedByBlanksWithOneAtTheEnd)
{
    qrvIdentityStringsInit();
    EXPECT_EQ(qrvStringToUtf8(qrvProductCategory), "Audio Plug-Ins");
    EXPECT_EQ(qrvStringToUtf8(qrvApplicationName()), "Qorvant Pelorix VST3 ");
    // The name is read before this call, because the identity strings are empty after it.
    qrvIdentityStringsDone();
    EXPECT_TRUE(qrvMakerName.isEmpty());
    EXPECT_TRUE(qrvPluginFormatName.isEmpty());
}

TEST_F(ApplicationTest, SharedObjectIsMadeOnceAndASecondCallLeavesItInPlace)
{
    // An empty path makes the shared object without loading a tree, so it has no children.
    ASSERT_EQ(app.initSharedObject(CString()), nullptr);
    CObject* shared = qrvSharedObject;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->eventRegistry(), nullptr);
    EXPECT_EQ(shared->state(), kObjectChildrenInitialised);

    // A real resource is named here so that the empty child list below shows the refused call
    // loaded nothing.
    CError* e = app.initSharedObject(CString("Test/Loader.xml"));
    const auto lines = errorLines(e);
    qrvFreeError(e);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Shared object already exists.");
    EXPECT_TRUE(startsWith(lines[1], "Core/CApplication( ")) << lines[1];
    EXPECT_EQ(qrvSharedObject, shared);
    EXPECT_TRUE(shared->children().empty());
}

TEST_F(ApplicationTest, SharedTreeLoadsFromACompiledResource)
{
    ASSERT_EQ(app.initSharedObject(CString("Test/Loader.xml")), nullptr);
    EXPECT_NE(qrvSharedObject->findObject(CString("names.x#5")), nullptr);
    EXPECT_EQ(qrvStringToUtf8(qrvSharedObject->getAttrString("title")), "loader");
}

// The start-up goes on without its shared tree: the failure is logged, the shared object stays.
TEST_F(ApplicationTest, InitLogsAMissingSharedTreeAndSucceeds)
{
    qrvtest::LogCapture log;
    EXPECT_EQ(app.init(nullptr, nullptr, CString("/no/such/SharedData.xml")), nullptr);
    ASSERT_NE(qrvSharedObject, nullptr);
    EXPECT_TRUE(qrvSharedObject->children().empty());
    const auto lines = log.lines();
    // The start message comes first and the place line of the load error last, with the error's
    // own text between them.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Initializing application...");
    EXPECT_TRUE(startsWith(lines.back(), "Core/CApplication( ")) << lines.back();
}

TEST_F(ApplicationTest, RootObjectNeedsTheSharedObject)
{
    // A made-up address that is not dereferenced. Starting from null could not tell an untouched
    // output from one set to null.
    CObject* sentinel = reinterpret_cast<CObject*>(uintptr_t(0x10));
    CObject* root = sentinel;
    CError* e = app.initRootObject(&root, CString());
    EXPECT_EQ(errorLines(e).at(0), "No shared object created.");
    qrvFreeError(e);
    EXPECT_EQ(root, sentinel);
}

TEST_F(ApplicationTest, EachRootHasARegistryOfItsOwnWithTheNextId)
{
    ASSERT_EQ(app.initSharedObject(CString()), nullptr);
    CObject* a = nullptr;
    CObject* b = nullptr;
    ASSERT_EQ(app.initRootObject(&a, CString()), nullptr);
    ASSERT_EQ(app.initRootObject(&b, CString()), nullptr);
    ASSERT_NE(a->eventRegistry(), nullptr);
    ASSERT_NE(b->eventRegistry(), nullptr);
    const int32_t idA = a->eventRegistry()->id;
    const int32_t idB = b->eventRegistry()->id;
    EXPECT_EQ(idB, idA + 1);
    EXPECT_EQ(qrvEventRegistryFind(idA), a->eventRegistry());
    EXPECT_EQ(qrvEventRegistryFind(idB), b->eventRegistry());
    EXPECT_TRUE(a->children().empty());
    EXPECT_EQ(a->state(), kObjectChildrenInitialised);
    EXPECT_EQ(a->root(), a);

    // Destroying a root takes its registry out of the lookup, while the other root's id must still
    // be found. Roots are destroyed by the test, since TearDown releases the shared object alone.
    a->destroy();
    EXPECT_EQ(qrvEventRegistryFind(idA), nullptr);
    EXPECT_EQ(qrvEventRegistryFind(idB), b->eventRegistry());
    b->destroy();
    EXPECT_EQ(qrvEventRegistryFind(idB), nullptr);
}

TEST_F(ApplicationTest, RootFromACompiledTreeOrNothingWhenTheTreeIsMissing)
{
    ASSERT_EQ(app.initSharedObject(CString()), nullptr);
    CObject* root = nullptr;
    ASSERT_EQ(app.initRootObject(&root, CString("Test/Loader.xml")), nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->findObject(CString("panel.row.cell")), nullptr);
    // The id is read while the root still exists. Ids rise by one per root, so the failed attempt
    // below would have used lastId + 1.
    const int32_t lastId = root->eventRegistry()->id;
    root->destroy();

    CObject* untouched = nullptr;
    CError* e = app.initRootObject(&untouched, CString("/no/such/tree.bin"));
    const auto lines = errorLines(e);
    qrvFreeError(e);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(startsWith(lines.back(), "Core/CApplication( ")) << lines.back();
    EXPECT_EQ(untouched, nullptr);
    // The failed root's registry went with it.
    EXPECT_EQ(qrvEventRegistryFind(lastId + 1), nullptr);
}
