// Reads the input as one of the parameter records: byte 0 chooses an item pool, a float, string or
// raw storage, a value span or a parameter description; the rest is the record. A record that loads
// must save and load again to the same bytes; one that fails must leave its target as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"

namespace
{

using namespace qrv;
using Bytes = std::vector<uint8_t>;

template <class Save> Bytes bytesOf(Save&& save)
{
    CWriteSeqBuffer buffer;
    if (CError* e = save(buffer))
    {
        qrvFreeError(e);
        std::abort();
    }
    CArray<uint8_t> out;
    if (!buffer.copyTo(out)) std::abort();
    return Bytes(out.begin(), out.end());
}

/// Loads, checks the failure or round-trip rule, and returns nothing.
template <class Target, class Prepare, class Load, class Save>
void check(const uint8_t* data, size_t size, Prepare&& prepare, Load&& load, Save&& save)
{
    Target target;
    prepare(target);
    const Bytes before = bytesOf([&](COutputStream& s) { return save(target, s); });
    CMemoryReader reader(data, int32_t(size));
    if (CError* e = load(target, reader))
    {
        qrvFreeError(e);
        if (bytesOf([&](COutputStream& s) { return save(target, s); }) != before) std::abort();
        return;
    }
    // What was written loads again. Texts settle within a few rounds (undecodable bytes are dropped on
    // the first, a text left as one blank reads as empty on the next), then the bytes stay the same.
    Bytes last = bytesOf([&](COutputStream& s) { return save(target, s); });
    for (int round = 0; round < 4; ++round)
    {
        Target again;
        prepare(again);
        CMemoryReader reader2(last.data(), int32_t(last.size()));
        if (CError* e = load(again, reader2))
        {
            qrvFreeError(e);
            std::abort();
        }
        Bytes next = bytesOf([&](COutputStream& s) { return save(again, s); });
        if (next == last) return;
        last = std::move(next);
    }
    std::abort();
}

CAudioParamConverter* anyObject(CObject* object)
{
    // Only resolution is exercised: the pointer is never used as a converter here.
    return reinterpret_cast<CAudioParamConverter*>(object);
}

void setUpSharedTree()
{
    static const bool done = []
    {
        CObject* root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CObject* child = nullptr;
        if (CError* e = root->addChild(CString("core:object"), CString("c"), &child)) qrvFreeError(e);
        qrvSharedObject = root;
        SParamConverterAccess access;
        access.cast = anyObject;
        qrvSetParamConverterAccess(access);
        return true;
    }();
    (void)done;
}

void storageCase(const uint8_t* data, size_t size, uint32_t dataType)
{
    check<CAudioParamStorage>(
        data, size,
        [dataType](CAudioParamStorage& s)
        {
            s.setFormat(1, dataType, 0, 0);
            CAudioParamData pool;
            const double id = double(pool.addString(CString("kept")));
            const double value = dataType == kParamDataFloat ? 0.5 : id;
            CAudioParamValueSpan span;
            span.group = 1;
            span.elementCount = 1;
            span.dataType = dataType;
            span.values = &value;
            span.data = &pool;
            s.setValues(span);
        },
        [](CAudioParamStorage& s, CInputStream& in) { return s.load(in); },
        [](const CAudioParamStorage& s, COutputStream& out) { return s.save(out, -1); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    setUpSharedTree();
    const uint8_t kind = data[0] % 6;
    ++data;
    --size;
    switch (kind)
    {
    case 0:
        check<CAudioParamData>(
            data, size, [](CAudioParamData& p) { p.addString(CString("kept")); },
            [](CAudioParamData& p, CInputStream& in) { return p.load(in); },
            [](const CAudioParamData& p, COutputStream& out) { return p.save(out); });
        break;
    case 1:
    case 2:
    case 3:
        storageCase(data, size, kind - 1);
        break;
    case 4:
        check<std::pair<CAudioParamValueSpan, CAudioParamValueSpan::SHolder>>(
            data, size, [](auto&) {},
            [](auto& p, CInputStream& in) { return p.first.load(in, p.second, nullptr); },
            [](const auto& p, COutputStream& out) { return p.first.save(out); });
        break;
    default:
        check<CAudioParamInfo>(
            data, size, [](CAudioParamInfo& i) { i.name = CString("kept"); },
            [](CAudioParamInfo& i, CInputStream& in) { return i.load(in); },
            [](const CAudioParamInfo& i, COutputStream& out) { return i.save(out); });
        break;
    }
    return 0;
}
