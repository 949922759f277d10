#pragma once
// The lock record, change context and change event that travel with every parameter change.
#include <cstdint>

#include "Core/CChangeNotify.h"

namespace qrv
{

class CAudioParam;
class CAudioParamUndoData;
struct CAudioParamValueSpan;
struct SParamPendingList;

/// Lock record of one parameter operation, on the operation's stack. holder is null when this record
/// took the parameter's lock, else the outermost record of the nesting, which holds it.
struct SParamLock
{
    CAudioParam* param = nullptr;
    SParamLock* holder = nullptr;
};

/// What a change carries besides its values: undo data to record into, a batch collecting the
/// audio-side changes in place of the collector, and whether the audio side is written at once
/// (only while processing is not running).
struct SParamChangeContext
{
    CAudioParamUndoData* undoData = nullptr;
    SParamPendingList* batch = nullptr;
    uint8_t applyNow = 0;
};

/// The notification a change sends to the listeners of its parameter; the parameter's address is
/// the listener identity (the record's id).
struct SParamChangeEvent : SUpdateRecord
{
    CAudioParam* param = nullptr;
    const CAudioParamValueSpan* span = nullptr;
    SParamLock* lock = nullptr;
    SParamChangeContext* context = nullptr;
};

/// Fills the record; takes the parameter's lock (raising the owner's lock depth first) unless an
/// enclosing record that holds it is given.
void qrvParamLock(SParamLock& lock, CAudioParam* param, SParamLock* enclosing);
/// Releases what the record took, then lets the owner flush its queued notifications.
void qrvParamUnlock(SParamLock& lock);
/// As qrvParamLock without an enclosing record, when the parameter's lock is free (or already the
/// calling thread's); false, with nothing held, otherwise.
bool qrvParamTryLock(SParamLock& lock, CAudioParam* param);

} // namespace qrv
