#include "UI/CKeyFocusHolder.h"

#include <new>

#include "Core/CStartupSteps.h"

namespace qrv
{

SKeyFocusHolder* qrvKeyFocusHolder = nullptr;

namespace
{

FocusPlatformHook gPlatformHook = nullptr;

alignas(SKeyFocusHolder) unsigned char gHolderStorage[sizeof(SKeyFocusHolder)];

void buildHolder()
{
    qrvKeyFocusHolder = new (gHolderStorage) SKeyFocusHolder();
}

void teardownHolder()
{
    if (qrvKeyFocusHolder == nullptr) return;
    qrvKeyFocusHolder->~SKeyFocusHolder();
    qrvKeyFocusHolder = nullptr;
}

} // namespace

QRV_STARTUP_STEP(qrvStepKeyFocusWindow, kStepKeyFocusWindow, "key focus window", buildHolder, teardownHolder);

void qrvFocusSet(SKeyFocusHolder* holder, CWindowRenderer* renderer)
{
    if (holder == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(holder->mutex);
    if (holder->owner == renderer) return;
    CWindowRenderer* previous = holder->owner;
    if (previous != nullptr) qrvFocusClear(holder, previous);
    holder->owner = renderer;
    if (renderer != nullptr && gPlatformHook != nullptr) gPlatformHook(renderer);
}

void qrvFocusClear(SKeyFocusHolder* holder, CWindowRenderer* renderer)
{
    if (holder == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(holder->mutex);
    if (holder->owner == renderer) holder->owner = nullptr;
}

CWindowRenderer* qrvFocusOwner(SKeyFocusHolder* holder)
{
    if (holder == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(holder->mutex);
    return holder->owner;
}

FocusPlatformHook qrvSetFocusPlatformHook(FocusPlatformHook hook)
{
    FocusPlatformHook previous = gPlatformHook;
    gPlatformHook = hook;
    return previous;
}

} // namespace qrv
