#pragma once
// Replacing a file in one step, so that a crash or a failed write never leaves it empty or half written.
#include <functional>

#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CString.h"

namespace qrv
{

/// A hidden sibling of fileName in the same folder (".<name>.<pid>-<serial>.tmp"), unique within the
/// process, so that a rename replaces the file in one step.
CString qrvTemporarySibling(const CString& fileName);

/// Runs `write` on a fresh temporary sibling of fileName, forces it to the storage device, closes it
/// and renames it over fileName. On any failure the temporary file is deleted and fileName is left as it
/// was. Any thread; concurrent replacements of one file end with one of the complete contents.
CError* qrvReplaceFile(const CString& fileName, const std::function<CError*(CFileWriter&)>& write);

} // namespace qrv
