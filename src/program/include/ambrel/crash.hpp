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
