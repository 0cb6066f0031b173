#pragma once
// ASCII test texts as UTF-16, as Windows hands a command line over.
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::testing {

inline std::u16string u16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

inline std::vector<std::u16string> u16s(const std::vector<std::string>& texts) {
  std::vector<std::u16string> out;
  for (const auto& text : texts) out.push_back(u16(text));
  return out;
}

}  // namespace ambrel::testing
