// Win32 backtraces: RtlCaptureStackBackTrace walks the stack through the unwind tables that
// every x64 module carries; each address is named by its module and offset, and by a function
// from the module's own COFF symbol table when the file has one (our executable, unless it was
// stripped). No DbgHelp: nothing beyond KERNEL32 is needed.
#include <windows.h>


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "norvik/platform/backtrace.hpp"
#include "../demangle.hpp"
#include "norvik/text/utf.hpp"
#include "system_path.hpp"
#include "win32_text.hpp"

namespace norvik::platform {
namespace {

// Older systems refuse to capture more than 62 frames at once (skipped ones included).
constexpr DWORD frames_at_most = 62;
// Nothing is ever mapped below 64 KiB.
constexpr std::uintptr_t lowest_code_address = 0x10000;

struct Symbol {
  std::uint32_t rva;  // where the function starts, relative to the module's base
  std::uint32_t name_offset;
};

// The function symbols of one module file, sorted by address.
struct SymbolTable {
  std::uintptr_t base = 0;
  std::vector<Symbol> symbols;
  std::string names;  // zero-terminated names, pointed into by name_offset
};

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

// Reads the COFF symbol table of a PE file: its function symbols and their names. Everything is
// bounds-checked; a file without a table, or a damaged one, gives no symbols.
void read_symbols(const wchar_t* file_name, SymbolTable& table) {
  FileHandle file(::CreateFileW(win32::SystemPath(file_name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
  const std::uint32_t symbol_offset = u32_at(header + 12);
  const std::uint32_t symbol_count = u32_at(header + 16);
  const std::uint16_t optional_size = u16_at(header + 20);
  if (symbol_offset == 0 || symbol_count == 0) return;

  std::vector<unsigned char> sections(std::size_t{section_count} * 40);
  const std::uint64_t sections_at = std::uint64_t{pe_offset} + sizeof header + optional_size;
  if (sections_at > file_size || sections.size() > file_size - sections_at ||
      !read_at(file.get(), sections_at, sections.data(), sections.size())) {
    return;
  }
  // The symbols, then the string table (its size first) up to the end of the file.
  if (symbol_offset > file_size || file_size - symbol_offset > (std::uint64_t{1} << 31)) return;
  std::vector<unsigned char> data(static_cast<std::size_t>(file_size - symbol_offset));
  const std::size_t symbols_size = std::size_t{symbol_count} * 18;
  if (symbols_size + 4 > data.size() ||
      !read_at(file.get(), symbol_offset, data.data(), data.size())) {
    return;
  }
  const unsigned char* strings = data.data() + symbols_size;
  const std::size_t strings_size =
      std::min<std::size_t>(u32_at(strings), data.size() - symbols_size);

  for (std::size_t i = 0; i < symbol_count; ++i) {
    const unsigned char* entry = data.data() + i * 18;
    const std::uint32_t value = u32_at(entry + 8);
    const auto section = static_cast<std::int16_t>(u16_at(entry + 12));
    const std::uint16_t type = u16_at(entry + 14);
    const unsigned char storage = entry[16];
    i += entry[17];  // auxiliary records
    const bool function = (type & 0x30) == 0x20 && (storage == 2 || storage == 3);
    if (!function || section < 1 || section > section_count) continue;
    const std::uint32_t section_rva = u32_at(sections.data() + (section - 1) * 40 + 12);

    std::string_view name;
    if (u32_at(entry) == 0) {
      const std::uint32_t offset = u32_at(entry + 4);
      if (offset < 4 || offset >= strings_size) continue;
      const auto* start = reinterpret_cast<const char*>(strings + offset);
      name = std::string_view(start, ::strnlen(start, strings_size - offset));
    } else {
      const auto* start = reinterpret_cast<const char*>(entry);
      name = std::string_view(start, ::strnlen(start, 8));
    }
    if (name.empty()) continue;
    table.symbols.push_back(
        Symbol{section_rva + value, static_cast<std::uint32_t>(table.names.size())});
    table.names += name;
    table.names += '\0';
  }
  std::sort(table.symbols.begin(), table.symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.rva < b.rva; });
}

std::string module_file_name(HMODULE module, std::wstring& wide) {
  wide.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(wide.size());
    const DWORD length = ::GetModuleFileNameW(module, wide.data(), size);
    if (length == 0) {
      wide.clear();
      return {};
    }
    if (length < size || size >= 32768) {
      wide.resize(std::min(length, size));
      return text::utf16_to_utf8_lossy(win32::as_utf16(wide));
    }
    wide.resize(size * 2);
  }
}

// Names the frame's module, its offset and, where the module's symbols tell, the function.
void describe(BacktraceFrame& frame, std::vector<std::unique_ptr<SymbolTable>>& tables) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(frame.address), &module)) {
    return;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  frame.module_offset = frame.address - base;
  std::wstring wide;
  frame.module = module_file_name(module, wide);

  auto found = std::find_if(tables.begin(), tables.end(),
                            [&](const auto& table) { return table->base == base; });
  if (found == tables.end()) {
    auto table = std::make_unique<SymbolTable>();
    table->base = base;
    if (!wide.empty()) read_symbols(wide.c_str(), *table);
    tables.push_back(std::move(table));
    found = tables.end() - 1;
  }
  const SymbolTable& table = **found;
  // A return address may lie just past its function's end (a call that never returns).
  const std::uintptr_t lookup = frame.module_offset > 0 ? frame.module_offset - 1 : 0;
  auto after = std::upper_bound(table.symbols.begin(), table.symbols.end(), lookup,
                                [](std::uintptr_t rva, const Symbol& s) { return rva < s.rva; });
  if (after == table.symbols.begin()) return;
  frame.function = demangled(table.names.c_str() + (after - 1)->name_offset);
}

}  // namespace

void prepare_backtrace() noexcept {
  // The first capture loads what the unwinder needs: do it now, not on a failing path.
  void* warm_up[2];
  (void)::RtlCaptureStackBackTrace(0, 2, warm_up, nullptr);
}

[[gnu::noinline]] std::optional<std::vector<BacktraceFrame>> capture_backtrace() {
  void* addresses[frames_at_most];
  // skip 1: this function
  const WORD count = ::RtlCaptureStackBackTrace(1, frames_at_most - 1, addresses, nullptr);
  if (count == 0) return std::nullopt;
  std::vector<std::unique_ptr<SymbolTable>> tables;
  std::vector<BacktraceFrame> frames;
  frames.reserve(count);
  for (WORD i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    // The walk has left the stack (some systems go on past the thread's first function).
    if (address < lowest_code_address) break;
    frames.emplace_back().address = address;
    describe(frames.back(), tables);
  }
  return frames;
}

}  // namespace norvik::platform
