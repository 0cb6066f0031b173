// Starts a program with an exact command line, as a shell or Explorer would, and reports how it
// ended, for the Windows end-to-end tests:
//
//   ambrel-test-launcher PROGRAM COMMAND_LINE_FILE REPORT_FILE [KEYS_SIGNAL_FILE]
//
// COMMAND_LINE_FILE holds the whole command line in UTF-16LE (first token included; unpaired
// surrogates allowed); it goes to CreateProcessW unchanged. The program shares this launcher's
// console and standard handles.
//
// With KEYS_SIGNAL_FILE, the launcher types into the console's input: at once, keys typed ahead
// (the prompt must discard them); then, once that file exists (the test creates it when the
// prompt is visible), records of Shift, Ctrl, Alt, Caps Lock, Num Lock, Scroll Lock, key releases
// and a mouse move, after which the program must still be waiting a second later; then the key
// "a", which must end the wait.
//
// REPORT_FILE gets the lines "exit N" and "waited-through-modifiers 0|1".
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

INPUT_RECORD key(bool down, WORD virtual_key, wchar_t character) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

bool write_input(HANDLE input, const std::vector<INPUT_RECORD>& records) {
  DWORD written = 0;
  return ::WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()),
                              &written) &&
         written == records.size();
}

HANDLE console_input() {
  return ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Keys typed while the program is still starting.
void type_ahead() {
  HANDLE input = console_input();
  if (input == INVALID_HANDLE_VALUE) return;
  (void)write_input(input, {key(true, 0x58, L'x'), key(true, 0x0D, L'\r'), key(true, 0x74, 0)});
  ::CloseHandle(input);
}

// Presses what must not end the wait; then, once it is seen still waiting, the key "a".
bool drive_prompt(HANDLE child, const wchar_t* signal_file) {
  for (int i = 0; i < 1200 && !exists(signal_file); ++i) ::Sleep(50);
  HANDLE input = console_input();
  if (input == INVALID_HANDLE_VALUE) return false;
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  mouse.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  const std::vector<INPUT_RECORD> ignored = {
      key(true, 0x10, 0),    key(false, 0x10, 0),  key(true, 0x11, 0), key(true, 0x12, 0),
      key(false, 0x12, 0),   key(true, 0x14, 0),   key(true, 0x90, 0), key(true, 0x91, 0),
      key(false, 0x41, L'a'), key(false, 0x74, 0), mouse};
  bool waited = write_input(input, ignored);
  waited = waited && ::WaitForSingleObject(child, 1000) == WAIT_TIMEOUT;
  (void)write_input(input, {key(true, 0x41, L'a'), key(false, 0x41, L'a')});
  ::CloseHandle(input);
  return waited;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: ambrel-test-launcher PROGRAM COMMAND_LINE_FILE REPORT_FILE [KEYS_SIGNAL_FILE]\n",
               stderr);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring command_line(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    command_line[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Wine's process creation now and then fails with ERROR_INTERNAL_ERROR while other tests start
  // processes; nothing was started, so starting it again tests the same thing.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = ::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
    error = started ? 0 : ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    std::fprintf(stderr, "CreateProcessW failed: %lu\n", error);
    return 3;
  }
  ::CloseHandle(process.hThread);
  if (argc == 5) type_ahead();
  const bool waited = argc == 5 && drive_prompt(process.hProcess, argv[4]);
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 99);
    std::fputs("the program did not end\n", stderr);
    return 4;
  }
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hProcess);

  std::ofstream report(argv[3], std::ios::binary);
  report << "exit " << exit_code << "\nwaited-through-modifiers " << (waited ? 1 : 0) << "\n";
  return 0;
}
