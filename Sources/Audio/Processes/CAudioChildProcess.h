#pragma once
// Creation of the children that structural nodes build on the audio thread.
#include <cstdint>

#include "Core/CString.h"

namespace qrv
{

class CAudioProcessBase;
class CAudioProcessDefBase;
class CError;
struct SAudioBufferSlot;
struct SAudioProcessContext;

/// Posts every line of the error to the deferred log and frees it; null is ignored.
void qrvAudioPostError(CError* e) noexcept;

/// A process made from the definition, or null when its creation or its init failed; the error's
/// lines go to the deferred log (the audio thread never logs itself) and a half-made process is
/// destroyed, so that a failed child is never wired or run.
CAudioProcessBase* qrvAudioMakeChild(CAudioProcessDefBase* definition, const CString* name,
                                     SAudioProcessContext* context, uint32_t group, uint32_t element,
                                     SAudioBufferSlot* slotTable, bool noStack, bool noMultiband) noexcept;

/// Disconnects and destroys a child; null is ignored.
void qrvAudioDestroyChild(CAudioProcessBase* process) noexcept;

} // namespace qrv
