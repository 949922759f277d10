#pragma once
// Core's creator table: the tags of the object model's own classes.
#include "Core/CClassRecord.h"

namespace qrv
{

/// The rows of Core's tags ("core:object", "core:attr-doubler", "core:shared-attribute",
/// "core:timer", "ui:ui-event-bridge"), ended by the null row. Constant data, registered by the
/// module's start-up through its list of tables (qrvCreatorTables) or by a test that needs the tags.
extern const qrvCreatorEntry qrvCoreCreatorTable[];

} // namespace qrv
