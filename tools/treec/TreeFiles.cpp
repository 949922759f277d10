/*
 * Reads a file into a byte vector, or replaces one by way of a temporary file next to it. Writing
 * goes through create, write, close and rename in that order, and a failure after the creation
 * removes the temporary again. Both functions report a failure as false plus a text made of the
 * path, the failed step and the system's message for errno.
 */
#include "tools/treec/TreeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace qrv::treec
{

namespace
{
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string describe(const std::string& path, const char* what, int code)
{
    return path + ": " + what + ": " + std::strerror(code);
}
} // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
    {
        error = describe(path, "cannot open for reading", errno);
        return false;
    }
    uint8_t buffer[65536];
    size_t got;
    // fread returns 0 at the end of the file and on an error alike; ferror below tells them apart.
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        out.insert(out.end(), buffer, buffer + got);
    if (std::ferror(file.get()))
    {
        error = describe(path, "cannot read", errno);
        out.clear();
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string& error)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::string temporary;
    // Only a name that already exists is worth another try; other errors, such as a missing
    // folder, would come back each time.
    std::FILE* file = nullptr;
    // "x": the temporary name must be new, never an existing file of someone else's.
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt)
    {
        char suffix[24];
        // A dot, 16 hex digits and ".tmp" make 21 characters, 22 with the terminator.
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
        temporary = path + suffix;
        file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) break;
    }
    if (file == nullptr)
    {
        error = describe(temporary, "cannot create", errno);
        return false;
    }

    bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    int code = written ? 0 : errno;
    // Closing flushes what stdio still buffers, so a full disk may show only here. If the write
    // had already failed, its error code is kept.
    if (std::fclose(file) != 0 && written)
    {
        written = false;
        code = errno;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        error = describe(path, "cannot replace", errno);
        std::remove(temporary.c_str());
        return false;
    }
    if (!written)
    {
        error = describe(temporary, "cannot write", code);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace qrv::treec
