// Whether each texture file of a model is there: looked up beside the model's file, names split
// at "/" and "\", letter case compared as Windows would and as Linux would.
#include "norvik/platform/folders.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "norvik/vorn/vorn_schema.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

namespace platform = norvik::platform;
namespace schema = norvik::vorn::schema;
using norvik::vorn::VornNodeId;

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

// The materials of a Vorn model and their texture files (each "matl" of a "modl", its name and
// the path of each of its "file" children, as the schema places them), gathered in one walk.
class MaterialFiles final : public norvik::vorn::VornVisitor {
 public:
  struct Material {
    std::string name;
    std::vector<std::string> files;
  };
  std::vector<Material> materials;

  void node_start(const norvik::vorn::VornNodeHeader& node) override {
    path_.resize(node.depth);
    path_.push_back(node.identifier);
    if (at(VornNodeId::Material)) materials.emplace_back();
  }
  void property(std::string_view name, norvik::vorn::VornValueReader& values) override {
    if (values.count() == 0) return;
    const bool material_name = at(VornNodeId::Material) && schema::is(schema::material::name, name, values.type());
    const bool file_name = at(VornNodeId::File) && schema::is(schema::file::path, name, values.type());
    if (!material_name && !file_name) return;
    auto text = values.next_string();
    if (!text) return;
    if (material_name) materials.back().name = *text;
    else materials.back().files.emplace_back(*text);
  }

 private:
  // The node started last is a node of this identifier where the schema puts it.
  bool at(VornNodeId id) const { return schema::stands_where(path_, id); }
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
