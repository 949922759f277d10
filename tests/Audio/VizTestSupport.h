#pragma once
// Builders of visualisation records and a reader of "viz-data" bodies for the viz tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "ParamTestSupport.h"

namespace qrvtest
{

using namespace qrv;

struct VizRecordDeleter
{
    void operator()(CAudioVizData* r) const { delete r; }
};
using VizPtr = std::unique_ptr<CAudioVizData, VizRecordDeleter>;

inline CAudioVizDataMeter* makeMeter(double v1, double v2, uint32_t group = 0, uint32_t index = 0,
                                     uint32_t element = 0, double time = 0.0)
{
    auto* m = new CAudioVizDataMeter();
    m->value1 = v1;
    m->value2 = v2;
    m->group = group;
    m->index = index;
    m->element = element;
    m->time = time;
    return m;
}

/// One framed record as bytes.
inline Bytes framed(const CAudioVizData& r)
{
    return record(
        [&r](COutputStream& s)
        {
            CWriteSeqBuffer scratch;
            return r.saveFramed(s, scratch);
        });
}

/// The body of a record as `save` writes it.
inline Bytes body(const CAudioVizData& r)
{
    return record([&r](COutputStream& s) { return r.save(s); });
}

/// A slot block or export block of a "viz-data" body as read back.
struct VizBlock
{
    std::string name;
    std::vector<Bytes> records; // framed
};

struct VizBody
{
    double time = 0.0;
    std::vector<VizBlock> blocks;
    std::string error;
    size_t consumed = 0;
};

/// Reads a "viz-data" body: time, then blocks until a count of 0. Records are read through
/// CAudioVizData::create and kept as their framed bytes (re-saved), null records skipped.
inline VizBody readVizBody(const Bytes& bytes)
{
    VizBody out;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    auto fail = [&out](CError* e)
    {
        out.error = message(e);
        return out;
    };
    if (CError* e = reader.read(&out.time, 8)) return fail(e);
    for (;;)
    {
        uint32_t count = 0;
        if (CError* e = reader.read(&count, 4)) return fail(e);
        if (count == 0) break;
        VizBlock block;
        CString name;
        if (CError* e = reader.readString(name)) return fail(e);
        block.name = qrvStringToUtf8(name);
        for (uint32_t i = 0; i < count; ++i)
        {
            CAudioVizData* r = nullptr;
            if (CError* e = CAudioVizData::create(reader, r)) return fail(e);
            if (r == nullptr) continue;
            block.records.push_back(framed(*r));
            delete r;
        }
        out.blocks.push_back(std::move(block));
    }
    int64_t position = 0;
    qrvFreeError(reader.getPosition(position));
    out.consumed = size_t(position);
    return out;
}

/// Reads one framed record; the error text is returned ("" on success).
inline std::string createFrom(const Bytes& bytes, CAudioVizData*& r, int64_t* position = nullptr)
{
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    std::string e = message(CAudioVizData::create(reader, r));
    if (position != nullptr) qrvFreeError(reader.getPosition(*position));
    return e;
}

} // namespace qrvtest
