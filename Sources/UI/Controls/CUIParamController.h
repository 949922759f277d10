#pragma once
// The engine between a control and its UI parameter: drags, wheel steps, resets and scale requests
// become normalized values, one change group and one undo entry per gesture.
#include <cstdint>
#include <map>
#include <vector>

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CView.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CGlobalSettings;
class CUIParam;

/// Tag "ui:ui-param-controller". Draws nothing and handles no pointer event itself: its control calls
/// beginDrag/dragTo/endDrag, applyWheel and resetToDefault, or runs the events "start-shift",
/// "advance-shift", "finish-shift", "start-scale", "advance-scale", "finish-scale", "scale".
/// With "update-fps" >= 1 a child timer batches the values of a gesture: one send per element per tick.
/// While the multi-group flag is set (by a shown multi-change display) every change also goes to the
/// groups that the "active-audio-groups" list names.
///
/// Threads: main thread only; no locks.
class CUIParamController : public CView
{
public:
    /// Cap on the element range taken from a count parameter (host or preset state).
    static constexpr int32_t kMaxElementCount = 4096;

    CUIParamController();
    ~CUIParamController() override;

    CError* init() override;
    void release() override;

    virtual CError* attrUpdateFps(CAttrValue& value);
    virtual CError* onAdvanceScale(CAttrMap& arguments);
    virtual CError* onAdvanceShift(CAttrMap& arguments);
    virtual CError* onFinishScale();
    virtual CError* onFinishShift();
    virtual CError* onScale(CAttrMap& arguments);
    virtual CError* onStartScale(CAttrMap& arguments);
    virtual CError* onStartShift(CAttrMap& arguments);
    virtual CError* onUpdateTimer();

    void beginDrag(int32_t mode, int32_t firstElement, int32_t elementCount, CUIParamController* master,
                   bool axisGiven, bool vertical);
    void dragTo(bool fine, bool invert, bool limitAtRange);
    void setAbsoluteValue(double normValue);
    void endDrag();
    void applyWheel(int32_t firstElement, int32_t elementCount, bool fine, double delta);
    void resetToDefault(int32_t firstElement, int32_t elementCount);
    void scaleValues(int32_t firstElement, int32_t elementCount, double factor);
    void addToChange(CUIParam* uiParam);
    CError* setUpdateFps(int32_t fps);

    int32_t getElementCountToUse();
    double getElementValue(int32_t element);
    double getElementPlainValue(int32_t element);

    /// Set by the multi-change display while it is shown.
    void setMultiGroup(bool on) noexcept { m_isMultiGroup = on; }
    bool isMultiGroup() const noexcept { return m_isMultiGroup; }
    bool isGestureActive() const noexcept { return m_dragInfo.isActive != 0; }
    bool isChangeOpen() const noexcept { return m_isChangeOpen; }
    CDragInfo& dragInfo() noexcept { return m_dragInfo; }
    CObject* updateTimer() const noexcept { return m_updateTimer; }
    CUIParam* uiParam() const noexcept { return m_uiParam; }
    double sensitivity() const noexcept { return m_sensitivity; }
    const std::vector<int32_t>& activeGroups() const noexcept { return m_activeGroups; }
    const std::map<uint32_t, double>& pendingQueue() const noexcept { return m_pending; }
    const CUIParamUndoGroup& undoGroup() const noexcept { return m_undoGroup; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    void resolveTargets();
    void bindUndoGroup();
    void openChange();
    void setElementValue(int32_t element, double normValue);
    void getActiveGroups();
    double getScalePivot();
    int32_t valueIndex() const noexcept { return m_isSecondValue ? 1 : 0; }
    bool isDiscreteParam();
    bool isUnchanged(int32_t element, double normValue);
    void elementRange(int32_t first, int32_t count, int32_t& outFirst, int32_t& outCount);

    double m_scalePivot = 0.0;
    int32_t m_mode = 0;
    std::map<uint32_t, double> m_pending;
    CDragInfo m_dragInfo;
    std::vector<double> m_startValues;
    int32_t m_elementCount = 0;
    int32_t m_firstElement = 0;
    CTarget<CUIParamController*> m_forcedMaster;
    CTarget<CGlobalSettings*> m_globalSettings;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    bool m_isAxisZero = false;
    bool m_isChangeOpen = false;
    bool m_isRelative = false;
    bool m_isMultiGroup = false;
    bool m_isParamMinMaxEnabled = false;
    bool m_isSecondValue = false;
    bool m_useFirstElementReset = false;
    bool m_isVertical = false;
    CUIParamController* m_master = nullptr;
    std::vector<int32_t> m_activeGroups;
    CUIParamUndoGroup m_undoGroup;
    CObject* m_scaleReadout = nullptr;
    double m_sensitivity = 1.0;
    CUIParam* m_uiParam = nullptr;
    CUIParam* m_countParam = nullptr;
    CObject* m_updateTimer = nullptr;
};

} // namespace qrv
