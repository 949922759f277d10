// Settings folder of the test process's own. Where QRV_TEST_CONFIG_ROOT names a folder, each test
// process makes a new folder under it, points XDG_CONFIG_HOME there and removes it at the end: tests
// that write application data then run side by side instead of taking turns over one shared folder,
// and none sees what another left behind. Without the variable the process keeps the caller's settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{

class FreshConfig : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* root = std::getenv("QRV_TEST_CONFIG_ROOT");
        if (root == nullptr || root[0] == '\0') return;
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        std::string pattern = std::string(root) + "/run-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
        {
            // Fail loudly: the caller's own settings must not be written by tests.
            std::perror("QRV_TEST_CONFIG_ROOT");
            std::abort();
        }
        m_folder = pattern;
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
    }

    void TearDown() override
    {
        if (m_folder.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
};

[[maybe_unused]] ::testing::Environment* const kFreshConfig = ::testing::AddGlobalTestEnvironment(new FreshConfig);

} // namespace
