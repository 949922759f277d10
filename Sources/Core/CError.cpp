/*
 * Collects a failure as lines of text while it travels up the call chain, until a consumer logs,
 * prints or takes them. qrvMakeError extends the record it is given and returns it, so a caller
 * goes on with the returned pointer. One static record serves when allocation fails; extending or
 * freeing it does nothing, so callers need no special case.
 */
#include "Core/CError.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "Core/CLog.h"
#include "Core/CMemPool.h"

namespace qrv
{
namespace
{
// Handed out when not even a record can be allocated, so that a failure is never lost as success.
CError& outOfMemoryStorage()
{
    static CError storage;
    return storage;
}

// The line is added once, on the first call. qrvErrorRecordsInit makes that call early, because
// adding the line needs memory itself.
CError* outOfMemoryRecord()
{
    static CError* record = []
    {
        qrvStringListAdd(outOfMemoryStorage().lines, CString("Out of memory."));
        return &outOfMemoryStorage();
    }();
    return record;
}

// Drops a leading "@" identifier up to the first blank: "@some_id Unable to allocate %1 bytes."
// becomes "Unable to allocate %1 bytes." A text without "@" or without a blank stays whole.
CString messageText(const CString& message)
{
    if (message.charAt(0) != '@') return message;
    const int32_t blank = qrvStringFind(message, CString(" "), 0);
    if (blank < 0) return message;
    return qrvStringMid(message, blank + 1, -1);
}
} // namespace

void qrvErrorRecordsInit()
{
    (void)outOfMemoryRecord();
}

void qrvErrorRecordsDone() noexcept
{
    // Only the line goes; the record is static, so comparing pointers with it still works
    // afterwards.
    qrvStringListFree(outOfMemoryStorage().lines);
}

CError* qrvMakeError(CError* previous, const CString& sourcePath, int32_t line, const CString& context,
                     const CString& message, const CString& a1, const CString& a2, const CString& a3,
                     const CString& a4, const CString& a5, const CString& a6)
{
    CError* error = previous;
    if (error == nullptr)
    {
        error = qrvNew<CError>();
        if (error == nullptr) return outOfMemoryRecord();
    }
    // The shared record may be held by several callers at once and must not grow, so message and
    // context are dropped here.
    if (error == outOfMemoryRecord()) return error;

    if (!message.isEmpty())
    {
        const CString* args[kErrorArgCount] = {&a1, &a2, &a3, &a4, &a5, &a6};
        qrvStringListAdd(error->lines, qrvStringFormatArgs(messageText(message), args, kErrorArgCount));
    }
    else if (error->lines.count() == 0)
    {
        // Keeps the first line for the message: without it the context line would come first, and
        // qrvTakeErrorText would return it as the message.
        qrvStringListAddNew(error->lines);
    }

    CString where = sourcePath;
    qrvStringAppendC(where, "( ");
    qrvStringAppend(where, qrvStringFromInt(line));
    if (context.isEmpty())
    {
        qrvStringAppendC(where, " )");
    }
    else
    {
        qrvStringAppendC(where, " ) // ");
        qrvStringAppend(where, context);
    }
    qrvStringListAdd(error->lines, where);
    return error;
}

void qrvLogError(const CError* error)
{
    if (error == nullptr) return;
    char buffer[1024];
    for (int32_t i = 0; i < error->lines.count(); ++i)
    {
        const CString narrow = qrvStringNarrowCopy(*error->lines[i]);
        // One byte of the buffer is kept for the closing zero.
        const size_t n = std::min<size_t>(size_t(narrow.length()), sizeof buffer - 1);
        std::memcpy(buffer, narrow.data8(), n);
        buffer[n] = 0;
        qrvConsoleWrite(buffer, true);
    }
}

bool qrvTakeErrorText(CError* error, CString& target, bool allLines)
{
    // Emptied before the null check, so that a false return leaves no old text in the target.
    qrvStringReserve(target, 0, false);
    if (error == nullptr) return false;
    const int32_t count = allLines ? error->lines.count() : std::min<int32_t>(1, error->lines.count());
    for (int32_t i = 0; i < count; ++i)
    {
        qrvStringAppend(target, *error->lines[i]);
        qrvStringAppendChar(target, '\n');
    }
    qrvFreeError(error);
    return true;
}

CString qrvErrorText(const CError* error)
{
    CString text;
    if (error == nullptr) return text;
    for (int32_t i = 0; i < error->lines.count(); ++i)
    {
        qrvStringAppend(text, *error->lines[i]);
        qrvStringAppendChar(text, '\n');
    }
    return text;
}

void qrvPrintError(const CError* error)
{
    if (error == nullptr) return;
    std::fputc('\n', stdout);
    for (int32_t i = 0; i < error->lines.count(); ++i)
    {
        std::fputs(qrvStringToUtf8(*error->lines[i]).c_str(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void qrvFreeError(CError* error) noexcept
{
    // The shared record was not made by qrvNew and can be handed out again, so it must never reach
    // qrvDelete.
    if (error == nullptr || error == outOfMemoryRecord()) return;
    qrvDelete(error);
}

void qrvLogAndFreeError(CError* error)
{
    qrvLogError(error);
    qrvFreeError(error);
}

} // namespace qrv
