#include "discovery.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ambrel/formats.hpp"
#include "ambrel/paths.hpp"
#include "norvik/console/console.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/folders.hpp"
#include "norvik/platform/path_text.hpp"
#include "norvik/platform/process.hpp"
#include "norvik/text/unicode.hpp"
#include "norvik/text/utf.hpp"
#include "norvik/vorn/asset_output.hpp"

namespace ambrel {
namespace {

namespace platform = norvik::platform;
namespace io = norvik::io;
using norvik::console::ConsoleColor;
using norvik::console::ConsoleSpan;
using Native = std::filesystem::path::string_type;
using Unit = Native::value_type;
using NativeView = std::basic_string_view<Unit>;

// The names of the source formats as a list in words: "Pravex and Stroval".
std::string format_names() {
  const auto formats = source_formats();
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i != 0) names += i + 1 == formats.size() ? " and " : ", ";
    names += formats[i].name;
  }
  return names;
}

// The source extensions as names end with them: ".pravex or .stroval".
std::string source_endings() {
  const auto formats = source_formats();
  std::string endings;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i != 0) endings += i + 1 == formats.size() ? " or " : ", ";
    endings += '.';
    endings += formats[i].extension;
  }
  return endings;
}

void print_error(std::string text) {
  const ConsoleSpan line[] = {{std::move(text), ConsoleColor::Orange, {}}};
  norvik::console::print_labelled("Error", line, true);
}

void report_unlisted(const std::filesystem::path& folder) {
  print_error("Failed to scan directory for assets: " + quoted(folder));
}

// An input that is not there: a mistyped name must not pass for an empty run.
void report_missing(const std::filesystem::path& input) {
  print_error("Input not found: " + quoted(input));
}

void report_passed_over(const std::filesystem::path& input, PassedOverReason reason) {
  std::string text = "Passed over " + quoted(input) + ": only names ending in " +
                     source_endings() + " are converted";
  switch (reason) {
    case PassedOverReason::Extension: break;
    case PassedOverReason::LetterCase:
      text += ", in lower case (this one differs in letter case)";
      break;
    case PassedOverReason::TrailingDot: text += " (this one ends with a dot)"; break;
    case PassedOverReason::ShortName:
      text += " (this looks like a short name: give the file's long name)";
      break;
  }
  const ConsoleSpan line[] = {{std::move(text), ConsoleColor::Orange, {}}};
  norvik::console::print_labelled("Warning", line, true);
}

// A source extension in other letters ("PRAVEX"), ASCII letter case aside.
bool source_extension_in_other_letters(NativeView extension) {
  return find_source_format(extension, true) != nullptr;
}

// A Windows short (8.3) name: up to 8 characters with a "~" and digits, then up to 3.
bool looks_like_short_name(NativeView name) {
  const std::size_t dot = name.rfind(Unit('.'));
  const NativeView stem = name.substr(0, dot);
  const std::size_t tilde = stem.rfind(Unit('~'));
  if (stem.size() > 8 || tilde == NativeView::npos || tilde + 1 == stem.size()) return false;
  if (!std::ranges::all_of(stem.substr(tilde + 1),
                           [](Unit unit) { return unit >= Unit('0') && unit <= Unit('9'); })) {
    return false;
  }
  return dot == NativeView::npos || name.size() - dot - 1 <= 3;
}

// Why a file that is there counts as no source file. Only the lower-case extensions count;
// the reason helps the user name the file so that it does.
PassedOverReason passed_over_reason(const std::filesystem::path& input) {
  const NativeView path(input.native());
  const NativeView name = platform::last_component(path);
  if (const auto found = platform::extension(path)) {
    if (source_extension_in_other_letters(*found)) return PassedOverReason::LetterCase;
  }
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == Unit('.')) --end;
  if (end != name.size() && end > 0) {
    const auto trimmed = platform::extension(name.substr(0, end));
    if (trimmed && (find_source_format(*trimmed) || source_extension_in_other_letters(*trimmed))) {
      return PassedOverReason::TrailingDot;
    }
  }
  if (platform::windows_path_rules<Unit> && looks_like_short_name(name)) {
    return PassedOverReason::ShortName;
  }
  return PassedOverReason::Extension;
}

// ---- Windows patterns -------------------------------------------------------------------

bool holds_wildcard(NativeView text) {
  return std::ranges::any_of(text,
                             [](Unit unit) { return unit == Unit('*') || unit == Unit('?'); });
}

