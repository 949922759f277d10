#pragma once
// Tree loading and error reading shared by the UI test fixtures.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "tools/treec/CTreeCompiler.h"

#include "../Core/Utf8.h"

namespace qrvtest
{

/// The first line of an error record (freed), or "" for none.
inline std::string firstLine(qrv::CError* error)
{
    qrv::CString text;
    if (!qrv::qrvTakeErrorText(error, text, false)) return "";
    std::string line = utf8(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

/// Every line of an error record, which stays owned by the caller.
inline std::vector<std::string> viewErrorLines(const qrv::CError* e)
{
    std::vector<std::string> out;
    if (e == nullptr) return out;
    for (int32_t i = 0; i < e->lines.count(); ++i)
        out.push_back(utf8(*e->lines[i]));
    return out;
}

/// Compiles a tree description into bytes; "" or "compile: " and the first error.
inline std::string compileTree(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& bytes)
{
    std::vector<std::string> errors;
    if (qrv::treec::CTreeCompiler::compile(xml, fileName, bytes, errors)) return "";
    return "compile: " + (errors.empty() ? std::string() : errors.front());
}

/// Builds compiled bytes below the root; the bytes must outlive the tree. Returns the error record.
inline qrv::CError* loadCompiled(qrv::CObject* root, const std::vector<uint8_t>& bytes)
{
    qrv::CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    return root->loadTree(reader, true);
}

} // namespace qrvtest
