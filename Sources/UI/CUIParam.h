#pragma once
// The editor-side handle through which a control reads and changes one value source: an element of a
// parameter bridge, a shared attribute, or a plain attribute with its own range.
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CClassRecord;
class CParamBridge;
class CParamGroupSelector;
class CSharedAttribute;
struct SEventListener;

/// Tag "ui:ui-param". A child of a CUIParamUpdateHandler owner. Element indices given to it are
/// relative to "element"; a group below 0 means the handle's own group. Change groups nest: only the
/// outermost opening decides the undo settings, and nothing reaches the bridge until a value is set.
///
/// Threads: main thread only; no locks.
class CUIParam : public CObject
{
public:
    CUIParam() = default;
    ~CUIParam() override = default;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    virtual CError* attrBridge(CAttrValue& value);
    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrSharedAttributeValue(CAttrValue& value);
    virtual CError* onGroupChange(CAttrMap& arguments);
    virtual CError* onParamChange(CAttrMap& arguments);

    // Reading.
    bool checkActive();
    int32_t getElementCount(int32_t group);
    int32_t getElementSize();
    SUIParamValues getNormValues(int32_t elementIndex, int32_t group);
    SUIParamValues getValues(int32_t elementIndex, int32_t group);
    void getValueText(int32_t elementIndex, CString& text, int32_t textForm, int32_t group,
                      int32_t valueIndex);
    double getMinValue(int32_t valueIndex);
    double getMaxValue(int32_t valueIndex);
    double getDefaultValue(int32_t elementIndex, int32_t valueIndex);
    double getNormDefaultValue(int32_t elementIndex, int32_t valueIndex);
    CString getDefaultValueText(int32_t elementIndex, int32_t valueIndex, int32_t textForm);
    double toDisplayValue(int32_t valueIndex, double normValue);
    double fromDisplayValue(int32_t valueIndex, double displayValue);
    /// The raw item of a value in the handle's own group; null when there is none.
    const CArray<uint8_t>* getDataItem(int32_t elementIndex, int32_t valueIndex);

    // Changing.
    void openChangeGroup(uint8_t undoKind, int32_t pendingElement, const std::vector<int32_t>* groups,
                         bool noUndo);
    void endChange(bool leaveUndoOpen);
    void setNormValues(int32_t elementIndex, int32_t group, const SUIParamValues& values);
    void setValues(int32_t elementIndex, int32_t group, const SUIParamValues& values);
    void setNormValuesMulti(int32_t elementIndex, int32_t count, const SUIParamValues* values,
                            bool isReplacing, int32_t group);
    void setValueFromText(int32_t elementIndex, const CString& text, int32_t valueIndex);
    void setRawData(int32_t elementIndex, int32_t valueIndex, const CArray<uint8_t>& data);
    void resetToDefault(int32_t elementIndex, bool doCreateUndo, bool useFirstElement, int32_t group,
                        int32_t undoId);
    void copyFromGroup(int32_t sourceGroup);
    void copyToGroup(int32_t targetGroup);
    CError* setAttrFromNorm(double value);
    CError* setAttrText(const CString& text, bool immediate);

    CParamBridge* bridge() const noexcept { return m_bridge; }
    int32_t element() const noexcept { return m_element; }
    int32_t group() const noexcept { return m_group; }
    CParamGroupSelector* groupSelector() const noexcept { return m_groupSelector; }
    bool isActive() const noexcept { return m_isActive; }
    bool isChangeOpen() const noexcept { return m_isChangeOpen; }
    bool isSimpleAttr() const noexcept { return m_isSimpleAttr; }
    bool hasPendingChange() const noexcept { return m_hasPendingChange; }
    uint32_t changeDepth() const noexcept { return m_changeDepth; }
    const CString& valueText() const noexcept { return m_valueText; }
    CUIParamUpdateHandler* updateHandler() const noexcept { return m_updateHandler; }
    CSharedAttribute* sharedAttribute() const noexcept { return m_sharedAttribute; }

    /// Whether a bridge's change of this group reaches the owner.
    bool concernsGroup(int32_t group) const noexcept;
    /// For a bridge's "param-change" of the group at context (int32_t): false for a handle that
    /// would pass the change over.
    static bool keepParamChange(CObject* listener, const SEventListener& entry, const void* context);

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    bool isAttributeBound() const noexcept { return m_sharedAttribute != nullptr || m_isSimpleAttr; }
    /// Hands a pending change group to the bridge.
    void flushPendingChange();
    void clearPendingChange() noexcept;
    void writeValues(int32_t elementIndex, int32_t group, const SUIParamValues& values, bool isNorm);
    double attributeNumber() const;
    double normalizeSimple(double v) const;
    CError* findBridge();
    void copyBetweenGroups(int32_t sourceGroup, int32_t targetGroup);
    [[gnu::noinline]] void logError(CError* error);

    CParamBridge* m_bridge = nullptr;
    int32_t m_element = 0;
    int32_t m_group = 0;
    CParamGroupSelector* m_groupSelector = nullptr;
    bool m_isActive = false;
    bool m_isChangeOpen = false;
    bool m_isSimpleAttr = false;
    bool m_isUpdateOnAnyGroup = false;
    bool m_hasPendingChange = false;
    uint8_t m_pendingUndoKind = 0;
    bool m_pendingNoUndo = false;
    int32_t m_pendingElement = -1;
    std::vector<int32_t> m_pendingGroups;
    CUIParamUpdateHandler* m_updateHandler = nullptr;
    CSharedAttribute* m_sharedAttribute = nullptr;
    CString m_valueText;
    double m_simpleMin = 0.0;
    double m_simpleMax = 1.0;
    uint32_t m_changeDepth = 0;
    bool m_activityKnown = false;
    bool m_listening = false;
};

} // namespace qrv
