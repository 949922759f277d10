#pragma once
// The pointer's position, buttons and modifier keys as the window system reports them now.
#include "Platform/PlatWindow.h"

namespace qrv::plat
{

/// A snapshot of the pointer; Command counts as Control.
struct PointerState
{
    Point position;
    bool buttonL = false;
    bool buttonR = false;
    bool shift = false;
    bool control = false;
    bool alt = false;
};

/// A back end's query of the pointer; false when it could not be read.
using PointerQuery = bool (*)(PointerState& out);

/// Installs the window system's query (null: none). Returns the previous one. Main thread.
PointerQuery setPointerQuery(PointerQuery query);
/// The installed query's answer; without one, or when it fails, the injected state. Main thread.
PointerState queryPointer();
/// The state that queryPointer gives without a back end (tests, headless runs). Main thread.
void injectPointerState(const PointerState& state);

/// Reads the pointer of an X11 display (a Display*) with XQueryPointer: Button1 left, Button3
/// right, ShiftMask, ControlMask and Mod1Mask (Alt). False when the pointer is on no screen of it.
bool queryX11Pointer(void* display, PointerState& out);

} // namespace qrv::plat
