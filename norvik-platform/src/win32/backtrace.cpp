// Win32 backtraces: RtlCaptureStackBackTrace walks the stack through the unwind tables that
// every x64 module carries; each address is named by its module and offset, and by a function
// from the module's own COFF symbol table when the file has one (our executable, unless it was
// stripped). No DbgHelp: nothing beyond KERNEL32 is needed. Nothing is taken from the heap: the
// symbol table is read in pieces into room of a fixed size, once per module for all its frames.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "norvik/platform/backtrace.hpp"
#include "../demangle.hpp"
#include "system_path.hpp"

namespace norvik::platform {
namespace {

// Older systems refuse to capture more than 62 frames at once (skipped ones included).
constexpr DWORD frames_at_most = 62;
// Nothing is ever mapped below 64 KiB.
constexpr std::uintptr_t lowest_code_address = 0x10000;
// COFF records, and the most sections a module may have for its symbols to be read.
constexpr std::size_t symbol_size = 18;
constexpr std::size_t section_size = 40;
constexpr std::size_t most_sections = 256;
// The longest function name read from a symbol table.
constexpr std::size_t longest_name = 1024;

// What a capture works in, in static storage: one thread at a time captures, and a thread that
// reports a fault may have little stack left.
struct Room {
  wchar_t module_wide[32768];
  char module_utf8[3 * 32768];
  unsigned char sections[most_sections * section_size];
  unsigned char symbols[3640 * symbol_size];  // about 64 KiB of the table at a time
  char names[frames_at_most][longest_name];
};
Room room;

std::uint16_t u16_at(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32_at(const unsigned char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) noexcept : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) (void)::CloseHandle(handle_);
  }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

bool read_at(HANDLE file, std::uint64_t offset, void* data, std::size_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    DWORD done = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(file, out, count, &done, nullptr) || done == 0) return false;
    out += done;
    size -= done;
  }
  return true;
}

// The frames of one capture: where each lies, and the function found for it.
struct Frame {
  std::uintptr_t address = 0;
  std::uintptr_t base = 0;  // its module's; 0 when it has none
  std::uintptr_t module_offset = 0;
  bool named = false;       // a function symbol at or before it was found
  std::uint32_t best_rva = 0;
};

// The module file's name in UTF-8 (lossy), in room.module_utf8; its UTF-16 form, zero-ended, in
// room.module_wide. Empty when the system does not give it.
std::string_view module_file_name(HMODULE module) {
  const DWORD capacity = static_cast<DWORD>(std::size(room.module_wide));
  const DWORD length = ::GetModuleFileNameW(module, room.module_wide, capacity);
  if (length == 0 || length >= capacity) return {};
  std::size_t out = 0;
  for (DWORD i = 0; i < length; ++i) {
    char32_t c = room.module_wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && room.module_wide[i + 1] >= 0xDC00 &&
        room.module_wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{room.module_wide[++i]} - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // an unpaired surrogate
    }
    auto put = [&](char32_t v) { room.module_utf8[out++] = static_cast<char>(v); };
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return {room.module_utf8, out};
}

