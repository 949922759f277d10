#pragma once
// Text between the framework's strings and the host's UTF-16 fields.
#include <cstdint>

#include "Core/CString.h"

namespace qrv
{

/// Reads UTF-16 units up to the first zero (at most maxUnits). Surrogate pairs become one code point,
/// an unpaired surrogate becomes U+FFFD. The result is 8-bit while every code point is below 256.
CString qrvStringFromUtf16(const char16_t* units, int32_t maxUnits);

/// Writes the text as UTF-16 into a field of fieldUnits units (at least 1) with a terminating zero;
/// a longer text is cut before a unit that would not fit, never between the two halves of a pair.
/// Code points outside Unicode and lone surrogates are written as U+FFFD.
void qrvStringToUtf16(const CString& text, char16_t* field, int32_t fieldUnits);

/// Writes the text as UTF-8 into a field of fieldBytes bytes (at least 1) with a terminating zero;
/// a longer text is cut at a character boundary.
void qrvStringToUtf8Field(const CString& text, char* field, int32_t fieldBytes);

} // namespace qrv
