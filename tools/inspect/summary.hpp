#pragma once
// What a report says about a file, built once from what was read and then laid out by the text
// renderer (text_report.cpp) and the JSON renderer (json_report.cpp), so that the two cannot
// disagree about a fact. Names are views into what was read, which outlives the summary. A Vorn
// file's tree is the one part not held: both renderers walk it (vorn_walk.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/crash.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {

// Bones' curves as the readers give them: each bone's translation, rotation and scale in turn
// (and their components), so a curve of another name, or whose rank (its attribute, or its
// channel and component) does not rise, starts the next bone: two bones of one name stay two.
template <class Name>
struct BoneGrouping {
  Name name{};
  int rank = -1;
  bool any = false;
  // Whether the curve of `next_name` and `next_rank` that comes next starts a bone.
  bool starts_bone(const Name& next_name, int next_rank) {
    const bool starts = !any || next_name != name || next_rank <= rank;
    if (starts) name = next_name;
    rank = next_rank;
    any = true;
    return starts;
  }
};

struct FrameRange {
  std::uint32_t first, last;
};

struct AnimationSummary {
  struct Track {  // one keyed curve of a bone
    std::string_view attribute;  // "translation", "rotation", ...
    std::string_view mode;       // "absolute", "additive", "relative"
    std::uint64_t keys;
  };
  // A bone's curves: a run of curves of one name whose attributes rise, so two bones of one name
  // stay two.
  struct KeyedBone {
    std::string_view name;
    std::vector<Track> tracks;
  };
  struct Notification {
    std::string_view name;
    std::uint64_t count;                   // of its frames
    std::span<const std::uint32_t> shown;  // the frames listed: the first few, or all
  };
  struct BlendShapeCurve {
    std::string_view name;
    std::uint64_t keys;
    std::optional<FrameRange> frames;  // nothing without keys
  };
  struct Override {
    std::string_view name;
    std::string_view mode;
    bool translation, rotation, scale;  // what it overrides
  };

  float frame_rate = 0;
  bool looping = false;
  std::optional<FrameRange> frames;  // of every curve's keys; nothing without any
  std::vector<KeyedBone> keyed_bones;
  std::vector<Notification> notifications;
  std::vector<BlendShapeCurve> blend_shape_curves;
  std::vector<Override> overrides;
};

struct ModelSummary {
  struct Bone {
    std::optional<std::string_view> name;  // nothing: the file gives none
    std::int32_t parent;                   // as stored; negative for none
    bool parent_found;                     // the parent is one of the model's bones
  };
  struct Mesh {
    std::uint32_t vertices, faces, uv_layers, influences;
    bool colours;
    std::span<const std::int64_t> material_indices;  // one per UV layer, as stored
    // The material the converter gives the mesh (its first index, when not negative), and its
    // name when the model has such a material.
    std::optional<std::uint64_t> material;
    std::optional<std::string_view> material_name;
  };
  struct Texture {
    std::string_view usage;  // "albedo", "normal", ...
    std::string_view file;
    const TextureFound* found;  // whether the file is there; nothing when not looked up
  };
  struct Material {
    std::string_view name;
    std::vector<Texture> textures;
  };
  struct BlendShape {
    std::string_view name;
    std::uint32_t mesh;
    std::uint64_t vertices;
  };

  std::vector<Bone> bones;
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<BlendShape> blend_shapes;
  std::optional<Box> box;  // nothing without vertices
};

struct VornSummary {
  std::uint32_t version;
  std::uint32_t roots;
  std::uint64_t nodes;
  const VornListing* listing;  // walked again for the tree
  // A Vorn model's texture files, material by material (each names its material and file);
  // nothing for a file without materials.
  std::optional<std::vector<const TextureFound*>> textures;
};

using Summary = std::variant<AnimationSummary, ModelSummary, VornSummary>;

// `textures` (for a model, from find_textures) are joined to its materials when given.
Summary summarise(const Content& content, const Options& options,
                  const TextureReport* textures = nullptr);

// A crash report that reads as one: its text, and its parts when it has the report's shape (a
// report of another shape is shown as it is).
struct CrashSummary {
  std::string_view text;
  std::optional<crash::ReportParts> parts;
};
// Fails with why the text is no report: it could not be read, or it does not start as one.
norvik::io::IoResult<CrashSummary> summarise_crash_report(
    const norvik::io::IoResult<std::string>& report);

}  // namespace ambrel::inspect