// Finds, for each frame of the module at `base` (frames[first] is the first of them), the
// function symbol nearest at or before it in the module file's COFF symbol table, and copies its
// name into room.names. Everything is bounds-checked; a file without a table, or a damaged one,
// names nothing.
void name_frames(Frame* frames, DWORD count, DWORD first, std::uintptr_t base) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  try {
    // Only a path too long for the system as it is takes memory, for its extended form.
    handle = ::CreateFileW(win32::SystemPath(room.module_wide).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  } catch (const std::bad_alloc&) {
    return;
  }
  FileHandle file(handle);
  LARGE_INTEGER size_value;
  if (file.get() == INVALID_HANDLE_VALUE || !::GetFileSizeEx(file.get(), &size_value)) return;
  const auto file_size = static_cast<std::uint64_t>(size_value.QuadPart);

  unsigned char dos[64];
  if (file_size < sizeof dos || !read_at(file.get(), 0, dos, sizeof dos) || dos[0] != 'M' ||
      dos[1] != 'Z') {
    return;
  }
  const std::uint32_t pe_offset = u32_at(dos + 0x3C);
  unsigned char header[24];  // "PE\0\0" and the file header
  if (pe_offset > file_size - sizeof header ||
      !read_at(file.get(), pe_offset, header, sizeof header) ||
      std::memcmp(header, "PE\0\0", 4) != 0) {
    return;
  }
  const std::uint16_t section_count = u16_at(header + 6);
  const std::uint64_t symbol_offset = u32_at(header + 12);
  const std::uint64_t symbol_count = u32_at(header + 16);
  const std::uint16_t optional_size = u16_at(header + 20);
  if (symbol_offset == 0 || symbol_count == 0 || section_count > most_sections) return;

  const std::size_t sections_bytes = std::size_t{section_count} * section_size;
  const std::uint64_t sections_at = std::uint64_t{pe_offset} + sizeof header + optional_size;
  if (sections_at > file_size || sections_bytes > file_size - sections_at ||
      !read_at(file.get(), sections_at, room.sections, sections_bytes)) {
    return;
  }
  // The symbols, then the string table (its size first).
  const std::uint64_t strings_at = symbol_offset + symbol_count * symbol_size;
  unsigned char strings_size_bytes[4];
  if (strings_at > file_size - sizeof strings_size_bytes ||
      !read_at(file.get(), strings_at, strings_size_bytes, sizeof strings_size_bytes)) {
    return;
  }
  const std::uint64_t strings_size =
      std::min<std::uint64_t>(u32_at(strings_size_bytes), file_size - strings_at);

  // The nearest symbol of each frame, as the index of its record.
  std::uint64_t best_symbol[frames_at_most] = {};
  constexpr std::uint64_t per_piece = sizeof room.symbols / symbol_size;
  std::uint64_t piece_start = 0, piece_count = 0;
  for (std::uint64_t i = 0; i < symbol_count; ++i) {
    if (i >= piece_start + piece_count) {
      piece_start = i;
      piece_count = std::min(per_piece, symbol_count - i);
      if (!read_at(file.get(), symbol_offset + i * symbol_size, room.symbols,
                   piece_count * symbol_size)) {
        return;
      }
    }
    const unsigned char* entry = room.symbols + (i - piece_start) * symbol_size;
    const std::uint32_t value = u32_at(entry + 8);
    const auto section = static_cast<std::int16_t>(u16_at(entry + 12));
    const std::uint16_t type = u16_at(entry + 14);
    const unsigned char storage = entry[16];
    const std::uint64_t symbol = i;
    i += entry[17];  // auxiliary records
    const bool function = (type & 0x30) == 0x20 && (storage == 2 || storage == 3);
    if (!function || section < 1 || section > section_count) continue;
    const std::uint32_t rva =
        u32_at(room.sections + static_cast<std::size_t>(section - 1) * section_size + 12) + value;
    for (DWORD f = first; f < count; ++f) {
      Frame& frame = frames[f];
      // A return address may lie just past its function's end (a call that never returns).
      const std::uintptr_t lookup = frame.module_offset > 0 ? frame.module_offset - 1 : 0;
      if (frame.base != base || rva > lookup || (frame.named && rva <= frame.best_rva)) continue;
      frame.named = true;
      frame.best_rva = rva;
      best_symbol[f] = symbol;
    }
  }
  for (DWORD f = first; f < count; ++f) {
    Frame& frame = frames[f];
    if (frame.base != base || !frame.named) continue;
    frame.named = false;
    unsigned char entry[symbol_size];
    char* name = room.names[f];
    if (!read_at(file.get(), symbol_offset + best_symbol[f] * symbol_size, entry, sizeof entry)) {
      continue;
    }
    if (u32_at(entry) != 0) {  // a short name, in the record itself
      std::memcpy(name, entry, 8);
      name[8] = '\0';
    } else {
      const std::uint32_t offset = u32_at(entry + 4);
      if (offset < 4 || offset >= strings_size) continue;
      const auto length = static_cast<std::size_t>(
          std::min<std::uint64_t>(longest_name - 1, strings_size - offset));
      if (!read_at(file.get(), strings_at + offset, name, length)) continue;
      name[length] = '\0';
    }
    frame.named = name[0] != '\0';
  }
}

}  // namespace

void prepare_backtrace() noexcept {
  // The first capture loads what the unwinder needs: do it now, not on a failing path.
  void* warm_up[2];
  (void)::RtlCaptureStackBackTrace(0, 2, warm_up, nullptr);
}

[[gnu::noinline]] bool capture_backtrace(BacktraceVisitor visit, void* context) noexcept {
  void* addresses[frames_at_most];
  // skip 1: this function
  const WORD captured = ::RtlCaptureStackBackTrace(1, frames_at_most - 1, addresses, nullptr);
  if (captured == 0) return false;
  Frame frames[frames_at_most];
  DWORD count = 0;
  for (; count < captured; ++count) {
    const auto address = reinterpret_cast<std::uintptr_t>(addresses[count]);
    // The walk has left the stack (some systems go on past the thread's first function).
    if (address < lowest_code_address) break;
    Frame& frame = frames[count];
    frame.address = address;
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module)) {
      frame.base = reinterpret_cast<std::uintptr_t>(module);
      frame.module_offset = address - frame.base;
    }
  }
  // Each module's symbol table is read once, at its first frame, for all of its frames.
  for (DWORD f = 0; f < count; ++f) {
    const std::uintptr_t base = frames[f].base;
    const auto seen = [&](const Frame& earlier) { return earlier.base == base; };
    if (base == 0 || std::any_of(frames, frames + f, seen)) continue;
    if (!module_file_name(reinterpret_cast<HMODULE>(base)).empty()) {
      name_frames(frames, count, f, base);
    }
  }
  for (DWORD f = 0; f < count; ++f) {
    BacktraceFrame frame;
    frame.address = frames[f].address;
    frame.module_offset = frames[f].module_offset;
    if (frames[f].base != 0) {
      frame.module = module_file_name(reinterpret_cast<HMODULE>(frames[f].base));
    }
    char readable[4096];
    if (frames[f].named) frame.function = demangled(room.names[f], readable);
    visit(context, frame);
  }
  return true;
}

}  // namespace norvik::platform
