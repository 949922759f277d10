#pragma once
// The generator array that a filter module names by "gen-array", and its items. The module's "index"
// parameter picks an item.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

class CAudioFilterGenArrayItem;

/// Items filed by their index; empty slots are null. Read-only once the tree is built.
class CAudioFilterGenArray : public CObject
{
public:
    CError* initChilds() override;

    /// The generator of the item filed under index; null for a negative index, one past the slots,
    /// or an empty slot.
    CAudioFilterGen* getGen(int32_t index) const noexcept;

    CArray<CAudioFilterGenArrayItem*> items;
};

/// Names a generator ("fltgen", required) and its place in the parent array ("index", 0 when absent;
/// negative ones are ignored by the array).
class CAudioFilterGenArrayItem : public CObject
{
public:
    CError* init() override;

    CAudioFilterGen* gen = nullptr;
    int32_t index = 0;
};

} // namespace qrv
