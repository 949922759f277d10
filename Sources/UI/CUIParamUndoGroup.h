#pragma once
// One undo entry for a gesture over several UI parameters: the bridges of the added handles send into
// the group's entry, and finishing titles it after the parameters and groups that really changed.
#include <cstdint>
#include <map>
#include <vector>

#include "Core/CString.h"

namespace qrv
{

class CParamInterfaceClient;
class CUIParam;

/// Embedded in the objects whose gestures change several handles. Between gestures it holds one open,
/// empty entry on the audio side; its destructor removes that entry, so an owner that goes leaves
/// nothing pending. Without a client it does nothing.
///
/// Threads: main thread only.
class CUIParamUndoGroup
{
public:
    CUIParamUndoGroup() = default;
    ~CUIParamUndoGroup();
    CUIParamUndoGroup(const CUIParamUndoGroup&) = delete;
    CUIParamUndoGroup& operator=(const CUIParamUndoGroup&) = delete;

    void init(CParamInterfaceClient* client);
    void addParam(CUIParam* uiParam);
    void finish(const CString& title);
    void restart();
    void begin(uint8_t undoKind);
    void clearParams();
    void reset();
    /// Removes the open entry and forgets the client (the owner is going).
    void close();

    const std::vector<CUIParam*>& params() const noexcept { return m_params; }
    CParamInterfaceClient* client() const noexcept { return m_client; }
    bool noGroupSuffix() const noexcept { return m_noGroupSuffix; }
    int32_t undoId() const noexcept { return m_undoId; }
    /// The title finish would give for the changes gathered so far (also after finish: its last map).
    CString buildTitle(const CString& title) const;

private:
    void collectChangedNames();
    void releaseBridges();

    std::vector<CUIParam*> m_params;
    CParamInterfaceClient* m_client = nullptr;
    /// Channel-group name -> visual names of the changed parameters, first seen first.
    std::map<CString, std::vector<CString>> m_changedNames;
    bool m_noGroupSuffix = true;
    int32_t m_undoId = -1;
};

} // namespace qrv
