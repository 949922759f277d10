/*
 * Turns a table of size-prefixed blocks into a map from name to bytes and looks names up in it.
 */
#include "Core/CResources.h"

#include <cstring>

namespace qrv
{

CResourceMap& qrvResourceMap() noexcept
{
    static CResourceMap map;
    return map;
}

bool qrvResourceMapAddTable(CResourceMap& map, const SResourceEntry* table)
{
    if (table == nullptr) return true;
    for (const SResourceEntry* entry = table; entry->block != nullptr; ++entry)
    {
        SResourceData data;
        // Copied because a byte pointer promises no alignment for a 32-bit read. On a
        // little-endian machine a block starting 03 00 00 00 gives size 3, with the data at block
        // + 4.
        std::memcpy(&data.size, entry->block, sizeof data.size);
        data.bytes = entry->block + sizeof data.size;
        if (!map.set(CString(entry->name), data)) return false;
    }
    return true;
}

const SResourceData* qrvResourceFind(const CString& name) noexcept
{
    const CResourceMap::Node* node = qrvResourceMap().find(name);
    // Points into the map's node, so it is valid only while that entry stays.
    return node != nullptr ? &node->value : nullptr;
}

} // namespace qrv
