#pragma once
// The audio library's creator table: the tags of parameter, converter, filter and graph classes.
#include "Core/CClassRecord.h"

namespace qrv
{

/// The rows of the audio library's tags, ended by the null row. Constant data, registered by the
/// module's start-up through its list of tables (qrvCreatorTables) or by a test that needs the tags.
extern const qrvCreatorEntry qrvAudioCreatorTable[];

} // namespace qrv
