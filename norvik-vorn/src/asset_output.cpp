/*
 * Turns a source path into the path of its Vorn file, replacing the extension or adding one.
 */
#include "norvik/vorn/asset_output.hpp"

#include "norvik/platform/path_text.hpp"

namespace norvik::vorn {

std::filesystem::path output_path(const std::filesystem::path& source) {
  const std::filesystem::path::string_type& text = source.native();
  const auto extension = platform::extension(std::basic_string_view(text));
  std::filesystem::path::string_type output;
  if (extension) {
    // The view points into text just past the dot, so the dot is kept: "a.fbx" leaves "a." and
    // gives "a.vorn".
    output = text.substr(0, static_cast<std::size_t>(extension->data() - text.data()));
  } else {
    output = text;
    output += '.';
  }
  for (const char c : std::string_view("vorn")) output += static_cast<std::filesystem::path::value_type>(c);
  return std::filesystem::path(std::move(output));
}

}  // namespace norvik::vorn
