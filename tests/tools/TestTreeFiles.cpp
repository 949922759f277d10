/*
 * Checks writeFileAtomically and readWholeFile against real files on disk. The fixture gives each
 * test its own empty folder under the system's temporary directory, named after the running test.
 * Both tests end by listing that folder, so a temporary file left behind by a write shows up as an
 * extra name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/treec/TreeFiles.h"

using namespace qrv::treec;
namespace fs = std::filesystem;

namespace
{
class TreeFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mFolder =
            fs::temp_directory_path() /
            ("qrv-treefiles-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that died before TearDown may have left this folder behind, and its files would
        // spoil the listings.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // directory_iterator gives no fixed order, so comparing the result with a literal list is
        // dependable just while one entry is expected.
        for (const auto& entry : fs::directory_iterator(mFolder))
            out.push_back(entry.path().filename().string());
        return out;
    }

    fs::path mFolder;
};
} // namespace

TEST_F(TreeFiles, ReplacesWholeFilesAndLeavesNoTemporary)
{
    std::string path = (mFolder / "out.bin").string();
    std::vector<uint8_t> first(100000, 7);
    std::vector<uint8_t> second = {1, 2, 3};
    std::vector<uint8_t> read;
    std::string error;

    ASSERT_TRUE(writeFileAtomically(path, first, error)) << error;
    ASSERT_TRUE(readWholeFile(path, read, error)) << error;
    EXPECT_EQ(read, first);
    // Three bytes replace 100000: a tail kept from the longer file would show in the comparison.
    // The read vector is reused, so reading must replace its contents, not append to them.
    ASSERT_TRUE(writeFileAtomically(path, second, error)) << error;
    ASSERT_TRUE(readWholeFile(path, read, error)) << error;
    EXPECT_EQ(read, second);
    ASSERT_TRUE(writeFileAtomically(path, {}, error)) << error;
    ASSERT_TRUE(readWholeFile(path, read, error)) << error;
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(TreeFiles, FailuresNameTheFile)
{
    std::string error;
    // Starts non-empty so that the last check on it proves a failed read clears the vector.
    std::vector<uint8_t> read = {9};
    std::string missing = (mFolder / "none" / "out.bin").string();
    EXPECT_FALSE(writeFileAtomically(missing, std::vector<uint8_t>{1}, error));
    EXPECT_NE(error.find((mFolder / "none" / "out.bin").string()), std::string::npos) << error;
    EXPECT_FALSE(readWholeFile(missing, read, error));
    EXPECT_EQ(error, missing + ": cannot open for reading: No such file or directory");
    EXPECT_TRUE(read.empty());

    // A folder in the target's place: the rename fails and the temporary goes away.
    fs::create_directory(mFolder / "taken");
    EXPECT_FALSE(writeFileAtomically((mFolder / "taken").string(), std::vector<uint8_t>{1}, error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}
