// The viewer's keyboard access: the last scan code at the keyboard controller's data port, the
// keyboard reset that clears it, and the DOS flush of the type-ahead buffer.
#pragma once

#include <cstdint>

namespace viewer {

constexpr uint16_t KeyboardDataPort = 0x60;
constexpr uint8_t KeyboardResetCommand = 0xFF;
constexpr uint8_t DosNoInputFunction = 2;  // named after the flush so that nothing is read

uint8_t ReadScanCode();  // does not wait and consumes nothing
void ResetKeyboard();    // afterwards ReadScanCode gives codes of 128 or more until a key press
void FlushKeyboard();    // DOS function 0Ch

}  // namespace viewer
