#pragma once
// The UI library's creator table.
#include "Core/CClassRecord.h"

namespace qrv
{

/// The rows of the UI library's tags ("font", "imageset"), ended by the null row. Constant data,
/// registered by the module's start-up through its list of tables (qrvCreatorTables) or by a test
/// that needs the tags.
extern const qrvCreatorEntry qrvUICreatorTable[];

} // namespace qrv
