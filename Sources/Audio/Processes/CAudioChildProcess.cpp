/*
 * Turns a definition into a child process that is either ready for use or null, and takes such a
 * child down again, while creation errors go line by line to the deferred log.
 */
#include "Audio/Processes/CAudioChildProcess.h"

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"

namespace qrv
{

void qrvAudioPostError(CError* e) noexcept
{
    if (e == nullptr) return;
    CStringList lines;
    qrvStringSplit(qrvErrorText(e), lines, '\n', true, true);
    for (const CString* line : lines)
        qrvDeferredLog().post(qrvStringNarrowCopy(*line).data8());
    qrvFreeError(e);
}

CAudioProcessBase* qrvAudioMakeChild(CAudioProcessDefBase* definition, const CString* name,
                                     SAudioProcessContext* context, uint32_t group, uint32_t element,
                                     SAudioBufferSlot* slotTable, bool noStack, bool noMultiband) noexcept
{
    if (definition == nullptr) return nullptr;
    CAudioProcessBase* process = nullptr;
    CError* e =
        definition->createProcess(&process, name, context, group, element, slotTable, noStack, noMultiband);
    if (e == nullptr) return process;
    qrvAudioPostError(e);
    // createProcess may have stored a process before it reported the error, so the pointer is
    // deleted here; it is still null if nothing was stored, and deleting null does nothing.
    delete process;
    return nullptr;
}

void qrvAudioDestroyChild(CAudioProcessBase* process) noexcept
{
    if (process == nullptr) return;
    process->disconnect();
    delete process;
}

} // namespace qrv
