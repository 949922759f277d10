/*
 * Records which renderer owns the keyboard, in one static holder that other code reaches through
 * qrvKeyFocusHolder. Setting, clearing and reading the owner each hold the mutex through a scope
 * lock, so a reader sees the owner from before or after a change. Setting also passes the focus
 * request on, to an installed hook or to the renderer's native window.
 */
#include "UI/CKeyFocusHolder.h"

#include "Core/CStartupSteps.h"
#include "Platform/PlatWindow.h"
#include "UI/CWindowRenderer.h"

namespace qrv
{

namespace
{

constinit SKeyFocusHolder gHolder;
FocusPlatformHook gPlatformHook = nullptr;

class CHolderLock
{
public:
    explicit CHolderLock(SKeyFocusHolder* holder) noexcept : m_holder(holder)
    {
        pthread_mutex_lock(&holder->mutex);
    }
    ~CHolderLock() { pthread_mutex_unlock(&m_holder->mutex); }
    CHolderLock(const CHolderLock&) = delete;
    CHolderLock& operator=(const CHolderLock&) = delete;

private:
    SKeyFocusHolder* m_holder;
};

void resetHolder()
{
    CHolderLock lock(&gHolder);
    gHolder.owner = nullptr;
}

} // namespace

constinit SKeyFocusHolder* qrvKeyFocusHolder = &gHolder;

QRV_STARTUP_STEP(qrvStepKeyFocusWindow, kStepKeyFocusWindow, "key focus window", resetHolder, resetHolder);

void qrvFocusSet(SKeyFocusHolder* holder, CWindowRenderer* renderer)
{
    if (holder == nullptr) return;
    CHolderLock lock(holder);
    if (holder->owner == renderer) return;
    CWindowRenderer* previous = holder->owner;
    if (previous != nullptr) qrvFocusClear(holder, previous);
    holder->owner = renderer;
    // A null renderer only removes the owner; no window is asked for focus.
    if (renderer == nullptr) return;
    // The request runs with the mutex still held, so other threads wait for it.
    if (gPlatformHook != nullptr)
        gPlatformHook(renderer);
    else if (plat::PlatWindow* window = renderer->nativeWindow())
        window->takeKeyFocus(); // the back end asks only where the host lets a plug-in take it
}

void qrvFocusClear(SKeyFocusHolder* holder, CWindowRenderer* renderer)
{
    if (holder == nullptr) return;
    CHolderLock lock(holder);
    // A renderer that has already lost the keyboard cannot clear its successor's record.
    if (holder->owner == renderer) holder->owner = nullptr;
}

CWindowRenderer* qrvFocusOwner(SKeyFocusHolder* holder)
{
    if (holder == nullptr) return nullptr;
    CHolderLock lock(holder);
    return holder->owner;
}

FocusPlatformHook qrvSetFocusPlatformHook(FocusPlatformHook hook)
{
    FocusPlatformHook previous = gPlatformHook;
    gPlatformHook = hook;
    return previous;
}

} // namespace qrv
