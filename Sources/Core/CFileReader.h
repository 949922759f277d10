#pragma once
// An input stream over a file.
#include <cstdint>

#include "Core/CFileBase.h"
#include "Core/CMemPool.h"
#include "Core/CPosStream.h"

namespace qrv
{

/// Reads a named file, optionally opened for writing too (then it can be truncated and handed over to a
/// writer). Only absolute paths are opened: nothing is read from the process's current folder, and the
/// standard input ("*") belongs to the host and is refused. Every read is one system call. Pool-allocated
/// when made with new; one thread at a time.
class CFileReader : public CQrvMemAllocator, public CPosInputStream, public CFileBase
{
public:
    CFileReader() noexcept = default;

    /// Closes first. With forWriting the file is opened read-write and created (0644) when missing,
    /// never truncated.
    CError* open(const CString& name, bool forWriting);

    /// Moves by offset from the current position (negative moves back).
    CError* skip(int32_t offset) override;
    /// Fails unless exactly n bytes are read; the bytes read stay in the buffer.
    CError* read(void* buffer, int32_t n) override;
    /// n becomes the number of bytes read (0 at the end of the file).
    CError* readPartial(void* buffer, int32_t& n) override;
};

} // namespace qrv
