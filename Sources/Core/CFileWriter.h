#pragma once
// An output stream over a file.
#include <cstdint>

#include "Core/CFileBase.h"
#include "Core/CMemPool.h"
#include "Core/CPosStream.h"

namespace qrv
{

/// Writes a named file, rewriting or appending. Only absolute paths are opened, so nothing lands in the
/// process's current folder; "*" and "*e" write to copies of the standard output and error descriptors,
/// so closing the writer never closes the host's own. Every write is one system call: put a buffered
/// output stream in front for many small pieces. Pool-allocated when made with new; one thread at a
/// time.
class CFileWriter : public CQrvMemAllocator, public CPosOutputStream, public CFileBase
{
public:
    CFileWriter() noexcept = default;

    /// Closes first; creates the file (0644) when missing; append false cuts it to zero length.
    CError* open(const CString& name, bool append);

    /// Fails unless exactly n bytes are written.
    CError* write(const void* buffer, int32_t n) override;
    /// Forces the written data to the storage device.
    CError* flush();
};

} // namespace qrv
