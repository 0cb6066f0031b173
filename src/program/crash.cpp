#include "ambrel/crash.hpp"

#include <filesystem>
#include <new>
#include <span>
#include <string>

#include "norvik/platform/folders.hpp"

namespace ambrel::crash {
namespace {

namespace platform = norvik::platform;

// Owned by the hook from installation to the end of the process, in storage that is never
// freed: a fault raised as the process ends, after the static destructors have run, still finds
// the paths whole.
const std::filesystem::path* report_path = nullptr;
const std::filesystem::path* report_folder = nullptr;

// The report is built here: the heap may be what failed. Only one thread ever reports.
char report_storage[64 * 1024];

// The report starts where the internal error was raised: the frames of this hook and of the
// fatal-error function itself are left out when they can be recognised.
struct Frames {
  ReportWriter& writer;
  int seen = 0;
};

void add_frame(void* context, const platform::BacktraceFrame& frame) noexcept {
  auto& frames = *static_cast<Frames*>(context);
  if (frames.seen++ < 8 && frame.function.starts_with("norvik::platform::fatal(")) {
    frames.writer.forget_frames();
  } else {
    frames.writer.frame(frame);
  }
}

void write_report(const platform::FatalError& error) noexcept {
  ReportWriter writer(report_storage);
  writer.begin(error);
  Frames frames{writer};
  const bool backtrace = platform::capture_backtrace(add_frame, &frames);
  const std::string_view text = writer.end(backtrace);
  const auto bytes = std::as_writable_bytes(std::span(report_storage, text.size()));
  scramble(bytes, scramble_key());
  if (report_path == nullptr) return;
  try {
    // The folder is made only now, the owner's alone: a run that ends normally writes nothing
    // outside its outputs (a build's sandbox, a read-only or empty home folder). Written without
    // memory; only a failure's description takes some.
    (void)platform::create_folders(*report_folder, platform::FolderAccess::OwnerOnly);
    (void)platform::write_small_file(*report_path, bytes);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

std::optional<ReportLocation> report_location() {
  const auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  const auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!local || !roaming) return std::nullopt;
  std::filesystem::path config = *roaming / "Wexmoor" / "Kitbench" / "config";
  std::filesystem::path file = config / "ambrel.crash";
  return ReportLocation{std::move(config), std::move(file)};
}

void install_hook() {
  auto location = report_location();
  if (!location) return;
  if (report_path == nullptr) {
    report_path = new std::filesystem::path(std::move(location->file));
    report_folder = new std::filesystem::path(std::move(location->folder));
  }
  platform::prepare_backtrace();
  platform::set_fatal_handler(write_report);
  platform::install_fatal_hooks();
}

}  // namespace ambrel::crash
