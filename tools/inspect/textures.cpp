// Whether each texture file of a model is there: looked up in the model's folder, names split
// at "/" and "\", letter case compared as Windows would and as Linux would. Nothing outside the
// model's folder is looked at, each folder is listed at most once per model, and no more than a
// budget of entries are read in all.
#include "norvik/platform/folders.hpp"
#include "norvik/platform/path_text.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

namespace platform = norvik::platform;

TextureFound look_up(platform::FolderListings& listings, std::string_view name) {
  TextureFound result;
  const TextureParts parts = texture_parts(name);
  if (parts.not_looked_up) {
    result.status = *parts.not_looked_up;
    return result;
  }
  const platform::FoundPath found = platform::find_file(listings, parts.parts);
  switch (found.match) {
    case platform::PathMatch::Exact: result.status = TextureFound::Status::Found; break;
    case platform::PathMatch::OtherCase: result.status = TextureFound::Status::OtherCase; break;
    case platform::PathMatch::Missing: result.status = TextureFound::Status::Missing; break;
    case platform::PathMatch::Outside: result.status = TextureFound::Status::Outside; break;
    case platform::PathMatch::OverBudget: result.status = TextureFound::Status::OverBudget; break;
  }
  if (found.match == platform::PathMatch::OtherCase) {
    for (const std::string& part : found.names) {
      if (!result.found_as.empty()) result.found_as += '/';
      result.found_as += part;
    }
  }
  return result;
}

}  // namespace

TextureParts texture_parts(std::string_view name) {
  // Read by Windows rules, whose roots and separators include POSIX ones: a name either system
  // may be asked to open.
  if (platform::is_rooted<char, true>(name)) return {TextureFound::Status::Absolute, {}};
  if (name.size() > texture_name_limit) return {TextureFound::Status::TooLong, {}};
  TextureParts split;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i != name.size() && !platform::is_separator<char, true>(name[i])) continue;
    if (i > start) {
      if (split.parts.size() == texture_part_limit) return {TextureFound::Status::TooDeep, {}};
      split.parts.push_back(name.substr(start, i - start));
    }
    start = i + 1;
  }
  return split;
}

TextureReport find_textures(const Content& content, const std::filesystem::path& file) {
  platform::FolderListings listings{.folder = file.parent_path(),
                                    .entry_budget = texture_entry_budget,
                                    .entries_read = 0,
                                    .below = {}};
  if (listings.folder.empty()) listings.folder = ".";
  TextureReport report;
  if (const auto* model = std::get_if<ModelContent>(&content)) {
    for (const auto& material : model->model.materials) {
      auto& found = report.emplace_back();
      for (const auto& texture : material.textures)
        found.push_back(look_up(listings, texture.file_name));
    }
  } else if (const auto* vorn = std::get_if<VornListing>(&content)) {
    // Gathered as the file was validated.
    for (const auto& material : vorn->materials) {
      auto& found = report.emplace_back();
      for (const std::string& name : material.files) {
        TextureFound entry = look_up(listings, name);
        entry.material = material.name;
        entry.file = name;
        found.push_back(std::move(entry));
      }
    }
  }
  return report;
}

}  // namespace ambrel::inspect
