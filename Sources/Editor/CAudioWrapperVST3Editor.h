#pragma once
// The plug-in's VST3 editor view on Linux: a child of the host's X11 window that holds the editor's
// object tree while attached.
#include <cstdint>

#include "Audio/VST/CAudioWrapperVST3EditorBase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace qrv
{

class CAudioWrapperVST3;
class CObject;
class CWindowRenderer;

/// Made by the instance's createView (through the registration point) and owned by the host. On
/// attach it builds the editor tree from "UserInterface.xml" under a fresh root, with the host's
/// window id, the visual scale and the address of its instance-root slot set on that root; the
/// window renderer "ui.main-window.window-renderer" then shows the main window inside the host's
/// window. Before the tree is built the host's run loop (from the host context, else from the
/// frame) becomes the framework's run loop, and an X11 window system is opened on it when none is
/// installed; both go when the last view is removed.
///
/// Threads: every call comes on the host's main thread, the thread of the tree and its timers.
class CAudioWrapperVST3Editor : public CAudioWrapperVST3EditorBase,
                                public Steinberg::IPlugViewContentScaleSupport
{
public:
    static constexpr const char* kPlatformType = "X11EmbedWindowID";
    static constexpr double kMinContentScale = 0.5;
    static constexpr double kMaxContentScale = 4.0;

    explicit CAudioWrapperVST3Editor(CAudioWrapperVST3& controller);
    ~CAudioWrapperVST3Editor() override;

    /// The registration point's factory.
    static CAudioWrapperVST3EditorBase* create(CAudioWrapperVST3& controller);
    /// Registers create with the binding.
    static void registerWithBinding() noexcept;

    // IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API removed() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onWheel(float distance) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canResize() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) SMTG_OVERRIDE;

    // IPlugViewContentScaleSupport
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) SMTG_OVERRIDE;

    void onInstanceGone() override;
    /// Wakes the parameter connector's poll when messages wait for it and lets it rest otherwise,
    /// has the visualisation exchange do the same for the audio side's data, and runs the passes
    /// that sleeping timer groups owe by now.
    void onHostTimer() override;

    OBJ_METHODS(CAudioWrapperVST3Editor, EditorView)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    REFCOUNT_METHODS(EditorView)

    // State for tests and the binding.
    CObject* uiRoot() const noexcept { return m_uiRoot; }
    CWindowRenderer* windowRenderer() const noexcept { return m_renderer; }
    double contentScale() const noexcept { return m_contentScale; }
    double visualScale() const noexcept { return m_visualScale; }
    bool isInstanceGone() const noexcept { return m_instanceRoot == nullptr; }

private:
    CAudioWrapperVST3* wrapper() const noexcept;
    /// Destroys the tree (when there is one) and lets go of the platform.
    void dropTree();
    /// The host context's run loop, else the frame's (a reference is added), or null.
    Steinberg::Linux::IRunLoop* findHostRunLoop();
    /// Runs a host key through the window's key road; true when a focused view took it.
    bool feedKey(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers, bool press);
    /// The view rectangle: the instance's window size at the content scale.
    Steinberg::ViewRect scaledRect() const;

    /// The instance's root object while the instance lives; the editor tree reads it through
    /// "BaseConnectorRootPtr".
    CObject* m_instanceRoot = nullptr;
    CObject* m_uiRoot = nullptr;
    CWindowRenderer* m_renderer = nullptr;
    double m_visualScale = 1.0;
    double m_contentScale = 1.0;
    int32_t m_baseWidth = 0;
    int32_t m_baseHeight = 0;
    bool m_holdsPlatform = false;
    /// The instance services its main-thread queues from the run loop this view found.
    bool m_adoptedLoop = false;
};

} // namespace qrv
