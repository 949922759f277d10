#pragma once
// The editor's codes of the control keys, as the window back ends deliver them in the "keycode"
// argument of a key event (printable keys arrive as their character).
#include <cstdint>

namespace qrv
{

enum : int32_t
{
    kKeyEscape = 0xE001,
    kKeyInsert = 0xE002,
    kKeyDelete = 0xE003,
    kKeyBackspace = 0xE004,
    kKeyTab = 0xE005,
    kKeyReturn = 0xE006,
    kKeyHome = 0xE007,
    kKeyEnd = 0xE008,
    kKeyPageUp = 0xE009,
    kKeyPageDown = 0xE00A,
    kKeyLeft = 0xE00B,
    kKeyRight = 0xE00C,
    kKeyUp = 0xE00D,
    kKeyDown = 0xE00E,
    kKeySelectAll = 0xE014,
    kKeyCut = 0xE015,
    kKeyCopy = 0xE016,
    kKeyPaste = 0xE017,
    kKeyUndo = 0xE018,
    kKeyRedo = 0xE019,
};

} // namespace qrv
