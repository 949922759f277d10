/*
 * Gathers the changes of several handles into one undo entry on the client's side. init opens an
 * empty entry, addParam points a handle's bridge at it, and finish either submits it under a built
 * title or removes it, then detaches the bridges and opens the next one. An undo id of -1 means no
 * entry is open. Handles are kept as plain pointers and are used again when the gesture ends, so
 * they have to live until then.
 */
#include "UI/CUIParamUndoGroup.h"

#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qrv
{

namespace
{

constexpr uint32_t kNone = 0xFFFFFFFF;

} // namespace

CUIParamUndoGroup::~CUIParamUndoGroup()
{
    close();
}

// Clears both the id and the client, so a second call does nothing and the destructor may follow
// an explicit close.
void CUIParamUndoGroup::close()
{
    if (m_client != nullptr && m_undoId != -1) m_client->removeUndoData(uint32_t(m_undoId));
    m_undoId = -1;
    m_client = nullptr;
}

void CUIParamUndoGroup::init(CParamInterfaceClient* client)
{
    m_client = client;
    if (m_client == nullptr) return;
    m_undoId = int32_t(m_client->createUndoData(CString(), false, kNone));
}

// Comes before addParam in a gesture: a bridge receives the id that is current when its handle is
// added, and adding the same handle again does not refresh it.
void CUIParamUndoGroup::begin(uint8_t undoKind)
{
    if (m_client == nullptr) return;
    m_undoId = int32_t(m_client->createUndoData(CString(), undoKind == 1, kNone));
}

void CUIParamUndoGroup::addParam(CUIParam* uiParam)
{
    if (m_client == nullptr || uiParam == nullptr) return;
    CParamBridge* bridge = uiParam->bridge();
    if (bridge == nullptr || bridge->info() == nullptr) return;
    if (std::find(m_params.begin(), m_params.end(), uiParam) != m_params.end()) return;
    m_params.push_back(uiParam);
    // One parameter that exists per group is enough to turn on the group names for the whole
    // title.
    if (!bridge->info()->isSingleGroup) m_noGroupSuffix = false;
    bridge->setUndoId(m_undoId);
}

void CUIParamUndoGroup::releaseBridges()
{
    // The bridge is asked for again instead of being remembered, since a handle may have none by
    // now.
    for (CUIParam* uiParam : m_params)
        if (CParamBridge* bridge = uiParam->bridge()) bridge->setUndoId(-1);
    m_params.clear();
    m_noGroupSuffix = true;
}

void CUIParamUndoGroup::clearParams()
{
    releaseBridges();
}

void CUIParamUndoGroup::collectChangedNames()
{
    m_changedNames.clear();
    auto* audioClient = dynamic_cast<CAudioInterfaceClient*>(m_client);
    const auto groupName = [audioClient](int32_t group) {
        // Without an audio client the group is named by its number counted from one, so group 0
        // becomes "1".
        return audioClient != nullptr ? audioClient->getGroupName(uint32_t(group))
                                      : qrvStringFromInt(group + 1);
    };
    const auto addName = [this](const CString& key, const CString& name)
    {
        std::vector<CString>& names = m_changedNames[key];
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (CUIParam* uiParam : m_params)
    {
        CParamBridge* bridge = uiParam->bridge();
        if (bridge == nullptr || !bridge->isChanged() || bridge->info() == nullptr) continue;
        const CString& name = bridge->info()->visualName;
        // A gesture that moved the same parameter in other channel groups too (a multi-change
        // display) names every group it wrote; a reset of all groups counts as the handle's own.
        bool named = false;
        if (!bridge->info()->isSingleGroup)
            for (const int32_t g : bridge->changedGroups())
                if (g >= 0)
                {
                    addName(groupName(g), name);
                    named = true;
                }
        if (!named) addName(groupName(uiParam->group()), name);
    }
}

CString CUIParamUndoGroup::buildTitle(const CString& title) const
{
    CString out = title;
    if (!m_changedNames.empty())
    {
        const std::vector<CString>& first = m_changedNames.begin()->second;
        // A single name in the first group of the map replaces even a given title; with several
        // names the given title stays. With group suffixes on, "Gain" alone in group "Left" gives
        // "Gain change (Left)", while "Gain" and "Pan" under the title "Edit" give "Edit (Left)".
        if (!first.empty() && (title.isEmpty() || first.size() == 1))
            out = qrvStringConcatC(first.front(), " change");
    }
    if (!m_noGroupSuffix)
        for (const auto& node : m_changedNames)
        {
            qrvStringAppendC(out, " (");
            qrvStringAppend(out, node.first);
            qrvStringAppendC(out, ")");
        }
    return out;
}

void CUIParamUndoGroup::finish(const CString& title)
{
    m_changedNames.clear();
    if (m_client == nullptr) return;
    if (m_undoId != -1)
    {
        collectChangedNames();
        // A gesture that changed nothing leaves no history entry.
        if (m_changedNames.empty())
            m_client->removeUndoData(uint32_t(m_undoId));
        else
            m_client->submitUndoData(uint32_t(m_undoId), buildTitle(title));
        m_undoId = -1;
    }
    // Has to follow the title: this empties the handle list that collectChangedNames walks and
    // resets the suffix flag that buildTitle reads.
    releaseBridges();
    m_undoId = int32_t(m_client->createUndoData(CString(), false, kNone));
}

void CUIParamUndoGroup::restart()
{
    // Closes the running gesture first, then swaps the fresh entry finish has opened for one
    // created with the flag set to true.
    finish(CString());
    if (m_client == nullptr) return;
    if (m_undoId != -1) m_client->removeUndoData(uint32_t(m_undoId));
    m_undoId = int32_t(m_client->createUndoData(CString(), true, kNone));
}

// Drops the gesture: the entry is removed even if parameters changed, and no title is built.
void CUIParamUndoGroup::reset()
{
    if (m_client == nullptr) return;
    if (m_undoId != -1) m_client->removeUndoData(uint32_t(m_undoId));
    m_undoId = -1;
    clearParams();
    m_undoId = int32_t(m_client->createUndoData(CString(), false, kNone));
}

} // namespace qrv