// Whether `name` matches `pattern` ("*": any characters, "?": one), letter case aside as
// Windows compares names. Both are lower-cased UTF-8; matched by code point.
bool matches(std::u32string_view pattern, std::u32string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::u32string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::u32string lowered_code_points(NativeView text) {
  const std::string lowered = norvik::text::to_lower(native_utf8(text));
  std::u32string points;
  for (std::size_t pos = 0; pos < lowered.size();) {
    points += norvik::text::decode_utf8(lowered, pos).value_or(U'\uFFFD');
  }
  return points;
}

// The entries of the pattern's folder whose names match its last component, as the folder part
// of the pattern (as given) followed by each name; nothing when the folder part holds a wildcard
// itself or cannot be listed.
std::vector<std::filesystem::path> expand_pattern(const std::filesystem::path& input) {
  const NativeView text(input.native());
  std::size_t name_start = text.size();
  while (name_start > 0 && !platform::is_separator(text[name_start - 1]) &&
         !(name_start == 2 && text[1] == Unit(':'))) {
    --name_start;
  }
  const NativeView folder = text.substr(0, name_start);
  std::vector<std::filesystem::path> found;
  if (holds_wildcard(folder)) return found;
  auto listing = platform::list_directory(std::filesystem::path(
      folder.empty() ? Native(1, Unit('.')) : Native(folder)));
  if (!listing) return found;
  const std::u32string pattern = lowered_code_points(text.substr(name_start));
  for (const auto& name : listing->names) {
    if (!matches(pattern, lowered_code_points(NativeView(name.native())))) continue;
    Native match(folder);
    match += name.native();
    found.emplace_back(std::move(match));
  }
  return found;
}

// ---- Outputs ----------------------------------------------------------------------------

// A file's output under the out-dir folder: "NAME.vorn", in "FOLDER" when it was found in a
// folder that has a name of its own.
std::filesystem::path output_under(const OutputPlan& plan, const std::filesystem::path& source,
                                   const std::filesystem::path* folder) {
  const NativeView source_name = platform::last_component(NativeView(source.native()));
  const std::filesystem::path name =
      norvik::vorn::output_path(std::filesystem::path(Native(source_name)));
  if (folder != nullptr) {
    const NativeView own = platform::last_component(NativeView(folder->native()));
    if (!own.empty()) {
      const Native folder_path = platform::joined(NativeView(plan.path.native()), own);
      return std::filesystem::path(
          platform::joined(NativeView(folder_path), NativeView(name.native())));
    }
  }
  return std::filesystem::path(
      platform::joined(NativeView(plan.path.native()), NativeView(name.native())));
}

std::filesystem::path output_of(const OutputPlan& plan, const std::filesystem::path& source,
                                const std::filesystem::path* folder) {
  switch (plan.place) {
    case OutputPlan::Place::Beside: break;
    case OutputPlan::Place::UnderFolder: return output_under(plan, source, folder);
    case OutputPlan::Place::Named: return plan.path;
  }
  return norvik::vorn::output_path(source);
}

// The same file under two names, or twice under one.
bool same_source(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  const auto first = platform::stamp_of(a, platform::Links::Follow);
  const auto second = platform::stamp_of(b, platform::Links::Follow);
  return first && second && *first && *second && (*first)->identity == (*second)->identity;
}

// The output's path as outputs are told apart in one folder: Windows compares names letter
// case aside, as NTFS does (each character's simple upper-case mapping), POSIX byte for byte.
std::string output_key(const std::filesystem::path& output) {
  std::string key = path_utf8(output);
  if constexpr (platform::windows_path_rules<Unit>) key = norvik::text::to_upper_simple(key);
  return key;
}

// Under --out-dir, two different sources of one output would overwrite each other: the later
// is refused, naming the earlier, whatever becomes of that one. The same source twice (also by
// two names) converts twice, as it does beside itself.
void refuse_shared_outputs(std::vector<WorkItem>& work_list) {
  std::unordered_map<std::string, std::size_t> first_of;
  for (std::size_t item = 0; item < work_list.size(); ++item) {
    WorkItem& later = work_list[item];
    const auto [where, added] = first_of.try_emplace(output_key(later.output), item);
    if (added) continue;
    const WorkItem& earlier = work_list[where->second];
    if (same_source(earlier.path, later.path)) continue;
    later.refused = io::IoError{io::IoErrorKind::InvalidData,
                                quoted(later.output) + " is the output of " +
                                    quoted(earlier.path) + " already, earlier in this run",
                                std::nullopt, "choosing the output file", 0};
  }
}

}  // namespace

