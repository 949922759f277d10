#pragma once
// The build information: a constant text of key=value parts, parsed at load into a map.
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

using CBuildInfoMap = CTreeMap<CString, CString>;

/// The parsed build information. Filled at load, read-only afterwards (any thread).
extern CBuildInfoMap& qrvBuildInfo;

/// The module's build-information text.
extern const char* const qrvBuildInfoText;

/// Empties the map and fills it from a build-information text: parts separated by ";" (empty parts
/// dropped), each "key", "key=value" or "key=value=..." (further pieces dropped), nothing trimmed;
/// a later part replaces the value of an earlier one with the same key. A null text leaves the map
/// empty.
void qrvParseBuildInfo(CBuildInfoMap& map, const char* text);

/// Parses qrvBuildInfoText into qrvBuildInfo (load), and releases the map (unload).
void qrvBuildInfoInit();
void qrvBuildInfoDone() noexcept;

} // namespace qrv
