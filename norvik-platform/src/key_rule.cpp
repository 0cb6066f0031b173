#include "norvik/platform/terminal.hpp"

namespace norvik::platform {

bool key_record_ends_wait(bool key_down, std::uint16_t virtual_key, char16_t character) noexcept {
  constexpr std::uint16_t alt = 0x12;
  if (!key_down && virtual_key != alt) return false;
  if (character != 0) return true;
  switch (virtual_key) {
    case 0x10:  // Shift
    case 0x11:  // Ctrl
    case alt:
    case 0x14:  // Caps Lock
    case 0x90:  // Num Lock
    case 0x91:  // Scroll Lock
      return false;
    default: return true;
  }
}

}  // namespace norvik::platform
