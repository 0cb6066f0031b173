// Whether each texture file of a model is there: looked up beside the model's file, names split
// at "/" and "\", letter case compared as Windows would and as Linux would.
#include "norvik/platform/folders.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

namespace platform = norvik::platform;

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TextureFound look_up(const std::filesystem::path& model_file, std::string_view name) {
  std::filesystem::path folder = model_file.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::filesystem::path> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i != name.size() && name[i] != '/' && name[i] != '\\') continue;
    const std::string_view part = name.substr(start, i - start);
    if (part.empty()) {
      // A name that starts with a separator starts at the top of the file system.
      if (start == 0 && i != name.size()) folder = "/";
    } else if (start == 0 && part.size() == 2 && part[1] == ':') {
      folder = utf8_path(std::string(part) + "/");  // a drive letter
    } else {
      names.push_back(utf8_path(part));
    }
    start = i + 1;
  }
  const platform::FoundPath found = platform::find_file(folder, names);
  TextureFound result;
  switch (found.match) {
    case platform::PathMatch::Exact: result.status = TextureFound::Status::Found; break;
    case platform::PathMatch::OtherCase: result.status = TextureFound::Status::OtherCase; break;
    case platform::PathMatch::Missing: result.status = TextureFound::Status::Missing; break;
  }
  if (found.match == platform::PathMatch::OtherCase) {
    for (const auto& part : found.names) {
      if (!result.found_as.empty()) result.found_as += '/';
      result.found_as += utf8_of(part);
    }
  }
  return result;
}

}  // namespace

TextureReport find_textures(const Content& content, const std::filesystem::path& file) {
  TextureReport report;
  if (const auto* model = std::get_if<ModelContent>(&content)) {
    for (const auto& material : model->model.materials) {
      auto& found = report.emplace_back();
      for (const auto& texture : material.textures)
        found.push_back(look_up(file, texture.file_name));
    }
  } else if (const auto* vorn = std::get_if<VornListing>(&content)) {
    // Gathered as the file was validated.
    for (const auto& material : vorn->materials) {
      auto& found = report.emplace_back();
      for (const std::string& name : material.files) {
        TextureFound entry = look_up(file, name);
        entry.material = material.name;
        entry.file = name;
        found.push_back(std::move(entry));
      }
    }
  }
  return report;
}

}  // namespace ambrel::inspect
