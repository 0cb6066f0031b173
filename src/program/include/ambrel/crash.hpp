#pragma once
// Crash reports: on an internal error, a scrambled report of where and why it happened is
// written into the per-user configuration folder, replacing the previous one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/platform/backtrace.hpp"
#include "norvik/platform/fatal.hpp"

namespace ambrel::crash {

// Where reports go: the configuration folder <roaming>/Wexmoor/Kitbench/config and the file
// ambrel.crash in it. Nothing when either per-user folder (roaming or local) cannot be found.
struct ReportLocation {
  std::filesystem::path folder;
  std::filesystem::path file;
};
std::optional<ReportLocation> report_location();

// Finds the per-user folders and installs the hook that owns
// <roaming>/Wexmoor/Kitbench/config/ambrel.crash; nothing is created until a report is written,
// when the configuration folder is made (owner only; failures ignored). When a per-user folder
// cannot be found, nothing is installed.
void install_hook();

// The words every report starts with.
inline constexpr std::string_view report_start = "panicked at ";

// "panicked at FILE:LINE:COLUMN:", a line feed and the message when there is one, a space,
// "Backtrace [" with the frames separated by ", " and "]" (or "<unsupported>"), then
// " (0.1.0)". A frame is "{ fn: ... }" with its quoted strings escaped.
std::string report_text(const norvik::platform::FatalError& error,
                        const std::optional<std::vector<norvik::platform::BacktraceFrame>>& frames);

// A report as report_text lays it out, written into storage of a fixed size, so that an internal
// error's report needs no memory: begin with the error, then each frame, then end. What does not
// fit is left out and the report stays whole: the place and the message take at most half of the
// storage (the message cut at the start of a character), and the frames end before the first
// that does not fit.
class ReportWriter {
 public:
  // The least storage a writer takes.
  static constexpr std::size_t least_storage = 256;
  explicit ReportWriter(std::span<char> storage) noexcept : storage_(storage) {}
  void begin(const norvik::platform::FatalError& error) noexcept;
  void frame(const norvik::platform::BacktraceFrame& frame) noexcept;
  // Leaves out every frame given so far: those of the machinery that reports.
  void forget_frames() noexcept;
  // The whole text, in the storage; `backtrace` false: "<unsupported>" (no frame was given).
  std::string_view end(bool backtrace) noexcept;

 private:
  bool put(std::string_view text) noexcept;
  bool put_escaped(std::string_view text) noexcept;
  bool put_quoted(std::string_view text) noexcept;
  bool put_number(std::uintmax_t value, int base) noexcept;
  std::span<char> storage_;
  std::size_t size_ = 0;
  std::size_t limit_ = 0;         // what the text may take before its end
  std::size_t backtrace_at_ = 0;  // where " Backtrace [" starts
  std::size_t frames_at_ = 0;     // where the first frame starts
  std::size_t frames_ = 0;
  bool full_ = false;  // a frame did not fit: no later one is written
};

// A report's text in its parts, as views into it.
struct ReportParts {
  std::string_view place;                               // "panicked at FILE:LINE:COLUMN:"
  std::string_view message;                             // empty when there is none
  std::optional<std::vector<std::string_view>> frames;  // nothing: "<unsupported>"
  std::string_view version;                             // "(0.1.0)"
};
// Nothing when the text does not have a report's shape (another version's, or damaged).
std::optional<ReportParts> parse_report(std::string_view text);

using Key = std::array<std::uint8_t, 9>;

// XORs byte i with key[i mod 9]; applied twice it gives the bytes back.
void scramble(std::span<std::byte> bytes, const Key& key);

// The key of this build (the AMBREL_CRASH_KEY build setting).
const Key& scramble_key();

// Parses 18 hexadecimal digits; nothing for any other text.
constexpr std::optional<Key> parse_key(std::string_view hex) {
  if (hex.size() != 18) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < 18; ++i) {
    const char c = hex[i];
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    key[i / 2] = static_cast<std::uint8_t>(key[i / 2] * 16 + digit);
  }
  return key;
}

}  // namespace ambrel::crash
