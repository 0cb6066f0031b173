// Finding a file by a relative name whose letter case may differ from the entries': the same
// answer on every system, from the folders' listings (a Windows lookup alone would ignore case).
#include <algorithm>
#include <string>

#include "norvik/platform/folders.hpp"
#include "norvik/text/unicode.hpp"

namespace norvik::platform {
namespace {

std::string utf8_of(const std::filesystem::path& name) {
  const std::u8string text = name.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

FoundPath find_file(const std::filesystem::path& folder,
                    std::span<const std::filesystem::path> names) {
  FoundPath found;
  found.match = PathMatch::Exact;
  std::filesystem::path at = folder;
  for (const std::filesystem::path& name : names) {
    if (name == "." || name == "..") {
      at /= name;
      found.names.push_back(name);
      continue;
    }
    const auto listing = list_directory(at);
    if (!listing) return {};
    const auto& entries = listing->names;
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) {
      at /= name;
      found.names.push_back(name);
      continue;
    }
    const std::string wanted = text::to_lower(utf8_of(name));
    std::optional<std::string> best;
    for (const std::filesystem::path& entry : entries) {
      std::string candidate = utf8_of(entry);
      if (text::to_lower(candidate) == wanted && (!best || candidate < *best))
        best = std::move(candidate);
    }
    if (!best) return {};
    const std::filesystem::path entry(std::u8string(best->begin(), best->end()));
    at /= entry;
    found.names.push_back(entry);
    found.match = PathMatch::OtherCase;
  }
  if (names.empty() || is_folder(at)) return {};
  return found;
}

}  // namespace norvik::platform
