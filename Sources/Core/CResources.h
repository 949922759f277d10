#pragma once
// The embedded-resource table and the map of named resources built from it.
#include <cstdint>

#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// One entry of an embedded-resource table: a resource block (u32 size, then the bytes) and its name.
/// The first entry with a null block ends the table.
struct SResourceEntry
{
    const uint8_t* block;
    const char* name;
};
static_assert(sizeof(SResourceEntry) == 16, "the build step lays entries out as two 64-bit words");

/// A resource's bytes in the module's constant data, never copied.
struct SResourceData
{
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
};

/// Name to bytes, compared exactly (case-sensitive, either character width).
using CResourceMap = CTreeMap<CString, SResourceData>;

/// The process-wide resource map. Filled once at start-up, before any reader is opened, and only read
/// afterwards, from any thread.
CResourceMap& qrvResourceMap() noexcept;

/// Puts every entry of a table under its name, a later entry replacing an earlier one of the same name.
/// False when memory ran out (the entries before stay).
bool qrvResourceMapAddTable(CResourceMap& map, const SResourceEntry* table);

/// The resource of that name in the process-wide map, or null.
const SResourceData* qrvResourceFind(const CString& name) noexcept;

} // namespace qrv

/// The module's own table, made by the build step (qrv_add_resource_table) of the binary that embeds it.
extern "C" const qrv::SResourceEntry qrvResourceTable[];
