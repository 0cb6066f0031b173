#include "norvik/platform/fatal.hpp"

#include <atomic>
#include <cstdlib>

namespace norvik::platform {
namespace {
std::atomic<FatalHandler> installed_handler{nullptr};
std::atomic<bool> failing{false};
}  // namespace

void set_fatal_handler(FatalHandler handler) noexcept { installed_handler.store(handler); }

void fatal(std::string_view message, std::source_location where) noexcept {
  // A second internal error while the first is being reported ends the process at once.
  if (!failing.exchange(true)) {
    if (FatalHandler handler = installed_handler.load()) handler(FatalError{message, where});
  }
  terminate_process();
}

void terminate_process() noexcept { std::_Exit(101); }

}  // namespace norvik::platform
