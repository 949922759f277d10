#pragma once
// The serial generator: its items' generators run one after another on the same spec, each fed with
// the caller's values scaled per position: value[i]^adjustPow[i] x adjust[i] (1.0 past a list's end).
#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

class CAudioFilterSerialGenItem;

class CAudioFilterSerialGen : public CAudioFilterGen
{
public:
    CError* initChilds() override;
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                  double sampleRate) const override;

    /// The item children, in child order.
    CArray<CAudioFilterSerialGenItem*> items;
};

/// "fltgen" (required), "adjust" and "adjust-pow" (comma lists; a part that does not parse is 1.0).
class CAudioFilterSerialGenItem : public CObject
{
public:
    CError* init() override;

    CAudioFilterGen* gen = nullptr;
    CArray<double> adjust;
    CArray<double> adjustPow;
};

} // namespace qrv
