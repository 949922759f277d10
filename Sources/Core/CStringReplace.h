#pragma once
// Text helpers of the file dialog and the URL opener: replacing every occurrence of a text, and
// splitting a path into folder and name.
#include "Core/CString.h"

namespace qrv
{

/// Replaces `count` characters at `start` by the replacement (8-bit and 32-bit strings alike).
void qrvStringReplaceAt(CString& target, int32_t start, int32_t count, const CString& replacement);
/// Replaces, left to right, every occurrence of `from` by `to`, continuing after each inserted text
/// (so a `to` that contains `from` is not replaced again). An empty `from` changes nothing.
void qrvStringReplaceAll(CString& target, const char* from, const CString& to);
/// Splits at the last '/': the folder (without that '/') and the name; both empty without a '/'.
void qrvSplitPath(const CString& path, CString& folder, CString& name);

} // namespace qrv
