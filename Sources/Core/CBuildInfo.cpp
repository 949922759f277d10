/*
 * Splits a constant text of key=value parts into one process-wide map. qrvBuildInfoInit fills the
 * map and qrvBuildInfoDone releases it, so look-ups belong between the two calls.
 */
#include "Core/CBuildInfo.h"

#include "Core/CArray.h"
#include "Core/CStaticGlobal.h"

namespace qrv
{

namespace
{
constinit CStaticGlobal<CBuildInfoMap> g_buildInfo;
}

constinit CBuildInfoMap& qrvBuildInfo = g_buildInfo.get();

// The bundle identifier is the one of the bundle's property list.
const char* const qrvBuildInfoText = "_build-arch-list=x86_64 arm64;"
                                     "_build-plat=gcc-mac64;"
                                     "_bundle-id=com.qorvant.audio-plugins.VST3.Pelorix;"
                                     "_is-release-version=true;"
                                     "_plugin-format=VST3";

void qrvParseBuildInfo(CBuildInfoMap& map, const char* text)
{
    map.clear();
    if (text == nullptr) return;
    CStringList parts;
    qrvStringSplit(CString(text), parts, ';', true, true);
    CStringList pieces;
    for (const CString* part : parts)
    {
        qrvStringSplit(*part, pieces, '=', false, true);
        if (pieces.empty()) continue;
        auto* node = map.findOrInsert(*pieces[0]);
        if (node == nullptr) continue;
        // Assigned even when the key was already there, so "a=1;a=2" ends with 2. A lone "a" gets
        // an empty value, and "a=b=c" keeps only "b".
        node->value = pieces.count() > 1 ? *pieces[1] : CString();
    }
}

void qrvBuildInfoInit()
{
    qrvParseBuildInfo(qrvBuildInfo, qrvBuildInfoText);
}

void qrvBuildInfoDone() noexcept
{
    g_buildInfo.release();
}

} // namespace qrv
