#pragma once
// The window renderer ("ui:window-renderer"): binds a root view's tree to one native window or
// hosted view, owns the window's timers, routes its input and draws its dirty sectors.
#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace qrv
{

class CClassRecord;
class CError;
class CGlobalSettings;
class CIntervalTimer;
class CObjectEventBridge;
class CSectorMap;
class CUpdateTimer;
class CView;
class CWindowNative;
class CWindowSharedData;

/// One window of the editor: the child "window-renderer" of the window's root view. It names
/// itself in the root view's "window" attribute, registers with the window shared data, keeps the
/// window's frame and scale, and handles the window's 33 events (input, paint, timers, popups,
/// closing). The native window or hosted view is made on "content-ready".
///
/// Main thread only (init refuses another thread); during a paint the render workers only read
/// views. The process-wide window registry has a lock of its own.
class CWindowRenderer : public CObject
{
public:
    CWindowRenderer();
    ~CWindowRenderer() override;

    CError* init() override;
    CError* createChildren() override;
    CError* initChilds() override;
    /// Stores the position, leaves the registry and the shared data, releases the native window.
    void detachFromParent() override;

    // Attribute handlers.
    CError* attrIsRetinaMode(CAttrValue& value);
    CError* attrPosition(CAttrValue& value);

    // Event handlers, in the order of their names.
    CError* onActivateWindow();
    CError* onAutoClickTimer();
    CError* onChangeKeyFocus(CAttrMap& arguments);
    CError* onCloseApp();
    CError* onCloseWindow();
    CError* onConstrainWindow();
    CError* onContentReady();
    CError* onDeactivateTimer();
    CError* onDeactivateWindow();
    CError* onDropFiles(CAttrMap& arguments);
    CError* onFocusLost();
    CError* onKeyPress(CAttrMap& arguments);
    CError* onKeyRelease(CAttrMap& arguments);
    CError* onMinimizeWindow();
    CError* onMouseButton(CAttrMap& arguments);
    CError* onMouseExit();
    CError* onMouseMove(CAttrMap& arguments);
    CError* onMouseWheel(CAttrMap& arguments);
    CError* onMouseXbutton(CAttrMap& arguments);
    CError* onMoveMouseCursor(CAttrMap& arguments);
    CError* onPaint(CAttrMap& arguments);
    CError* onPerformCloseWindow();
    CError* onPopupChanged(CAttrMap& arguments);
    CError* onPopupClose();
    CError* onPopupPositionTimer();
    CError* onRenderTimer();
    CError* onResetAutoClick();
    CError* onUpdateActualPosTimer();
    CError* onUpdatePixelSize();
    CError* onUpdateWindowBounds(CAttrMap& arguments);
    CError* onUpdateWindowOrigin();
    CError* onUpdateWindowScale(CAttrMap& arguments);
    CError* onWrapAroundMouseCursor();

    // Queries of views and the shared data.
    /// The outermost window: from this one through each root view's owner view in another window.
    CWindowRenderer* getTopWindow();
    /// Scale of pointer movement for drags; 1.0 here.
    double getPointerScale() const noexcept { return 1.0; }
    /// The on-screen position in points, refreshed first; a failed refresh is logged.
    void getActualPosition(double& x, double& y);
    /// The window's rectangle on screen in points (x, y, width, height).
    void getWindowRect(double rect[4]);
    /// The host's mouse wheel: runs "mouse-wheel" with delta -1 (down) or +1. Always true.
    bool onHostWheel(bool down);

    /// Refreshes actual-x, actual-y from the window; unless onlyFields, also publishes them.
    CError* updateActualPosition(bool onlyFields);
    /// Recomputes the pixel and window scale of the window's areas.
    CError* updateScale(bool initial);

    // Accessors.
    CView* rootView() const noexcept { return m_rootView; }
    CSectorMap* sectorMap() const noexcept { return m_sectorMap; }
    uint32_t windowSerial() const noexcept { return m_windowSerial; }
    uint32_t paintCount() const noexcept { return m_paintCount; }
    bool isMainWindow() const noexcept { return m_mainWindow; }
    bool isPopup() const noexcept { return m_popup; }
    bool isHelper() const noexcept { return m_helper; }
    bool isLocalPopup() const noexcept { return m_localPopup; }
    bool isPlugin() const noexcept { return m_plugin; }
    bool isCreated() const noexcept { return m_created; }
    bool isHosted() const noexcept { return m_hosted; }
    bool isMouseInside() const noexcept { return m_mouseInside; }
    bool hasMouseMoved() const noexcept { return m_mouseMoved; }
    bool isCloseRequested() const noexcept { return m_closeRequested; }
    const CString& uniqueName() const noexcept { return m_uniqueName; }
    CUpdateTimer* renderTimer() const noexcept { return m_renderTimer; }
    CUpdateTimer* autoClickTimer() const noexcept { return m_autoClickTimer; }
    CUpdateTimer* deactivateTimer() const noexcept { return m_deactivateTimer; }
    CIntervalTimer* actualPosTimer() const noexcept { return m_actualPosTimer; }
    CObjectEventBridge* eventBridge() const noexcept { return m_eventBridge; }
    CWindowNative* nativeWindow() const noexcept { return m_nativeWindow; }
    double focusLostTime() const noexcept { return m_focusLostTime; }
    /// Set by text views when they lose the key focus with their window.
    void setFocusLostTime(double seconds) noexcept { m_focusLostTime = seconds; }

    /// Creator row "ui:window-renderer".
    static CObject* create();
    static void setupClass(CClassRecord* record);

    /// Whether a window serial is registered and alive (the process-wide window registry).
    static bool isSerialAlive(uint32_t serial);
    /// The number of registered serials.
    static int32_t registeredWindowCount();

private:
    CWindowNative* m_nativeWindow = nullptr;
    CWindowNative* m_contentView = nullptr;
    double m_popupPosition[2] = {0.0, 0.0};
    void* m_parentNativeView = nullptr;
    double m_autoClickTime = 0.0;
    CUpdateTimer* m_autoClickTimer = nullptr;
    CObjectEventBridge* m_eventBridge = nullptr;
    int32_t m_frame[4] = {0, 0, 0, 0};
    CUpdateTimer* m_deactivateTimer = nullptr;
    bool m_layerSetupPending = true;
    bool m_resizePending = false;
    CTarget<CGlobalSettings*> m_globalSettings;
    bool m_mouseMoved = false;
    bool m_helper = false;
    bool m_hosted = false;
    bool m_localPopup = false;
    bool m_mainWindow = false;
    bool m_mouseInside = false;
    bool m_plugin = false;
    bool m_popup = false;
    bool m_closeRequested = false;
    bool m_created = false;
    bool m_positionStored = false;
    bool m_storedGlobally = false;
    uint32_t m_paintCount = 0;
    CUpdateTimer* m_renderTimer = nullptr;
    CView* m_rootView = nullptr;
    CSectorMap* m_sectorMap = nullptr;
    uint32_t m_windowSerial = 0;
    CString m_uniqueName;
    CIntervalTimer* m_actualPosTimer = nullptr;
    double m_actualX = 0.0;
    double m_actualY = 0.0;
    double m_windowX = 0.0;
    double m_windowY = 0.0;
    double m_x = 0.0;
    double m_y = 0.0;
    CTarget<CWindowSharedData*> m_sharedData;
    // Time (frame clock) at which a text view of this window last lost the key focus.
    double m_focusLostTime = 0.0;
};

} // namespace qrv
