// The name rewriting on arbitrary bytes. It never crashes; its result is never empty, never
// "default", never starts with a digit, holds no space, path or control character and no
// trailing dot; rewriting a result changes nothing; valid UTF-8 stays valid. For short valid
// names the result is also compared with the rules written as regular expressions over code
// points, an independent statement of the same rewriting.
#include <algorithm>
#include <regex>
#include <string>
#include <string_view>

#include "ambrel/stroval.hpp"
#include "fuzz_support.hpp"
#include "norvik/text/utf.hpp"

namespace {

std::wstring to_code_points(std::string_view utf8) {
  std::wstring out;
  std::size_t pos = 0;
  while (pos < utf8.size()) out += static_cast<wchar_t>(*norvik::text::decode_utf8(utf8, pos));
  return out;
}

std::string to_utf8(const std::wstring& code_points) {
  std::string out;
  for (wchar_t c : code_points) norvik::text::append_utf8(out, static_cast<char32_t>(c));
  return out;
}

std::string by_regular_expressions(std::string_view name) {
  static_assert(sizeof(wchar_t) == 4, "code points are held in wchar_t");
  static const std::wregex replaced_characters(L"[ /\\?<>\\\\:\\*\\|\":]");
  static const std::wregex control_characters(L"[\\x00-\\x1f\\x80-\\x9f]");
  static const std::wregex only_dots(L"^\\.+$");
  static const std::wregex device(L"^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\.[\\s\\S]*)?$",
                                  std::regex::ECMAScript | std::regex::icase);
  static const std::wregex trailing_dots_and_spaces(L"[\\. ]+$");
  std::wstring s = to_code_points(name);
  s = std::regex_replace(s, replaced_characters, L"_");
  s = std::regex_replace(s, control_characters, L"_");
  if (std::regex_match(s, only_dots)) s = L"_";
  if (std::regex_match(s, device)) s = L"_";
  s = std::regex_replace(s, trailing_dots_and_spaces, L"_");
  if (s.empty() || s == L"default") {
    s = L"_default";
  } else if (s[0] >= L'0' && s[0] <= L'9') {
    s.insert(0, 1, L'_');
  }
  return to_utf8(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string once = stroval::sanitize_name(name);
  NORVIK_CHECK(!once.empty() && once != "default" && !(once[0] >= '0' && once[0] <= '9'),
               "an empty, \"default\" or digit-led result");
  NORVIK_CHECK(std::ranges::none_of(once, [](char c) {
                 const auto byte = static_cast<unsigned char>(c);
                 return byte < 0x20 || std::string_view(" /?<>\\:*|\"").find(c) != std::string_view::npos;
               }),
               "a space, path or control character is left");
  NORVIK_CHECK(once.back() != '.', "a trailing dot is left");
  NORVIK_CHECK(stroval::sanitize_name(once) == once, "rewriting a rewritten name changed it");
  if (norvik::text::is_valid_utf8(name)) {
    NORVIK_CHECK(norvik::text::is_valid_utf8(once), "valid UTF-8 became invalid");
    // The standard library's regular expressions recurse per character: short names only.
    if (size <= 64) {
      NORVIK_CHECK(once == by_regular_expressions(name), "the rewriting differs from its rules");
    }
  }
  return 0;
}
