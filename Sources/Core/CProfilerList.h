#pragma once
// A persistent numbering of names, kept in a text file shared under a file lock.
#include <cstdint>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CFileReader;

/// Gives every name a unique index and keeps the list in a text file of "index;name" lines.
/// open reads the file under its lock; with a time-out of 0 or more the file stays open and locked
/// until save rewrites it (or the next open), so other processes using the same list wait or fail
/// meanwhile. getIndex numbers new names in memory only. One thread; the file lock excludes other
/// processes only.
class CProfilerList
{
public:
    /// The list's usual file; a path that is not absolute is never opened.
    static constexpr const char* kDefaultFileName = "d:/libqrv/Obj/profiler.lst";

    explicit CProfilerList(const CString& fileName = CString(kDefaultFileName));
    ~CProfilerList();
    CProfilerList(const CProfilerList&) = delete;
    CProfilerList& operator=(const CProfilerList&) = delete;

    /// Reads the list file (created empty when missing) under its lock: time-out in ms, 0 for one
    /// attempt, negative to wait for ever and release the lock after reading.
    CError* open(int32_t timeoutMs);
    /// Rewrites the list file from the index map, in ascending index order.
    CError* save();
    /// The name's index; a new name gets the highest index + 1. Never fails.
    int32_t getIndex(const CString& name);

    int32_t highestIndex() const noexcept { return m_highestIndex; }
    int32_t count() const noexcept { return m_names.count(); }
    const CString& fileName() const noexcept { return m_fileName; }

private:
    void enter(const CString& name, int32_t index);

    CString m_fileName;
    int32_t m_highestIndex = -1;
    CFileReader* m_reader = nullptr;
    /// Index to the name, which is the key held by the name map.
    CTreeMap<int32_t, const CString*> m_indices;
    CTreeMap<CString, int32_t> m_names;
};

} // namespace qrv
