#pragma once
// The creator table of the audio library: one row per creator tag of its object-tree classes.
#include "Core/CClassRecord.h"

namespace qrv
{

/// Ends with a row whose create function is null. The product's main unit lists it among its creator
/// tables; tests register it with qrvRegisterCreatorTable.
extern const qrvCreatorEntry qrvAudioCreatorTable[];

} // namespace qrv
