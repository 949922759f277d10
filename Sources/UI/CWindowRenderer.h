#pragma once
// The window renderer ("ui:window-renderer"): binds a root view's tree to one native window or
// hosted view, owns the window's timers, routes its input and draws its dirty sectors.
#include <cstdint>
#include <map>
#include <memory>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CLinearBitmap.h"
#include "Platform/PlatLocks.h"
#include "Platform/PlatWindow.h"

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
class CWindowRenderer;
class CWindowSharedData;
struct SSector;

/// Passes a native window's events to its renderer as named events; errors go to the log.
class CWindowRendererListener final : public plat::WindowListener
{
public:
    explicit CWindowRendererListener(CWindowRenderer* renderer) noexcept : m_renderer(renderer) {}
    void onWindowEvent(const plat::WindowEvent& event) override;

private:
    CWindowRenderer* m_renderer;
};

/// What a paint keeps per sector beside the sector map's own record (whose draw list names the
/// static views that the sector's snapshot holds): the views drawn this frame with the clip and
/// opaque rectangle of each (sector pixels).
struct SSectorPaintState
{
    CArray<CView*> views;
    CArray<SRect> clips;
    CArray<SRect> opaques;
};

/// Integer rectangle a minus b, appended to out as up to four strips (left, right, top, bottom).
void qrvRectSubtract(const SRect& a, const SRect& b, CArray<SRect>& out);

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
    /// A key the host forwarded, with the editor's key code: the key road of "key-press" (or
    /// "key-release"). True when a focused view received it; errors are logged.
    bool onHostKey(int32_t keycode, bool ctrl, bool shift, bool alt, bool press);

    /// Refreshes actual-x, actual-y from the window; unless onlyFields, also publishes them.
    CError* updateActualPosition(bool onlyFields);
    /// Recomputes the pixel and window scale of the window's areas.
    CError* updateScale(bool initial);

    // Frame and redraw (render timer).
    /// Ends the render timer's rest at once: something was queued or resized, or an animation
    /// began to listen to "render".
    void wakeRender();
    /// wakeRender of the window renderer at a path (from an object of its tree); none, nothing.
    static void wakeRenderAt(CObject* from, const CString& windowPath);
    bool isRenderResting() const noexcept { return m_renderResting; }
    CError* applyRedrawRequests();
    void requestRedrawRect(const SRect& rect, double factorX, double factorY);
    void applyNativeFrame();
    /// The map's dirty rectangle grown to whole points and clipped to the map (window pixels).
    static SRect getDirtyPixelRect(const CSectorMap& map);

    // Native window and placement.
    CError* createContent();
    CError* createWindow();
    CError* applyWindowBounds();
    void constrainWindow();
    /// Where a window at b goes when too much of it lies off the screen it is on; false when it stays.
    static bool pulledOnScreen(const plat::Rect& b, double& x, double& y);
    CError* restoreWindowPosition();
    void storeWindowPosition();
    /// The screen containing the point: its visible frame (full: its whole area); false when none.
    bool getMonitorRect(double x, double y, plat::Rect& out, bool full);
    /// Releases the native window; with unhook the renderer also stops listening to its timers.
    void destroyNativeWindow(bool unhook);
    /// Runs a native window's event by name; errors are logged.
    void handleWindowEvent(const plat::WindowEvent& event);

    // Painting.
    void prepareSectorDrawList(SSector& sector);
    bool renderNextSector();
    void renderSector(SSector& sector);
    /// Render threads besides the main one for a processor count: min(ceil(P x 0.37), 9) - 1.
    static int32_t workerLimit(int32_t processors);
    /// Threads a paint of that much work takes: min(limit, round((items x 400 + pixels) / 600000)).
    static int32_t workerCount(int32_t limit, uint32_t drawItems, uint64_t pixelWork);
    /// Processor count used by paints; 0 restores the machine's. Returns the previous override.
    static int32_t setProcessorCountOverride(int32_t processors);
    /// Workers the last paint with a render list used.
    int32_t lastPaintWorkers() const noexcept { return m_lastPaintWorkers; }
    const SSectorPaintState* paintState(const SSector* sector) const;

    // Input.
    /// Tells text views (whose right press keeps the key focus where it is); set by the text views.
    using TextViewTest = bool (*)(CView* view);
    static TextViewTest setTextViewTest(TextViewTest test);
    /// Runs the key on the view holding the key focus; `delivered` tells whether one received it.
    CError* dispatchKey(CAttrMap& arguments, bool press, bool* delivered = nullptr);
    /// Key code after the editing-shortcut translation; 0 delivers nothing.
    static int32_t translateKey(int32_t code, bool ctrl, bool shift);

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
    plat::PlatWindow* nativeWindow() const noexcept { return m_window.get(); }
    CWindowSharedData* sharedData();
    const int32_t* frameRecord() const noexcept { return m_frame; }
    double actualX() const noexcept { return m_actualX; }
    double actualY() const noexcept { return m_actualY; }
    double positionX() const noexcept { return m_x; }
    double positionY() const noexcept { return m_y; }
    bool isResizePending() const noexcept { return m_resizePending; }
    double focusLostTime() const noexcept { return m_focusLostTime; }
    /// Set by text views when they lose the key focus with their window.
    void setFocusLostTime(double seconds) noexcept { m_focusLostTime = seconds; }
    /// True while the window that holds the key focus ignores losing it.
    bool isKeyFocusGuarded(CWindowSharedData& shared);

    /// Creator row "ui:window-renderer".
    static CObject* create();
    static void setupClass(CClassRecord* record);

    /// Whether a window serial is registered and alive (the process-wide window registry).
    static bool isSerialAlive(uint32_t serial);
    /// The number of registered serials.
    static int32_t registeredWindowCount();

private:
    CError* wrap(CError* error, int32_t line);
    void leaveRegistry();
    void fitPopupVertically();
    CError* setPositionAttrs(double x, double y, bool runY);
    CWindowRenderer* parentWindow();
    CError* createNativeView();
    void listenTimers(bool listen);
    /// After a render tick: with nothing queued, dirty, resizing or animated, the render timer
    /// rests until the earliest interval timer that listens to "render" is due.
    void restRenderIfIdle();
    void setRenderResting(bool resting);
    void getScale(double& pixel, double& pixelInv, double& window) const;
    double rootWidth() const;
    double rootHeight() const;
    bool isBlocked();
    /// View-local device pixels of the HID position for a view of any window.
    void viewLocalPoint(CView* view, double& x, double& y);

    // The listener outlives the native window that calls it.
    CWindowRendererListener m_listener{this};
    std::unique_ptr<plat::PlatWindow> m_window;
    plat::PlatWindow* m_contentView = nullptr;
    CObject* m_popupPositionTimer = nullptr;
    // Paint state: the render list is the only structure the render threads share.
    CArray<SSector*> m_renderList;
    plat::CUnfairLock m_sectorLock;
    uint32_t m_drawItems = 0;
    uint64_t m_pixelWork = 0;
    int32_t m_lastPaintWorkers = 0;
    std::map<const SSector*, SSectorPaintState> m_paintStates;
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
    bool m_renderResting = false;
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
