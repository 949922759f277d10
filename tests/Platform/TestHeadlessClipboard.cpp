/*
 * Puts a clipboard made by the test in place of the in-process one, writes through clipboard(),
 * and checks that the text landed in the installed object while the in-process default stayed
 * empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/HeadlessClipboard.h"

using namespace qrv::plat;

namespace
{

TEST(HeadlessClipboard, InstalledBackEndAndInProcessDefault)
{
    // Taken before anything is installed, so this is the very object that
    // installClipboard(nullptr) has to bring back.
    Clipboard& inProcess = clipboard();
    ASSERT_TRUE(inProcess.clear());
    EXPECT_EQ(inProcess.itemCount(), 0);

    HeadlessClipboard mine;
    installClipboard(&mine);
    EXPECT_EQ(&clipboard(), &mine);
    const uint8_t text[] = {'h', 'i'};
    ASSERT_TRUE(clipboard().putUtf8Text(text, 2));
    // Shorter than the first text, so bytes left over from it would show.
    ASSERT_TRUE(clipboard().putUtf8Text(text, 1));
    installClipboard(nullptr);
    EXPECT_EQ(&clipboard(), &inProcess);
    EXPECT_EQ(inProcess.itemCount(), 0);

    // The last text put replaces what was there.
    ASSERT_EQ(mine.itemCount(), 1);
    std::vector<ClipboardFlavor> flavors;
    ASSERT_TRUE(mine.itemFlavors(0, flavors));
    EXPECT_EQ(flavors, std::vector<ClipboardFlavor>{ClipboardFlavor::Utf8Text});
    std::vector<uint8_t> data;
    ASSERT_TRUE(mine.copyFlavorData(0, 0, data));
    EXPECT_EQ(data, std::vector<uint8_t>{'h'});
    EXPECT_FALSE(mine.copyFlavorData(0, 1, data));
    EXPECT_FALSE(mine.itemFlavors(1, flavors));
    EXPECT_FALSE(mine.itemFlavors(-1, flavors));
}

} // namespace
