// A crash report of the converter: read, unscrambled with this build's key, and taken apart.
#include <string>

#include "ambrel/crash.hpp"
#include "summary.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;

io::IoError not_a_report() {
  return io::invalid_data(
      "not a crash report of this build (another build's scramble key wrote it, or it is damaged)");
}

}  // namespace

io::IoResult<std::string> read_crash_report(const std::filesystem::path& path) {
  // A report is small; a file larger than this cannot be one and is not read whole.
  constexpr std::size_t largest_report = 16u << 20;
  auto source = io::FileSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  if (source->size() > largest_report) {
    return std::unexpected(io::invalid_data("larger than any crash report (" +
                                            std::to_string(largest_report) + " bytes)"));
  }
  std::string bytes(static_cast<std::size_t>(source->size()), '\0');
  auto count = source->read_at(0, bytes.data(), bytes.size());
  if (!count) return std::unexpected(std::move(count.error()));
  bytes.resize(*count);
  ambrel::crash::scramble(std::as_writable_bytes(std::span(bytes.data(), bytes.size())),
                          ambrel::crash::scramble_key());
  return bytes;
}

io::IoResult<CrashSummary> summarise_crash_report(const io::IoResult<std::string>& report) {
  if (!report) return std::unexpected(report.error());
  if (!report->starts_with(crash::report_start)) return std::unexpected(not_a_report());
  return CrashSummary{*report, crash::parse_report(*report)};
}

}  // namespace ambrel::inspect
