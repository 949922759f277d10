#pragma once
// Appends program words for the layout's programs: values, shared constants and operations.
#include <initializer_list>

#include "UI/CViewAreaGraph.h"

namespace qrv
{

struct SViewAreaWords
{
    CViewAreaProgram& p;
    CViewAreaGraph* g;

    SViewAreaWords& v(int32_t valueIndex)
    {
        p.push(kOpValue);
        p.push(uint32_t(valueIndex));
        return *this;
    }
    SViewAreaWords& k(double c)
    {
        p.push(kOpConst);
        p.push(g->findOrAddConstant(c));
        return *this;
    }
    SViewAreaWords& op(uint32_t code)
    {
        p.push(code);
        return *this;
    }
    /// Words written in one go, for the long runs of the row programs.
    SViewAreaWords& words(std::initializer_list<uint32_t> list)
    {
        uint32_t* at = p.extend(uint32_t(list.size()));
        for (const uint32_t w : list)
            *at++ = w;
        return *this;
    }
    SViewAreaWords& words(const CViewAreaProgram& other)
    {
        p.append(other);
        return *this;
    }
};

} // namespace qrv
