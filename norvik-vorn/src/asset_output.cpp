#include "norvik/vorn/asset_output.hpp"

namespace norvik::vorn {

std::filesystem::path output_path(const std::filesystem::path& source) {
  using String = std::filesystem::path::string_type;
  String name = source.filename().native();
  const auto dot = name.rfind(std::filesystem::path::value_type{'.'});
  std::filesystem::path output = source;
  if (dot != String::npos && dot != 0) {
    name.resize(dot + 1);
    output.replace_filename(name);
  } else {
    output += ".";
  }
  output += "vorn";
  return output;
}

}  // namespace norvik::vorn
