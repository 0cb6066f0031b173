// Whether each texture file of a model is there: looked up beside the model's file, names split
// at "/" and "\", letter case compared as Windows would and as Linux would.
#include "norvik/platform/folders.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

namespace platform = norvik::platform;
using norvik::vorn::VornNodeId;
using norvik::vorn::VornPropertyType;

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

// The materials of a Vorn model and their texture files ("matl" nodes under "modl", their "n",
// and the "p" of their "file" children), gathered in one walk over the file.
class MaterialFiles final : public norvik::vorn::VornVisitor {
 public:
  struct Material {
    std::string name;
    std::vector<std::string> files;
  };
  std::vector<Material> materials;

  void node_start(const norvik::vorn::VornNodeHeader& node) override {
    path_.push_back(node.identifier);
    if (in(VornNodeId::Model, VornNodeId::Material)) materials.emplace_back();
  }
  void property(std::string_view name, norvik::vorn::VornValueReader& values) override {
    if (values.type() != VornPropertyType::String || values.count() == 0) return;
    const bool material_name = name == "n" && in(VornNodeId::Model, VornNodeId::Material);
    const bool file_name = name == "p" && path_.size() >= 4 &&
                           path_[path_.size() - 1] == VornNodeId::File &&
                           path_[path_.size() - 2] == VornNodeId::Material &&
                           path_[path_.size() - 3] == VornNodeId::Model;
    if (!material_name && !file_name) return;
    auto text = values.next_string();
    if (!text) return;
    if (material_name) materials.back().name = *text;
    else materials.back().files.emplace_back(*text);
  }
  void node_end(const norvik::vorn::VornNodeHeader&) override { path_.pop_back(); }

 private:
  // The node started last is `child` and its parent `parent`, right under a root.
  bool in(VornNodeId parent, VornNodeId child) const {
    return path_.size() == 3 && path_[1] == parent && path_[2] == child;
  }
  std::vector<VornNodeId> path_;
};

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
    // The file was checked whole when it was listed; a walk that fails now finds what it finds.
    auto source = vorn->open();
    if (!source) return report;
    MaterialFiles found_files;
    (void)norvik::vorn::walk(**source, found_files);
    for (const auto& material : found_files.materials) {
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
