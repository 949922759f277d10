#pragma once
// The templates a resource fragment defines, for tests that load them into a tree of their own.
#include <fstream>
#include <sstream>
#include <string>

namespace qrvtest
{

/// The text between <templates> and </templates> of the file at path; empty without them.
inline std::string templatesOf(const char* path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t begin = text.find("<templates>");
    const size_t end = text.find("</templates>");
    if (begin == std::string::npos || end == std::string::npos) return "";
    return text.substr(begin + 11, end - begin - 11);
}

} // namespace qrvtest
