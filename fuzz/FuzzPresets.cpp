// Reads the input as a preset record, a bank record or the application-data bank ("alst": a u32 flag,
// then a bank), chosen by byte 0. A record that loads must save and load again to the same bytes; one
// that fails must leave the preset or bank as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace
{

using namespace qrv;
using Bytes = std::vector<uint8_t>;

template <class T> Bytes bytesOf(const T& value)
{
    CWriteSeqBuffer buffer;
    if (CError* e = value.save(buffer))
    {
        qrvFreeError(e);
        std::abort();
    }
    CArray<uint8_t> out;
    if (!buffer.copyTo(out)) std::abort();
    return Bytes(out.begin(), out.end());
}

void fill(CAudioPreset& p)
{
    p.name = CString("QRPX:Before");
    p.findOrAddState(CString("gain"))->add(7);
}

void fill(CAudioPresetBank& b)
{
    b.name = CString("Before");
    fill(*b.addPreset());
}

template <class T> void check(const uint8_t* data, size_t size)
{
    T target;
    fill(target);
    const Bytes before = bytesOf(target);
    CMemoryReader reader(data, int32_t(size));
    if (CError* e = target.load(reader))
    {
        qrvFreeError(e);
        if (bytesOf(target) != before) std::abort();
        return;
    }
    const Bytes saved = bytesOf(target);
    T again;
    CMemoryReader second(saved.data(), int32_t(saved.size()));
    if (CError* e = again.load(second))
    {
        qrvFreeError(e);
        std::abort();
    }
    if (bytesOf(again) != saved) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    switch (data[0] % 3)
    {
    case 0: check<CAudioPreset>(data + 1, size - 1); break;
    case 1: check<CAudioPresetBank>(data + 1, size - 1); break;
    default:
    {
        if (size < 5) return 0;
        uint32_t flag = 0;
        for (int i = 0; i < 4; ++i)
            flag |= uint32_t(data[1 + i]) << (8 * i);
        if (int32_t(flag) >= 1) check<CAudioPresetBank>(data + 5, size - 5);
        break;
    }
    }
    return 0;
}
