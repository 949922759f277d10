// Loads the input as a compiled object tree, once in place and once through a stream that does not
// expose its bytes, then makes an object from every template the load left at the root, so that the
// template contents (in place and copied) are replayed as well. Whatever loaded is destroyed again.
#include <cstdint>
#include <cstdlib>

#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"

namespace
{
void loadOnce(const uint8_t* data, size_t size, bool inPlace)
{
    qrv::CObject* root = new qrv::CObject();
    root->initAsRoot(nullptr);
    qrv::CError* error = nullptr;
    if (inPlace)
    {
        qrv::CMemoryReaderStatic reader(data, int32_t(size));
        error = root->loadTree(reader, true);
    }
    else
    {
        qrv::CMemoryReader reader(data, int32_t(size));
        error = root->loadTree(reader, true);
    }
    qrv::qrvFreeError(error);

    // Names first: making objects adds children to the root.
    qrv::CStringList names;
    for (const auto& node : root->templateMap())
        qrv::qrvStringListAdd(names, node.key);
    for (const qrv::CString* name : names)
    {
        qrv::CObject* made = nullptr;
        qrv::qrvFreeError(root->createChild(&made, *name, qrv::CString("made"), true));
    }
    root->destroy();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    loadOnce(data, size, true);
    loadOnce(data, size, false);
    return 0;
}
