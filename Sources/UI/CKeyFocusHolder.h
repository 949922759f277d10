#pragma once
// The process-wide record of which editor window owns the keyboard.
#include <pthread.h>

namespace qrv
{

class CWindowRenderer;

/// Constant-initialised, and reset to no owner by its start-up step; the owner is not owned. The
/// mutex is recursive so that setting a new owner can drop the previous one while holding it. Any
/// thread may read the owner under the mutex.
struct SKeyFocusHolder
{
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    CWindowRenderer* owner = nullptr;
};

extern SKeyFocusHolder* qrvKeyFocusHolder;

/// Gives the renderer the keyboard: records it and asks its platform window for the input focus.
/// Nothing when it already is the owner.
void qrvFocusSet(SKeyFocusHolder* holder, CWindowRenderer* renderer);
/// Drops the owner when it is this renderer.
void qrvFocusClear(SKeyFocusHolder* holder, CWindowRenderer* renderer);
/// The owner under the mutex (key handlers).
CWindowRenderer* qrvFocusOwner(SKeyFocusHolder* holder);

/// Replaces the platform step of qrvFocusSet, which otherwise gives the renderer's native window
/// the input focus (tests record it instead). Null restores the default.
using FocusPlatformHook = void (*)(CWindowRenderer* renderer);
FocusPlatformHook qrvSetFocusPlatformHook(FocusPlatformHook hook);

} // namespace qrv
