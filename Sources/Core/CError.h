#pragma once
// Error records: every fallible operation returns a CError* (null on success). A record is a list
// of lines: the first message with its placeholders filled, then one context line per function
// that passed it on. Owned by the thread holding it; freed exactly once by its consumer.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qrv
{

class CError
{
public:
    CStringList lines;
};

constexpr int kErrorArgCount = 6;

/// Builds the record handed out when memory runs out (load, right after the pools), and frees its
/// line (unload, before the pools): it keeps pool memory. Afterwards that record has no line.
void qrvErrorRecordsInit();
void qrvErrorRecordsDone() noexcept;

/// Makes a new record, or extends `previous`, with the message line (when the message is not empty)
/// and a context line "<source>( <line> )" or "<source>( <line> ) // <context>". Never null.
CError* qrvMakeError(CError* previous, const CString& sourcePath, int32_t line, const CString& context,
                     const CString& message, const CString& a1 = qrvEmptyString,
                     const CString& a2 = qrvEmptyString, const CString& a3 = qrvEmptyString,
                     const CString& a4 = qrvEmptyString, const CString& a5 = qrvEmptyString,
                     const CString& a6 = qrvEmptyString);

/// Writes every line to the log, each cut to 1023 bytes; the record is unchanged.
void qrvLogError(const CError* error);
/// The target becomes the first line, or every line, each followed by a line feed; the record is
/// freed. False when there was no record (the target is then empty).
bool qrvTakeErrorText(CError* error, CString& target, bool allLines);
/// Every line followed by a line feed.
CString qrvErrorText(const CError* error);
/// Writes an empty line, then every line in UTF-8, to the standard output.
void qrvPrintError(const CError* error);
/// Frees a record (null is ignored).
void qrvFreeError(CError* error) noexcept;
/// Writes the record to the log and frees it: the consumer that has no caller to pass it to.
void qrvLogAndFreeError(CError* error);

} // namespace qrv

/// Starts or extends an error record at this source line.
#define QRV_ERROR(previous, context, ...)                                                                    \
    ::qrv::qrvMakeError((previous), ::qrv::CString(__FILE__), __LINE__, (context), __VA_ARGS__)
/// Passes a record on with one more context line.
#define QRV_PASS_ERROR(previous, context)                                                                    \
    ::qrv::qrvMakeError((previous), ::qrv::CString(__FILE__), __LINE__, (context), ::qrv::qrvEmptyString)
