/*
 * Makes a uniquely named folder under /tmp and hands out paths in it, as std::string and as the
 * framework's CString. The object owns the folder, so files written through it last no longer than
 * it does.
 */
#pragma once
// A temporary folder for tests that need real files, removed with everything in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Core/CString.h"

namespace qrv::test
{

class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/qrv-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_dir = pattern;
    }
    ~TempFolder()
    {
        // m_dir stays empty when mkdtemp failed, and then there is nothing to remove.
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    // A copy's destructor would remove the folder while the original still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string path(const std::string& leaf) const { return m_dir + "/" + leaf; }
    CString name(const std::string& leaf) const { return CString(path(leaf).c_str()); }

    void write(const std::string& leaf, const std::string& bytes) const
    {
        std::ofstream out(path(leaf), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::string read(const std::string& leaf) const
    {
        std::ifstream in(path(leaf), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool exists(const std::string& leaf) const { return std::filesystem::exists(path(leaf)); }

private:
    std::string m_dir;
};

} // namespace qrv::test
