#pragma once
// The base of objects stored whole in a stream format of their own (image sets, fonts).
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace qrv
{

/// Fixes the loading and saving paths once: from an embedded resource or an explicit file, from
/// memory, to a file and to memory. A subclass supplies its type tag (qrvRecordId of four letters) and
/// load and save on a stream; it adds `using CDataSet::load; using CDataSet::save;` so that the named
/// forms stay visible beside its overrides. Names are never looked up in the process's current
/// folder. A file is replaced only by a complete save. Used by one thread at a time.
class CDataSet : public CQrvMemAllocator
{
public:
    /// The four bytes that spell the kind of data set.
    virtual uint32_t getTypeTag() = 0;
    /// Reads the whole data set from the stream's current position.
    virtual CError* load(CInputStream& stream) = 0;
    /// Writes the whole data set.
    virtual CError* save(COutputStream& stream) = 0;

    /// From the embedded resource of that name, else from the file of that (absolute) name.
    CError* load(const CString& name);
    CError* loadFromMemory(const CArray<uint8_t>& data);
    /// Writes a temporary sibling of the file and renames it over the file once the data set is
    /// written in full; after a failure the old file is unchanged and no sibling is left.
    CError* save(const CString& fileName);
    CError* saveToMemory(CArray<uint8_t>& data);
};

} // namespace qrv
