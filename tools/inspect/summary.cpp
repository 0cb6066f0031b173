// Summaries of what was read: the facts both renderers show, found once.
#include "summary.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "norvik/io/load.hpp"
#include "norvik/io/run.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace ambrel::inspect {

namespace io = norvik::io;

namespace {

using namespace norvik::animation;
using namespace norvik::model;
using norvik::Vector3;

// Anything that is neither a notification nor a blend shape counts as a bone's track, so a new
// attribute that belongs to no bone has to be excluded here as well.
bool is_bone_attribute(CurveAttribute attribute) {
  return attribute != CurveAttribute::Notification && attribute != CurveAttribute::BlendShape;
}

// Without keys the stored first and last frames are not read, so an empty curve cannot widen the
// animation's range.
std::optional<FrameRange> frame_range(const Curve& curve) {
  if (curve.key_count() == 0) return std::nullopt;
  return FrameRange{curve.first_frame, curve.last_frame};
}

AnimationSummary summarise_animation(const Animation& animation, const Options& options) {
  AnimationSummary summary;
  summary.frame_rate = animation.framerate;
  summary.looping = animation.looping;
  BoneGrouping<std::string_view> grouping;
  for (const Curve& curve : animation.curves) {
    if (const auto range = frame_range(curve)) {
      // The first keyed curve sets the range as it stands; starting from zero instead would pull
      // every range down to frame 0. Later curves only widen it: 5 to 9 and then 2 to 7 gives 2 to
      // 9.
      summary.frames = summary.frames ? FrameRange{std::min(summary.frames->first, range->first),
                                                   std::max(summary.frames->last, range->last)}
                                      : *range;
    }
    if (is_bone_attribute(curve.attribute)) {
      auto& bones = summary.keyed_bones;
      // Ask this once per bone curve and in file order, since each call records the name and rank
      // for the next. The first call returns true, so bones.back() below has an element. Ranks 0,
      // 1, 0 under one name make two bones, the first with two tracks.
      if (grouping.starts_bone(curve.name.view(), static_cast<int>(curve.attribute))) {
        bones.push_back({curve.name.view(), {}});
      }
      bones.back().tracks.push_back(
          {name_of(curve.attribute), name_of(curve.mode), curve.key_count()});
    } else if (curve.attribute == CurveAttribute::Notification) {
      // The count covers all the curve's keys while the span stops at what the options show. The
      // span points into the curve's own frames, and first() requires that shown() gives no more
      // than their number.
      summary.notifications.push_back(
          {curve.name.view(), curve.key_count(),
           std::span(curve.frames).first(shown(curve.frames.size(), options))});
    } else {
      summary.blend_shape_curves.push_back(
          {curve.name.view(), curve.key_count(), frame_range(curve)});
    }
  }
  for (const CurveModeOverride& entry : animation.mode_overrides) {
    summary.overrides.push_back({entry.name.view(), name_of(entry.mode), entry.override_translation,
                                 entry.override_rotation, entry.override_scale});
  }
  return summary;
}

ModelSummary summarise_model(const ModelContent& content, const TextureReport* textures) {
  const Model& model = content.model;
  ModelSummary summary;
  const auto& bones = model.skeleton.bones;
  for (const Bone& bone : bones) {
    // A parent of 7 among four bones is kept but marked as not found. So is -1, so the sign has to
    // tell a root from a bad index.
    summary.bones.push_back(
        {bone.name ? std::optional<std::string_view>(*bone.name) : std::nullopt, bone.parent,
         bone.parent >= 0 && static_cast<std::size_t>(bone.parent) < bones.size()});
  }
  for (const Mesh& mesh : model.meshes) {
    ModelSummary::Mesh& entry = summary.meshes.emplace_back(ModelSummary::Mesh{
        mesh.vertex_count, mesh.face_count, mesh.uv_layers(), mesh.maximum_influence, mesh.colours.has_value(),
        mesh.material_indices, used_material(mesh), std::nullopt});
    // An index past the materials stays in the entry without a name: 9 with two materials gives
    // material 9 and no material_name.
    if (entry.material && *entry.material < model.materials.size())
      entry.material_name = model.materials[static_cast<std::size_t>(*entry.material)].name;
  }
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const Material& material = model.materials[i];
    ModelSummary::Material& entry = summary.materials.emplace_back();
    entry.name = material.name;
    for (std::size_t t = 0; t < material.textures.size(); ++t) {
      const MaterialTexture& texture = material.textures[t];
      // The report is matched to the model by position, so both indices are checked; a texture it
      // does not reach gets a null pointer. The stored pointers lead into the report, which has to
      // outlive the summary.
      const bool looked_up = textures && i < textures->size() && t < (*textures)[i].size();
      entry.textures.push_back({name_of(texture.usage).words, texture.file_name,
                                looked_up ? &(*textures)[i][t] : nullptr});
    }
  }
  for (const BlendShape& shape : model.blend_shapes)
    summary.blend_shapes.push_back({shape.name.view(), shape.base_mesh, shape.vertex_count});
  summary.box = content.box;
  return summary;
}

VornSummary summarise_vorn(const VornListing& listing, const TextureReport* textures) {
  VornSummary summary{norvik::vorn::VornFile::version, listing.roots, listing.nodes, &listing, {}};
  // An absent or empty report leaves the list unset, while materials that have no textures give a
  // list that is set but empty.
  if (textures && !textures->empty()) {
    summary.textures.emplace();
    for (const auto& material : *textures) {
      for (const TextureFound& found : material) summary.textures->push_back(&found);
    }
  }
  return summary;
}

}  // namespace

// The alternative held by the content picks the summary. The last step takes whatever is left as a
// Vorn listing, so a further alternative in Content would make std::get throw until it has its own
// branch.
Summary summarise(const Content& content, const Options& options, const TextureReport* textures) {
  if (const auto* animation = std::get_if<AnimationContent>(&content))
    return summarise_animation(animation->animation, options);
  if (const auto* model = std::get_if<ModelContent>(&content))
    return summarise_model(*model, textures);
  return summarise_vorn(std::get<VornListing>(content), textures);
}

io::IoResult<std::optional<Box>> bounding_box(const Model& model, io::ByteSource& source) {
  picture::BoxOf box;
  io::RunBuffers buffers;
  for (const Mesh& mesh : model.meshes) {
    const io::Run& positions = mesh.positions;
    // Entries lie a stride apart and the position is read from the start of each, so the pointer
    // moves by the stride and not by the size of a Vector3. One box and one set of buffers serve
    // all the meshes.
    auto status = io::for_each_piece(source, positions, buffers, [&](const std::byte* entry, std::size_t entries) {
      for (std::size_t i = 0; i < entries; ++i, entry += positions.stride) {
        const auto p = io::load_le<Vector3>(entry);
        box.add(p.x, p.y, p.z);
      }
    });
    // One failed read ends the whole call with its error, so a box of only some meshes is not
    // returned.
    if (!status) return std::unexpected(std::move(status.error()));
  }
  const auto corners = box.corners();
  // No corners is a success with an empty box, which a caller can tell from a failed read.
  if (!corners) return std::optional<Box>();
  auto vector = [](const picture::Vec3& v) { return Vector3{v.x, v.y, v.z}; };
  return std::optional<Box>(Box{vector((*corners)[0]), vector((*corners)[1])});
}

}  // namespace ambrel::inspect
