// Finding a file by a relative name whose letter case may differ from the entries': the same
// answer on every system, from the folders' listings (a Windows lookup alone would ignore case).
#include <algorithm>
#include <string>
#include <type_traits>

#include "norvik/platform/folders.hpp"
#include "norvik/text/unicode.hpp"
#include "norvik/text/utf.hpp"

namespace norvik::platform {
namespace {

namespace fs = std::filesystem;
using Entries = FolderListings::Entries;

// An entry's name in UTF-8; nothing for a Windows name that is not valid UTF-16, which no UTF-8
// name can match.
std::optional<std::string> utf8_of(const fs::path& entry) {
  const auto& native = entry.native();
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return std::string(native.begin(), native.end());
  } else {
    const std::u16string units(native.begin(), native.end());
    return text::utf16_to_utf8(units);
  }
}

fs::path native_of(std::string_view utf8) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return fs::path(std::string(utf8));
  } else {
    const std::u16string units = text::utf8_to_utf16(utf8);
    return fs::path(std::wstring(units.begin(), units.end()));
  }
}

fs::path path_of(const FolderListings& listings, std::string_view below) {
  return below.empty() ? listings.folder : listings.folder / native_of(below);
}

// The entries of the folder at `below`, listed the first time it is asked for; nothing when it
// would be listed past the budget.
Entries* entries_of(FolderListings& listings, const std::string& below) {
  const auto known = listings.below.find(below);
  if (known != listings.below.end()) return &known->second;
  if (listings.entries_read >= listings.entry_budget) return nullptr;
  Entries& entries = listings.below[below];
  ++listings.entries_read;  // the folder itself, listed or not
  if (auto listing = list_directory(path_of(listings, below))) {
    listings.entries_read += listing->names.size();
    entries.listed = true;
    entries.names.reserve(listing->names.size());
    for (const fs::path& name : listing->names) {
      if (auto utf8 = utf8_of(name)) entries.names.push_back(std::move(*utf8));
    }
    std::sort(entries.names.begin(), entries.names.end());
  }
  return &entries;
}

// The entry `name` stands for: itself, or the first in byte order equal to it once lower-cased.
const std::string* entry_for(Entries& entries, std::string_view name) {
  const auto exact = std::lower_bound(entries.names.begin(), entries.names.end(), name);
  if (exact != entries.names.end() && *exact == name) return &*exact;
  if (entries.lowered.empty() && !entries.names.empty()) {
    entries.lowered.reserve(entries.names.size());
    for (const std::string& entry : entries.names)
      entries.lowered.emplace_back(text::to_lower(entry), entry);
    std::sort(entries.lowered.begin(), entries.lowered.end());
  }
  const std::string wanted = text::to_lower(name);
  const auto lowered = std::lower_bound(
      entries.lowered.begin(), entries.lowered.end(), wanted,
      [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (lowered == entries.lowered.end() || lowered->first != wanted) return nullptr;
  return &lowered->second;
}

bool stays(std::string_view name) { return name.empty() || name == "."; }

}  // namespace

FoundPath find_file(FolderListings& listings, std::span<const std::string_view> names) {
  std::ptrdiff_t depth = 0;
  for (const std::string_view name : names) {
    if (name == "..") {
      if (--depth < 0) return {.match = PathMatch::Outside, .names = {}};
    } else if (!stays(name)) {
      ++depth;
    }
  }
  if (names.empty() || stays(names.back()) || names.back() == "..") return {};

  FoundPath found;
  found.match = PathMatch::Exact;
  std::string below;               // where the walk is: the names that exist, joined by "/"
  std::vector<std::size_t> up_to;  // the length of `below` before each folder entered
  for (const std::string_view name : names) {
    if (stays(name)) {
      found.names.emplace_back(name);
      continue;
    }
    Entries* here = entries_of(listings, below);
    if (here == nullptr) return {.match = PathMatch::OverBudget, .names = {}};
    if (!here->listed) return {};  // not a folder, or it cannot be read
    if (name == "..") {
      below.resize(up_to.back());
      up_to.pop_back();
      found.names.emplace_back(name);
      continue;
    }
    const std::string* entry = entry_for(*here, name);
    if (entry == nullptr) return {};
    if (*entry != name) found.match = PathMatch::OtherCase;
    up_to.push_back(below.size());
    if (!below.empty()) below += '/';
    below += *entry;
    found.names.push_back(*entry);
  }
  if (is_folder(path_of(listings, below))) return {};
  return found;
}

}  // namespace norvik::platform
