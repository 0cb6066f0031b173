#pragma once
// What the converter says about itself: its usage text (--help) and its version (--version).
#include <filesystem>
#include <optional>
#include <string>

namespace ambrel {

// "Ambrel v2.0.0": the window title and the banner's second line.
std::string program_title();

// "Ambrel 2.0.0" and a line end.
std::string version_text();

// The usage text. `slash_question`: "/?" asks for it too (Windows). `expands_wildcards`: "*"
// and "?" are matched by the program (Windows). `crash_report`: where the crash report goes,
// when the per-user configuration folder is known.
std::string usage_text(bool slash_question, bool expands_wildcards,
                       const std::optional<std::filesystem::path>& crash_report);

}  // namespace ambrel
