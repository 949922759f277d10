#pragma once
// The product's instance in process, driven through its VST3 interfaces by the small host library,
// with the editor view registered as the plug-in registers it, a headless window system and a log
// that the tests read.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CLog.h"
#include "Editor/CAudioWrapperVST3Editor.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDynamicPalette.h"
#include "Platform/RunLoop.h"
#include "UI/CWindowRenderer.h"
#include "host/HostComponentHandler.h"
#include "host/HostContext.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace edtest
{

/// The rate and block size (10 ms) at which the tests that play audio run the instance.
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

/// Keeps every log line.
class CLogLines : public qrv::CConsole
{
public:
    void clear() override
    {
        std::lock_guard hold(mutex);
        lines.clear();
    }
    void writeLine(const char* text) override
    {
        std::lock_guard hold(mutex);
        lines.emplace_back(text);
    }
    std::vector<std::string> take()
    {
        std::lock_guard hold(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

/// The host's frame around the view: records resize requests and, when it offers one, answers
/// IRunLoop with a loop of its own.
class CTestFrame : public Steinberg::IPlugFrame
{
public:
    explicit CTestFrame(bool offerRunLoop) : m_offerRunLoop(offerRunLoop) {}
    virtual ~CTestFrame() = default;

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override
    {
        if (view == nullptr || rect == nullptr) return Steinberg::kInvalidArgument;
        resizes.push_back(*rect);
        view->onSize(rect);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (m_offerRunLoop && Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid))
            return loop.queryInterface(iid, obj);
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPlugFrame::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid))
        {
            *obj = static_cast<Steinberg::IPlugFrame*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    qrv::host::CHostContext loop{true};
    std::vector<Steinberg::ViewRect> resizes;

private:
    bool m_offerRunLoop;
};

/// One product instance made and initialised as a host does, beside a headless window system.
class EditorHost : public ::testing::Test
{
protected:
    static constexpr Steinberg::uint64 kParentXid = 0x4a00007;

    void SetUp() override { SetUpWith(true); }
    void SetUpWith(bool contextRunLoop)
    {
        ASSERT_EQ(qrv::plat::attachedRunLoop(), nullptr);
        qrv::CAudioWrapperVST3Editor::registerWithBinding();
        system = std::make_unique<qrv::plat::HeadlessWindowSystem>();
        system->setScreens({qrv::plat::Screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}});
        qrv::plat::installWindowSystem(system.get());
        logLines = std::make_unique<CLogLines>();
        qrv::qrvConsole = logLines.get();
        context = std::make_unique<qrv::host::CHostContext>(contextRunLoop);
        Steinberg::FUnknown* unknown = qrv::CAudioWrapperVST3::createInstance(nullptr);
        ASSERT_NE(unknown, nullptr);
        unknown->queryInterface(Steinberg::Vst::IComponent::iid, reinterpret_cast<void**>(&component));
        unknown->queryInterface(Steinberg::Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        unknown->release();
        ASSERT_NE(component, nullptr);
        ASSERT_NE(controller, nullptr);
        ASSERT_EQ(component->initialize(context->unknown()), Steinberg::kResultOk);
        controller->setComponentHandler(&handler);
    }
    void TearDown() override
    {
        releaseView();
        if (component != nullptr)
        {
            if (!terminated) component->terminate();
            controller->release();
            component->release();
        }
        qrv::qrvConsole = nullptr;
        qrv::plat::installWindowSystem(nullptr);
        system.reset();
        EXPECT_EQ(qrv::plat::attachedRunLoop(), nullptr);
    }

    qrv::CAudioWrapperVST3* wrapper() { return dynamic_cast<qrv::CAudioWrapperVST3*>(component); }
    /// A parameter's value as the audio side holds it; -1e300 when there is no such parameter.
    double audioValue(const char* param, uint32_t group, uint32_t element)
    {
        qrv::CAudioParam* p = wrapper()->getCollector()->findParam(qrv::CString(param));
        if (p == nullptr) return -1e300;
        qrv::SParamLock lock;
        qrv::qrvParamLock(lock, p, nullptr);
        const double v = p->getValues().readValue(group, element);
        qrv::qrvParamUnlock(lock);
        return v;
    }
    /// The view of "editor", owned by the test until releaseView.
    Steinberg::IPlugView* makeView()
    {
        view = controller->createView("editor");
        return view;
    }
    qrv::CAudioWrapperVST3Editor* editor() { return dynamic_cast<qrv::CAudioWrapperVST3Editor*>(view); }
    Steinberg::tresult attach(Steinberg::IPlugView* v = nullptr)
    {
        const Steinberg::tresult result = (v != nullptr ? v : view)
                                              ->attached(reinterpret_cast<void*>(uintptr_t(kParentXid)),
                                                         qrv::CAudioWrapperVST3Editor::kPlatformType);
        if (result != Steinberg::kResultOk)
        {
            std::lock_guard hold(logLines->mutex);
            for (const std::string& line : logLines->lines)
                std::printf("log: %s\n", line.c_str());
        }
        return result;
    }
    /// Makes and attaches the view, then stores the description's own tones as the scheme, as a stored
    /// scheme would arrive, so pictures have the description's colours. `scale` gets the view's
    /// content-scale interface; the caller releases it.
    void openWithDescriptionScheme(Steinberg::IPlugViewContentScaleSupport*& scale)
    {
        ASSERT_NE(makeView(), nullptr);
        view->queryInterface(Steinberg::IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale));
        ASSERT_NE(scale, nullptr);
        ASSERT_EQ(attach(), Steinberg::kResultOk);
        pump();
        auto* palette =
            dynamic_cast<qrv::CDynamicPalette*>(editor()->uiRoot()->findObject(qrv::CString("ui.palette")));
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(palette->storeScheme(), nullptr);
        pump();
    }
    void releaseView()
    {
        if (view == nullptr) return;
        view->removed();
        view->release();
        view = nullptr;
    }
    /// The headless window of the main window, or null.
    qrv::plat::HeadlessWindow* mainWindow()
    {
        qrv::CAudioWrapperVST3Editor* e = editor();
        if (e == nullptr || e->windowRenderer() == nullptr) return nullptr;
        return dynamic_cast<qrv::plat::HeadlessWindow*>(e->windowRenderer()->nativeWindow());
    }
    /// Turns of the host's loops and paints, as a host's idle time would run them.
    void pump(int turns = 4)
    {
        for (int i = 0; i < turns; ++i)
        {
            context->runOnce();
            if (frame != nullptr) frame->loop.runOnce();
            system->pumpPaint();
        }
    }

    std::unique_ptr<qrv::plat::HeadlessWindowSystem> system;
    std::unique_ptr<CLogLines> logLines;
    std::unique_ptr<qrv::host::CHostContext> context;
    std::unique_ptr<CTestFrame> frame;
    qrv::host::CHostComponentHandler handler;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::IPlugView* view = nullptr;
    bool terminated = false;
};

} // namespace edtest
