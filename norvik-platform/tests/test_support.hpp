#pragma once
// What the platform tests share: whole-file helpers, and the few things a test must ask of the
// system itself (tests/posix/system.cpp, tests/win32/system.cpp).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "norvik/platform/process.hpp"

namespace norvik::platform::testing {

namespace fs = std::filesystem;

inline void touch(const fs::path& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets an environment variable to a UTF-8 value, or removes it.
void set_variable(const char* name, const std::optional<std::string>& value);

// Sets a variable for the life of the object, then puts back what was there before.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (auto old = environment_variable(name)) old_ = std::move(old->text);
    set_variable(name, value);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { set_variable(name_, old_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets it to "x" and one unit that no Unicode text holds (POSIX: the byte 0xFF; Windows: an
// unpaired surrogate).
void set_variable_not_unicode(const char* name);

// Makes an entry hidden the system's way: Windows sets the hidden and system attributes; on
// POSIX a name that starts with a dot is hidden already.
void hide(const fs::path& path);

// Creates a symbolic link at `link` to `target` (a folder or a file, which need not exist).
// False when the system made none, although it may report success (Wine).
bool make_symbolic_link(const fs::path& target, const fs::path& link, bool to_folder);

// A character device every system has: /dev/null, NUL.
fs::path null_device();

// POSIX only: sets the process's umask and returns the one before; makes a FIFO (0 or errno).
unsigned set_umask(unsigned mask);
int make_fifo(const fs::path& path);

}  // namespace norvik::platform::testing
