#pragma once
// The editor's mirror of one audio parameter: its description and values per channel group, the
// conversions between value scales, and the sends of the editor's edits with their undo entries.
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CAudioInterfaceClient;
class CAudioParamInfo;
class CClassRecord;

/// Tag "ui:param-bridge". Attributes "interface-client" (required) and "param" (the parameter to
/// follow). Answers "reset"; posts "param-change" ("group", "element-offset", "element-count",
/// "is-replacing") after every storage change, its own sends included, before the audio side answers.
/// Without a description it is waiting: reads give defaults, writes and resets do nothing.
///
/// Threads: main thread only (the client delivers the audio side's updates there); no locks.
class CParamBridge : public CObject, public CParamInterfaceParamListener
{
public:
    CParamBridge() = default;
    ~CParamBridge() override;

    CError* init() override;
    /// Unlistens and drops an unsubmitted entry, then releases the object.
    void release() override;

    virtual CError* attrParam(CAttrValue& value);
    virtual CError* onReset(CAttrMap& arguments);
    CError* onParamInfo(CMemoryReader& reader) override;
    void onParamUpdate(const CAudioParamValueSpan& span) override;

    /// The values of a "param-change" in plain form.
    struct SChange
    {
        int32_t group = 0;
        int32_t offset = 0;
        int32_t count = 0;
        int32_t isReplacing = 0;
    };
    /// What the map says when `arguments` is the untouched map a bridge of this thread is posting
    /// "param-change" with, so that each handle need not search it; null for any other map.
    static const SChange* postedChange(const CAttrMap& arguments) noexcept;

    // Reading, with the group index rule and the element lookup rule.
    int32_t getElementCount(int32_t group) const;
    int32_t getValues(int32_t group, int32_t element, SUIParamValues& values) const;
    int32_t getNormValues(int32_t group, int32_t element, SUIParamValues& values) const;
    void getValueText(int32_t group, int32_t element, int32_t valueIndex, CString& text,
                      int32_t textForm) const;
    /// The raw item of a value; an empty block when there is none.
    const CArray<uint8_t>& getDataItem(int32_t group, int32_t element, int32_t valueIndex) const;
    double getDefaultValue(int32_t element, int32_t valueIndex) const;
    double getNormDefaultValue(int32_t element, int32_t valueIndex) const;
    double toPlain(int32_t valueIndex, double norm) const;
    double toNormalized(int32_t valueIndex, double plain) const;
    double toDisplayValue(int32_t valueIndex, double norm) const;
    double fromDisplayValue(int32_t valueIndex, double display) const;
    CString formatNormValue(int32_t valueIndex, int32_t textForm, double norm) const;
    CString formatValue(int32_t valueIndex, int32_t textForm, double plain) const;

    // Changing.
    void beginChange(int32_t group, uint8_t undoKind, int32_t element, const std::vector<int32_t>* groups,
                     bool noUndo);
    void endChange();
    void setUndoId(int32_t id);
    /// The general send: count × element size plain values.
    void setValues(int32_t group, int32_t firstElement, int32_t count, const double* values, bool isReplacing,
                   bool echo);
    void setValues(int32_t group, int32_t element, const SUIParamValues& values);
    void setNormValues(int32_t group, int32_t element, const SUIParamValues& values);
    void setNormValuesMulti(int32_t group, int32_t firstElement, int32_t count, const SUIParamValues* values,
                            bool isReplacing);
    void setValueFromText(int32_t group, int32_t element, int32_t valueIndex, const CString& text);
    void setRawData(int32_t group, int32_t element, int32_t valueIndex, const CArray<uint8_t>& data);
    void resetValues(int32_t group, int32_t element, int32_t undoId, bool doCreateUndo, bool useFirstElement);
    void changeGroupValues(int32_t sourceGroup, int32_t targetGroup, int32_t undoId);

    const CAudioParamInfo* info() const noexcept { return m_info; }
    const CAudioParamStorage& storage() const noexcept { return m_storage; }
    int32_t listenerId() const noexcept { return m_listenerId; }
    int32_t undoId() const noexcept { return m_undoId; }
    bool isChanged() const noexcept { return m_isChanged; }
    /// The channel groups written since the change flag was last cleared, in first-written order;
    /// -1 stands for a reset of every group.
    const std::vector<int32_t>& changedGroups() const noexcept { return m_changedGroups; }
    bool isSingleGroup() const noexcept;
    /// The linked client, or null (the link logs a missing one).
    CAudioInterfaceClient* client();

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    int32_t groupIndex(int32_t group) const noexcept;
    /// The values of an element by the element lookup rule; element size entries.
    const double* elementValues(int32_t group, int32_t element) const noexcept;
    const double* defaultRow(int32_t element) const noexcept;
    void sendOneElement(int32_t group, int32_t element, const double* values);
    void dropDescription();
    void pollClient();
    void markChanged(int32_t group);
    void clearChanged() noexcept;

    int32_t m_listenerId = -1;
    bool m_isChanged = false;
    std::vector<int32_t> m_changedGroups;
    CAudioParamInfo* m_info = nullptr;
    CAudioParamStorage m_storage;
    int32_t m_undoId = -1;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    // Each storage change posts "param-change": the entry of this sender is held between them.
    SEventSenderKeep m_senderKeep;
};

} // namespace qrv
