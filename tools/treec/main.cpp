// qrv_treec: compiles an XML object description into the binary tree that the framework loads, and
// dumps either form as canonical text.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/treec/CTreeCompiler.h"
#include "tools/treec/CTreeReader.h"
#include "tools/treec/STreeNode.h"
#include "tools/treec/TreeFiles.h"

using namespace qrv::treec;

namespace
{

// Status 2 marks a wrong command line, as against 1 for work that failed.
int usage()
{
    std::fputs("usage: qrv_treec <in.xml> <out.bin>   compile a description\n"
               "       qrv_treec --dump <in.bin>       print a compiled tree\n"
               "       qrv_treec --dump-xml <in.xml>   print a description as its compiled tree would read\n",
               stderr);
    return 2;
}

// Prints its own error, so callers only have to pass the failure on.
bool readSource(const std::string& path, std::string& text)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// Shared by compiling and --dump-xml: `source` is null for the first and takes the tree to print
// for the second. Messages are printed whatever the result, one per line.
bool compileSource(const std::string& path, std::vector<uint8_t>& out, STreeNode* source)
{
    std::string text;
    if (!readSource(path, text)) return false;
    std::vector<std::string> errors;
    // Included fragments are read from the including description's folder.
    const size_t slash = path.find_last_of('/');
    // Keeps the slash: "a/b/x.xml" gives "a/b/", and a bare "x.xml" gives no folder, so fragments
    // are then looked up in the current directory.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Holds `folder` by reference, so it may be used only while this function runs. A failed read
    // goes back to the compiler as text instead of being printed here.
    const TreeIncludeReader includes =
        [&folder](const std::string& name, std::string& fragment, std::string& error)
    {
        std::vector<uint8_t> bytes;
        if (!readWholeFile(folder + name, bytes, error)) return false;
        fragment.assign(bytes.begin(), bytes.end());
        return true;
    };
    bool compiled = CTreeCompiler::compile(text, path, out, errors, source, &includes);
    for (const std::string& line : errors)
        std::fprintf(stderr, "%s\n", line.c_str());
    return compiled;
}

int compileFile(const std::string& input, const std::string& output)
{
    std::vector<uint8_t> out;
    // Nothing is written unless compiling succeeded, so a broken description leaves an existing
    // output file as it was.
    if (!compileSource(input, out, nullptr)) return 1;
    std::string error;
    if (!writeFileAtomically(output, out, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

int dumpCompiled(const std::string& input)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(input, bytes, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    STreeNode root;
    STreeReadError readError;
    if (!CTreeReader::read(bytes, root, readError))
    {
        // The compiled form has no source lines, so the position is given as a byte offset.
        std::fprintf(stderr, "%s: byte %zu: %s\n", input.c_str(), readError.offset,
                     readError.message.c_str());
        return 1;
    }
    // fputs stops at a zero byte, but the dump cannot contain one: appendQuoted() writes control
    // bytes as escapes.
    std::fputs(dumpTree(root).c_str(), stdout);
    return 0;
}

int dumpSource(const std::string& input)
{
    // Needed by the compile call only; the bytes are dropped and the tree is printed.
    std::vector<uint8_t> out;
    STreeNode root;
    if (!compileSource(input, out, &root)) return 1;
    std::fputs(dumpTree(root).c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Each mode takes exactly two arguments, and argc also counts the program name.
    if (argc != 3) return usage();
    std::string_view first = argv[1];
    if (first == "--dump") return dumpCompiled(argv[2]);
    if (first == "--dump-xml") return dumpSource(argv[2]);
    // Stops a mistyped option from being taken for an input file. An input whose name really
    // starts with "--" can be given as "./--name".
    if (first.starts_with("--")) return usage();
    return compileFile(argv[1], argv[2]);
}
