// The POSIX side of the tests' requests to the system (test_support.hpp).
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "../test_support.hpp"

namespace norvik::platform::testing {

void set_variable(const char* name, const std::optional<std::string>& value) {
  // The last argument makes setenv replace a value already there; with 0 the old one would stay
  // and the call still succeed. An empty string sets an empty variable; only nullopt removes it.
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

void set_variable_not_unicode(const char* name) { ::setenv(name, "x\xff", 1); }

void hide(const fs::path&) {}

bool make_symbolic_link(const fs::path& target, const fs::path& link, bool to_folder) {
  if (to_folder) fs::create_directory_symlink(target, link);
  else fs::create_symlink(target, link);
  return true;
}

fs::path null_device() { return "/dev/null"; }

unsigned set_umask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

// errno is read only after a failure, since a success does not reset it.
int make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : errno; }

}  // namespace norvik::platform::testing
