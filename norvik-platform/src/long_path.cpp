// The extended form of long Windows paths: text alone, no system call.
#include "norvik/platform/long_path.hpp"

#include "norvik/platform/path_text.hpp"

namespace norvik::platform {
namespace {

enum class Root : unsigned char {
  Taken,     // extended or device form: the system takes it literally already
  Drive,     // C:\...
  Unc,       // \\server\share\...
  Relative,  // walk.pravex, \Assets, C:walk.pravex
};

Root root_of(std::u16string_view path) {
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && is_separator(path[3])) {
    return Root::Taken;
  }
  if (path.starts_with(u"\\??\\")) return Root::Taken;
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && is_separator(path[2])) {
    return Root::Drive;
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return Root::Unc;
  return Root::Relative;
}

// The next component of `rest` (up to a separator), taken off it with that separator.
std::u16string_view take_component(std::u16string_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  const std::u16string_view component = rest.substr(0, end);
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return component;
}

// `absolute` (a drive or UNC path) in the extended form.
std::optional<std::u16string> extended_form(std::u16string_view absolute, Root root) {
  std::u16string out;
  out.reserve(absolute.size() + 8);
  std::u16string_view rest;
  if (root == Root::Drive) {
    out = u"\\\\?\\";
    out += absolute[0];
    out += u":\\";
    rest = absolute.substr(3);
  } else {
    out = u"\\\\?\\UNC\\";
    rest = absolute.substr(2);
    for (int part = 0; part < 2; ++part) {  // the server, then the share
      const std::u16string_view name = take_component(rest);
      if (name.empty()) return std::nullopt;
      out += name;
      out += u'\\';
    }
  }
  const bool trailing_separator = !rest.empty() && is_separator(rest.back());
  // Every component added ends with a separator; ".." never goes below the root.
  const std::size_t root_length = out.size();
  while (!rest.empty()) {
    const std::u16string_view component = take_component(rest);
    if (component.empty() || component == u".") continue;
    if (component == u"..") {
      if (out.size() > root_length) out.resize(out.rfind(u'\\', out.size() - 2) + 1);
      continue;
    }
    out += component;
    out += u'\\';
  }
  if (!trailing_separator && out.size() > root_length) out.pop_back();
  return out;
}

}  // namespace

std::optional<std::u16string> long_path_form(std::u16string_view path,
                                             FullPathFunction full_path) {
  Root root = root_of(path);
  if (root == Root::Taken) return std::nullopt;
  if (root != Root::Relative) {
    if (path.size() < long_path_threshold) return std::nullopt;
    return extended_form(path, root);
  }
  const std::u16string absolute = full_path(path);
  root = root_of(absolute);
  // A relative path short enough once absolute is resolved by the system as it always was.
  if (root == Root::Taken || root == Root::Relative || absolute.size() < long_path_threshold) {
    return std::nullopt;
  }
  return extended_form(absolute, root);
}

std::u16string listed_entry_form(std::u16string_view folder, std::u16string_view name,
                                 FullPathFunction full_path) {
  if (root_of(folder) == Root::Taken) return joined(folder, name);
  const std::u16string absolute = full_path(folder);
  const Root root = root_of(absolute);
  if (root == Root::Drive || root == Root::Unc) {
    if (auto form = extended_form(absolute, root)) return joined(std::u16string_view(*form), name);
  }
  return joined(folder, name);
}

}  // namespace norvik::platform