std::vector<InputAccount> examine_inputs(const std::vector<std::filesystem::path>& inputs) {
  std::vector<InputAccount> accounts;
  accounts.reserve(inputs.size());
  auto examine = [&](const std::filesystem::path& input,
                     const std::optional<std::filesystem::path>& pattern) {
    InputAccount account{input, InputResult::NotFound, PassedOverReason::Extension, 0, pattern};
    if (platform::is_folder(input)) {
      account.result = InputResult::Folder;
    } else if (source_format_of(input) != nullptr) {
      // Kept whether it exists or not: its conversion fails and says so.
      account.result = InputResult::SourceFile;
    } else if (!platform::path_exists(input)) {
      report_missing(input);
    } else {
      account.result = InputResult::PassedOver;
      account.reason = passed_over_reason(input);
      report_passed_over(input, account.reason);
    }
    accounts.push_back(std::move(account));
  };
  for (const auto& input : inputs) {
    if (!platform::arguments_hold_wildcards() || !holds_wildcard(NativeView(input.native()))) {
      examine(input, std::nullopt);
      continue;
    }
    const auto found = expand_pattern(input);
    if (found.empty()) {
      report_missing(input);
      accounts.push_back({input, InputResult::NotFound, PassedOverReason::Extension, 0, {}});
    }
    for (const auto& match : found) examine(match, input);
  }
  return accounts;
}

std::vector<WorkItem> gather_work(std::vector<InputAccount>& inputs, const OutputPlan& plan) {
  std::vector<WorkItem> work_list;
  for (const InputAccount& input : inputs) {
    if (input.result != InputResult::SourceFile) continue;
    work_list.push_back(
        {input.path, source_format_of(input.path), output_of(plan, input.path, nullptr), {}});
  }

  for (InputAccount& folder : inputs) {
    if (folder.result != InputResult::Folder) continue;
    auto listing = platform::list_directory(folder.path);
    if (!listing) {
      folder.result = InputResult::UnreadableFolder;
      report_unlisted(folder.path);
      continue;
    }
    for (std::size_t i = 0; i < listing->names.size(); ++i) {
      // The extension first: an entry of no source format is never examined.
      const SourceFormat* format = source_format_of(listing->names[i]);
      if (format == nullptr) continue;
      // In the form the system takes literally (Windows): a listed aux.pravex is that file.
      std::filesystem::path entry = platform::entry_path(folder.path, listing->names[i]);
      if (!listing->not_folders[i] && platform::is_folder(entry)) continue;
      std::filesystem::path output = output_of(plan, entry, &folder.path);
      work_list.push_back({std::move(entry), format, std::move(output), {}});
      ++folder.files;
    }
    // A listing the system gave up part-way keeps what it found, and says so.
    if (!listing->complete) {
      folder.result = InputResult::UnreadableFolder;
      report_unlisted(folder.path);
    }
  }
  if (plan.place == OutputPlan::Place::UnderFolder) refuse_shared_outputs(work_list);

  const ConsoleSpan found[] = {
      {"Found " + std::to_string(work_list.size()) + ' ' + format_names() + " files",
       ConsoleColor::White, {}}};
  norvik::console::print_labelled("Converter", found, true);
  return work_list;
}

void make_output_folders(std::vector<WorkItem>& work_list) {
  // Outputs of one folder stand together in the work list, mostly: the last folder made (or
  // refused) is remembered, and every other is asked of the system, which finds it at once.
  std::filesystem::path last_folder;
  std::optional<io::IoError> last_error;
  bool any = false;
  for (WorkItem& item : work_list) {
    if (item.refused) continue;
    const std::filesystem::path folder = item.output.parent_path();
    if (folder.empty()) continue;
    if (!any || folder.native() != last_folder.native()) {
      any = true;
      last_folder = folder;
      last_error.reset();
      if (auto made = platform::create_folders(folder); !made) {
        last_error = io::os_error(made.error(), "creating the output folder " + quoted(folder));
      }
    }
    if (last_error) item.refused = last_error;
  }
}

}  // namespace ambrel
