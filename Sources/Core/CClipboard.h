#pragma once
// Plain text to and from the system clipboard.
#include "Core/CString.h"

namespace qrv
{

/// Replaces text with the clipboard's plain text, taking the first text flavour of the first item
/// that has one (16-bit units, UTF-8 or 8-bit bytes); empty when the clipboard holds no text or
/// cannot be read. Surrogate pairs of 16-bit text become one character. Main thread.
void qrvClipboardGetText(CString& text);
/// Replaces the clipboard's content with the text as UTF-8. Nothing happens when the clipboard
/// cannot be cleared. Main thread.
void qrvClipboardSetText(const CString& text);

} // namespace qrv
