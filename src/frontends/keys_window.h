// The window's key translation: every SDL key that makes a key entry without
// typing text, in one table. Typed characters come as SDL text events and are
// taken by their code page 437 code; the window's requests (Alt+F4, Pause,
// Ctrl+Break) are the window's own. The terminal's translation is in
// terminal.cpp, beside ncurses' key codes.
#pragma once
#include <SDL.h>

#include <optional>

#include "runtime/keys.h"

namespace fe {

struct WindowKey {
  SDL_Keycode sym;
  int code;  // a character code, one of the box's rt::kKey codes, or rt::kNoCharacter
  bool without_num_lock = false;  // the entry holds only while Num Lock is off
};

inline constexpr WindowKey kWindowKeys[] = {
    {SDLK_RETURN, 13},
    {SDLK_KP_ENTER, 13},  // keypad Enter is Enter
    {SDLK_BACKSPACE, 8},
    {SDLK_TAB, 9},        // Shift+Tab too: a box has two buttons, either way is the other one
    {SDLK_ESCAPE, 27},
    {SDLK_LEFT, rt::kKeyLeft},
    {SDLK_RIGHT, rt::kKeyRight},
    {SDLK_UP, rt::kKeyUp},
    {SDLK_DOWN, rt::kKeyDown},
    {SDLK_F1, rt::kNoCharacter},
    {SDLK_F2, rt::kNoCharacter},
    {SDLK_F3, rt::kNoCharacter},
    {SDLK_F4, rt::kNoCharacter},  // Alt+F4 is the close request, taken before this table
    {SDLK_F5, rt::kNoCharacter},
    {SDLK_F6, rt::kNoCharacter},
    {SDLK_F7, rt::kNoCharacter},
    {SDLK_F8, rt::kNoCharacter},
    {SDLK_F9, rt::kNoCharacter},
    {SDLK_F10, rt::kNoCharacter},
    {SDLK_F11, rt::kNoCharacter},
    {SDLK_F12, rt::kNoCharacter},
    {SDLK_INSERT, rt::kNoCharacter},
    {SDLK_DELETE, rt::kNoCharacter},
    {SDLK_HOME, rt::kNoCharacter},
    {SDLK_END, rt::kNoCharacter},
    {SDLK_PAGEUP, rt::kNoCharacter},
    {SDLK_PAGEDOWN, rt::kNoCharacter},
    // The keypad with Num Lock off: its cursor and editing keys, which type nothing.
    {SDLK_KP_4, rt::kKeyLeft, true},
    {SDLK_KP_6, rt::kKeyRight, true},
    {SDLK_KP_8, rt::kKeyUp, true},
    {SDLK_KP_2, rt::kKeyDown, true},
    {SDLK_KP_0, rt::kNoCharacter, true},  // Insert
    {SDLK_KP_1, rt::kNoCharacter, true},  // End
    {SDLK_KP_3, rt::kNoCharacter, true},  // Page Down
    {SDLK_KP_7, rt::kNoCharacter, true},  // Home
    {SDLK_KP_9, rt::kNoCharacter, true},  // Page Up
    {SDLK_KP_PERIOD, rt::kNoCharacter, true},  // Delete
};

// The code of a key press that types no text, or nothing when the key makes
// no entry of its own. Ctrl with a letter gives the letter's control code, 1
// to 26, as a terminal does (SDL sends no text for it).
constexpr std::optional<int> window_key_code(SDL_Keycode sym, Uint16 mod) {
  for (const WindowKey& key : kWindowKeys) {
    if (key.sym == sym && !(key.without_num_lock && (mod & KMOD_NUM))) return key.code;
  }
  // With Alt too it is AltGr on many layouts, which types text of its own.
  if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT) && sym >= SDLK_a && sym <= SDLK_z) return sym - SDLK_a + 1;
  return std::nullopt;
}

}  // namespace fe
