#pragma once
// Helpers of the parameter tests: records as byte vectors, storages built from plain numbers, and a
// check that a damaged record either loads whole or changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "SpanTestSupport.h"

namespace qrvtest
{

using namespace qrv;
using Bytes = std::vector<uint8_t>;

/// The first line of a record, or "" for none; the record is freed.
inline std::string message(CError* e)
{
    if (e == nullptr) return "";
    std::string out = qrvStringToUtf8(*e->lines[0]);
    qrvFreeError(e);
    return out;
}

/// Everything a writer produces.
inline Bytes record(const std::function<CError*(COutputStream&)>& write)
{
    CWriteSeqBuffer buffer;
    CError* e = write(buffer);
    EXPECT_EQ(e, nullptr) << message(e);
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return Bytes(out.begin(), out.end());
}

/// Little-endian words and doubles, for expected records.
struct RecordBuilder
{
    Bytes bytes;
    RecordBuilder& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    RecordBuilder& f64(double v)
    {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        bytes.insert(bytes.end(), b, b + 8);
        return *this;
    }
    RecordBuilder& str(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

/// A float storage of element size 1 with the given default elements.
inline void initFloat(CAudioParamStorage& s, const std::vector<double>& defaults, int32_t elementSize = 1)
{
    s.setFormat(elementSize, kParamDataFloat, 0, 0);
    s.setDefaults(defaults.data(), int32_t(defaults.size()), nullptr);
}

/// Group g's stored values.
inline std::vector<double> groupValues(const CAudioParamStorage& s, int32_t g)
{
    const double* v = s.getGroupValues(g);
    const int32_t n = s.getElementCount(g) * s.getElementSize();
    return v == nullptr ? std::vector<double>() : std::vector<double>(v, v + n);
}

/// Group g's texts of a string storage.
inline std::vector<std::string> groupTexts(const CAudioParamStorage& s, int32_t g)
{
    std::vector<std::string> out;
    for (double id : groupValues(s, g))
        out.push_back(qrvStringToUtf8(s.getData().getStringItem(qrvParamValueToId(id))));
    return out;
}

/// Every truncation of the record fails and leaves the target as `describe` saw it; every single-byte
/// change either loads whole (the target then describes as a fresh load does) or changes nothing.
template <class Target>
void checkDamage(const Bytes& good, const std::function<void(Target&)>& prepare,
                 const std::function<CError*(Target&, CInputStream&)>& load,
                 const std::function<std::string(const Target&)>& describe)
{
    Target reference;
    prepare(reference);
    const std::string before = describe(reference);
    for (size_t n = 0; n < good.size(); ++n)
    {
        Target t;
        prepare(t);
        CMemoryReader reader(good.data(), int32_t(n));
        CError* e = load(t, reader);
        EXPECT_NE(e, nullptr) << "truncated at " << n;
        qrvFreeError(e);
        EXPECT_EQ(describe(t), before) << "truncated at " << n;
    }
    for (size_t i = 0; i < good.size(); ++i)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)})
        {
            Bytes bad = good;
            bad[i] ^= flip;
            Target t;
            prepare(t);
            CMemoryReader reader(bad.data(), int32_t(bad.size()));
            CError* e = load(t, reader);
            if (e != nullptr)
            {
                qrvFreeError(e);
                EXPECT_EQ(describe(t), before) << "byte " << i << " ^ " << int(flip);
            }
            else
            {
                Target again;
                prepare(again);
                CMemoryReader second(bad.data(), int32_t(bad.size()));
                EXPECT_EQ(message(load(again, second)), "");
                EXPECT_EQ(describe(t), describe(again)) << "byte " << i;
            }
        }
}

/// A storage as text: format, groups with their values (texts for string data), defaults.
inline std::string describeStorage(const CAudioParamStorage& s)
{
    std::string out = "es=" + std::to_string(s.getElementSize()) + " dt=" + std::to_string(s.getDataType()) +
                      " set=" + std::to_string(s.isFormatSet()) + " |";
    for (int32_t g = 0; g < s.getGroupCount(); ++g)
    {
        out += " g" + std::to_string(g) + ":";
        if (s.getDataType() == kParamDataFloat)
            for (double v : groupValues(s, g))
                out += " " + std::to_string(v);
        else if (s.getDataType() == kParamDataString)
            for (const std::string& t : groupTexts(s, g))
                out += " '" + t + "'";
        else
            for (double id : groupValues(s, g))
                out += " #" + std::to_string(s.getData().getRawItem(qrvParamValueToId(id)).count());
    }
    out += " | def:";
    for (int32_t i = 0; i < s.getDefaultCount(); ++i)
        out += " " + std::to_string(s.getDefaultValues()[i]);
    return out;
}

} // namespace qrvtest
