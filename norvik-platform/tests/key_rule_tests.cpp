/*
 * Checks the rule that decides from a single key record whether a wait for a key is over, the rule
 * wait_for_key applies to each key event it reads. A table pairs records with the expected answer,
 * and its last two rows show a character overriding the modifier rule.
 */
#include <gtest/gtest.h>

#include "norvik/platform/terminal.hpp"

namespace norvik::platform {
namespace {

TEST(KeyRecordEndsWait, KeyPressesEndItModifiersAndReleasesDoNot) {
  const struct {
    const char* what;
    bool key_down;
    std::uint16_t virtual_key;
    // Zero when the record carries no character, as with F5. A character alone is not enough:
    // releasing "a" carries one and the wait goes on.
    char16_t character;
    bool ends;
  } cases[] = {
      {"a", true, 0x41, u'a', true},
      {"Enter", true, 0x0D, u'\r', true},
      {"Escape", true, 0x1B, 0x1B, true},
      {"F5", true, 0x74, 0, true},
      {"arrow up", true, 0x26, 0, true},
      {"release of a", false, 0x41, u'a', false},
      {"release of F5", false, 0x74, 0, false},
      {"Shift", true, 0x10, 0, false},
      {"Ctrl", true, 0x11, 0, false},
      {"Alt", true, 0x12, 0, false},
      {"Caps Lock", true, 0x14, 0, false},
      {"Num Lock", true, 0x90, 0, false},
      {"Scroll Lock", true, 0x91, 0, false},
      {"release of Alt", false, 0x12, 0, false},
      {"Alt + keypad 0233 (release of Alt carries the character)", false, 0x12, u'\u00e9', true},
      {"Shift carrying a character", true, 0x10, u'A', true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_record_ends_wait(c.key_down, c.virtual_key, c.character), c.ends) << c.what;
  }
}

}  // namespace
}  // namespace norvik::platform
