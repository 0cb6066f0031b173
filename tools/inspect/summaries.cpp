// Summaries of the two source formats, as the converter's readers see them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "norvik/io/run.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {

namespace io = norvik::io;

namespace {

using namespace norvik::animation;
using namespace norvik::model;
using norvik::Vector3;

// Two overloads, so an argument of another integer type can be ambiguous. Callers therefore name
// the width, as in std::uint64_t{count}, where the braces also refuse a narrowing conversion. The
// signed one serves bone parents, which can be negative.
std::string number(std::uint64_t value) { return std::to_string(value); }
std::string number(std::int64_t value) { return std::to_string(value); }

// "1 vertex", "2 vertices".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return number(count) + ' ' + std::string(count == 1 ? one : many);
}

std::string_view attribute_name(CurveAttribute attribute) { return name_of(attribute); }
std::string_view mode_name(CurveMode mode) { return name_of(mode); }
std::string_view usage_name(TextureUsage usage) { return name_of(usage).words; }

// Decided by exclusion: an attribute added to the enum counts as a bone's until it is named here.
bool is_bone_attribute(CurveAttribute attribute) {
  return attribute != CurveAttribute::Notification && attribute != CurveAttribute::BlendShape;
}

// The keyed curves of one bone: a run of curves of one name whose attributes rise (the reader
// writes each bone's translation, rotation and scale in turn), so two bones of one name stay two.
struct BoneTracks {
  // The name and the tracks point into the animation, which must outlive this struct and keep its
  // curves in place.
  const norvik::text::SharedText* name;
  std::vector<const Curve*> tracks;
};

std::vector<BoneTracks> bone_tracks(const Animation& animation) {
  std::vector<BoneTracks> bones;
  for (const Curve& curve : animation.curves) {
    // Skipped curves do not end a run: a notification between a bone's translation and its
    // rotation leaves both in one entry.
    if (!is_bone_attribute(curve.attribute)) continue;
    // A new bone starts when the name changes or the attribute fails to rise. For "arm"
    // translation, "arm" rotation, "arm" translation, the third curve does not rise above the
    // second, so the result is two entries, with two tracks and one. Looking at the last track is
    // valid because every entry receives a curve right after it is made.
    if (bones.empty() || *bones.back().name != curve.name ||
        bones.back().tracks.back()->attribute >= curve.attribute) {
      bones.push_back(BoneTracks{&curve.name, {}});
    }
    bones.back().tracks.push_back(&curve);
  }
  return bones;
}

// Keeps the order of the animation's curves; the pointers stay valid only as long as those curves
// do.
std::vector<const Curve*> curves_of(const Animation& animation, CurveAttribute attribute) {
  std::vector<const Curve*> curves;
  for (const Curve& curve : animation.curves) {
    if (curve.attribute == attribute) curves.push_back(&curve);
  }
  return curves;
}

struct FrameRange {
  std::uint32_t first, last;
};

// Without keys the curve's first and last frame are not used, so an empty curve cannot widen the
// animation's range.
std::optional<FrameRange> frame_range(const Curve& curve) {
  if (curve.key_count() == 0) return std::nullopt;
  return FrameRange{curve.first_frame, curve.last_frame};
}

// Covers curves of every attribute, notifications and blend shapes included. Keys at 5 to 20 on
// one curve and 0 to 12 on another give 0 to 20.
std::optional<FrameRange> frame_range(const Animation& animation) {
  std::optional<FrameRange> range;
  for (const Curve& curve : animation.curves) {
    if (const auto curve_range = frame_range(curve)) {
      // The first curve with keys sets the range as it is; starting from 0 instead would wrongly
      // pull the first frame down to 0.
      range = range ? FrameRange{std::min(range->first, curve_range->first),
                                 std::max(range->last, curve_range->last)}
                    : *curve_range;
    }
  }
  return range;
}

// The result never exceeds the count, so callers can index up to it without a further check.
std::size_t shown(std::size_t count, const Options& options) {
  return options.full ? count : std::min(count, few_values);
}

void print_vector(TextOut& out, Vector3 v) {
  out.text("(").add(Tone::Number, float_text(v.x)).text(", ").add(Tone::Number, float_text(v.y));
  out.text(", ").add(Tone::Number, float_text(v.z)).text(")");
}

// An axis without extent arrives here from bounding_box as NaN, so the components go through the
// writer's float call and not through plain number text.
void write_vector(JsonWriter& json, Vector3 v) {
  json.begin_array(JsonWriter::Layout::Inline);
  json.float_number(v.x);
  json.float_number(v.y);
  json.float_number(v.z);
  json.end_array();
}

void print_heading(TextOut& out, std::string_view label, std::size_t count) {
  out.text("  ").text(label).text(": ").add(Tone::Number, number(std::uint64_t{count})).end_line();
}

}  // namespace

// ---- Animation ---------------------------------------------------------------------------

void print_animation(const Animation& animation, const Options& options, TextOut& out) {
  // The text report follows the same order as write_animation, so a value added to one usually
  // belongs at the same place in the other.
  out.text("  frame rate: ").add(Tone::Number, float_text(animation.framerate)).end_line();
  out.text("  looping: ").add(Tone::Number, animation.looping ? "yes" : "no").end_line();
  out.text("  frames: ");
  // The range is empty when no curve has a key, which is also the case for an animation without
  // curves.
  if (const auto range = frame_range(animation)) {
    out.add(Tone::Number, number(std::uint64_t{range->first})).text(" to ");
    out.add(Tone::Number, number(std::uint64_t{range->last}));
  } else {
    out.text("no keys");
  }
  out.end_line();

  const auto bones = bone_tracks(animation);
  print_heading(out, "keyed bones", bones.size());
  for (const BoneTracks& bone : bones) {
    out.text("    ").add(Tone::Name, quote(*bone.name)).text(": ");
    for (std::size_t i = 0; i < bone.tracks.size(); ++i) {
      // Tracks stand in rising attribute order, as bone_tracks collected them, each with its own
      // key count and mode.
      const Curve& track = *bone.tracks[i];
      if (i > 0) out.text(", ");
      out.text(attribute_name(track.attribute)).text(" ");
      out.add(Tone::Number, number(std::uint64_t{track.key_count()}));
      out.text(track.key_count() == 1 ? " key " : " keys ").text(mode_name(track.mode));
    }
    out.end_line();
  }

  const auto notifications = curves_of(animation, CurveAttribute::Notification);
  print_heading(out, "notifications", notifications.size());
  for (const Curve* curve : notifications) {
    const std::size_t count = curve->key_count();
    out.text("    ")
        .add(Tone::Name, quote(curve->name))
        .text(count == 1 ? ": frame " : ": frames ");
    // Only the listing is shortened, not the count behind it: with 12 keys of which 8 are listed,
    // the line ends in "... (4 more)".
    const std::size_t listed = shown(count, options);
    for (std::size_t k = 0; k < listed; ++k) {
      if (k > 0) out.text(", ");
      out.add(Tone::Number, number(std::uint64_t{curve->frames[k]}));
    }
    if (listed < count)
      out.text(", ... (").add(Tone::Number, number(std::uint64_t{count - listed})).text(" more)");
    out.end_line();
  }

  const auto blend_shapes = curves_of(animation, CurveAttribute::BlendShape);
  print_heading(out, "blend-shape curves", blend_shapes.size());
  for (const Curve* curve : blend_shapes) {
    out.text("    ").add(Tone::Name, quote(curve->name)).text(": ");
    out.add(Tone::Number, number(std::uint64_t{curve->key_count()}));
    out.text(curve->key_count() == 1 ? " key" : " keys");
    // A curve without keys ends after "0 keys", since it has no frames to name.
    if (const auto range = frame_range(*curve)) {
      out.text(", frames ").add(Tone::Number, number(std::uint64_t{range->first})).text(" to ");
      out.add(Tone::Number, number(std::uint64_t{range->last}));
    }
    out.end_line();
  }

  print_heading(out, "overrides", animation.mode_overrides.size());
  for (const CurveModeOverride& entry : animation.mode_overrides) {
    out.text("    ").add(Tone::Name, quote(entry.name)).text(": ").text(mode_name(entry.mode));
    // Joins the names of the set flags: translation and scale give "translation, scale". The
    // separator is added only once something stands before it. An override with no flag set is
    // still listed, as "for nothing".
    std::string what;
    for (const auto& [flag, name] : {std::pair{entry.override_translation, "translation"},
                                     std::pair{entry.override_rotation, "rotation"},
                                     std::pair{entry.override_scale, "scale"}}) {
      if (!flag) continue;
      what += what.empty() ? "" : ", ";
      what += name;
    }
    out.text(" for ").text(what.empty() ? "nothing" : what).end_line();
  }
}

// Writes members into an object the caller has already opened. Each key must be followed by
// exactly one value, so an absent value is written as null and not skipped.
void write_animation(const Animation& animation, const Options& options, JsonWriter& json) {
  json.key("frame_rate");
  json.float_number(animation.framerate);
  json.key("looping");
  json.boolean(animation.looping);
  json.key("frames");
  if (const auto range = frame_range(animation)) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("first");
    json.unsigned_number(range->first);
    json.key("last");
    json.unsigned_number(range->last);
    json.end_object();
  } else {
    json.null();
  }

  json.key("keyed_bones");
  json.begin_array();
  // The temporary list lives until the loop ends, and its pointers lead into the animation, not
  // into the list.
  for (const BoneTracks& bone : bone_tracks(animation)) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(*bone.name);
    json.key("tracks");
    json.begin_array();
    for (const Curve* track : bone.tracks) {
      json.begin_object();
      json.key("attribute");
      json.string(attribute_name(track->attribute));
      json.key("mode");
      json.string(mode_name(track->mode));
      json.key("keys");
      json.unsigned_number(track->key_count());
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("notifications");
  json.begin_array();
  for (const Curve* curve : curves_of(animation, CurveAttribute::Notification)) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(curve->name);
    // The count is the full number of keys even when the frames array below is shortened, so a
    // consumer can tell a cut list by comparing the two.
    json.key("count");
    json.unsigned_number(curve->key_count());
    json.key("frames");
    json.begin_array();
    const std::size_t listed = shown(curve->key_count(), options);
    for (std::size_t k = 0; k < listed; ++k) json.unsigned_number(curve->frames[k]);
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("blend_shape_curves");
  json.begin_array();
  for (const Curve* curve : curves_of(animation, CurveAttribute::BlendShape)) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(curve->name);
    json.key("keys");
    json.unsigned_number(curve->key_count());
    // Both frame keys are written even for a curve without keys, as null, so every entry has the
    // same members.
    const auto range = frame_range(*curve);
    json.key("first_frame");
    range ? json.unsigned_number(range->first) : json.null();
    json.key("last_frame");
    range ? json.unsigned_number(range->last) : json.null();
    json.end_object();
  }
  json.end_array();

  json.key("overrides");
  json.begin_array();
  for (const CurveModeOverride& entry : animation.mode_overrides) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(entry.name);
    json.key("mode");
    json.string(mode_name(entry.mode));
    // All three flags are written, false ones too, where the text report names only the set ones.
    json.key("translation");
    json.boolean(entry.override_translation);
    json.key("rotation");
    json.boolean(entry.override_rotation);
    json.key("scale");
    json.boolean(entry.override_scale);
    json.end_object();
  }
  json.end_array();
}

// ---- Model -------------------------------------------------------------------------------

io::IoResult<std::optional<Box>> bounding_box(const Model& model, io::ByteSource& source) {
  // The box starts inside out, so that the first number on an axis becomes both its low and its
  // high end.
  constexpr float inf = std::numeric_limits<float>::infinity();
  Box box{{inf, inf, inf}, {-inf, -inf, -inf}};
  bool any = false;
  // The two tests are independent, with no else, because the first value must set both ends: from
  // infinity and minus infinity, 3 gives 3 and 3, and a following -1 then lowers only the low end.
  auto widen = [](float value, float& low, float& high) {
    if (value < low) low = value;  // a NaN compares false both ways and is left out
    if (value > high) high = value;
  };
  // One set of buffers serves all the meshes instead of a new one for each.
  io::RunBuffers buffers;
  for (const Mesh& mesh : model.meshes) {
    // One entry per vertex, the stride apart, of which the first 12 bytes, three floats, are
    // wanted. With a stride of 32, bytes 12 to 31 of each entry are passed over.
    const io::Run positions{mesh.positions.offset, mesh.vertex_count, mesh.positions.stride, 12};
    // Positions arrive in pieces, so the box is widened as they pass and the whole array need not
    // be held at once.
    auto status = io::for_each_piece(source, positions, buffers, [&](const std::byte* entry, std::size_t entries) {
      for (std::size_t i = 0; i < entries; ++i, entry += positions.stride) {
        Vector3 p;
        // Copied out because the raw bytes need not be aligned for floats, and reading them
        // through a cast pointer would be undefined.
        std::memcpy(&p, entry, sizeof p);
        widen(p.x, box.min.x, box.max.x);
        widen(p.y, box.min.y, box.max.y);
        widen(p.z, box.min.z, box.max.z);
      }
    });
    // One unreadable mesh fails the whole call; a box of the remaining meshes is not returned.
    if (!status) return std::unexpected(std::move(status.error()));
    // This records that vertices exist, not that their coordinates are numbers. A model whose
    // coordinates are all NaN therefore still gets a box, unlike a model without vertices.
    any = any || mesh.vertex_count != 0;
  }
  if (!any) return std::optional<Box>();
  // An axis on which every coordinate was NaN has no extent.
  for (auto [low, high] : {std::pair{&box.min.x, &box.max.x}, std::pair{&box.min.y, &box.max.y},
                           std::pair{&box.min.z, &box.max.z}}) {
    // Low exceeds high only while both still hold their starting infinities, because a single
    // number on the axis makes them equal. NaN at both ends then marks the axis, and the other
    // axes keep their extent.
    if (*low > *high) *low = *high = std::numeric_limits<float>::quiet_NaN();
  }
  return std::optional<Box>(box);
}

// The texture report may be null. When given, it is read by position: its entry i belongs to
// material i, and within that its entry t to texture t.
void print_model(const ModelContent& content, TextOut& out, const TextureReport* textures) {
  const Model& model = content.model;
  const auto& bones = model.skeleton.bones;
  // A missing name differs from an empty one: the first prints as "(no name)", the second as a
  // quoted empty string.
  auto bone_name = [](const Bone& bone) {
    return bone.name ? quote(*bone.name) : std::string("(no name)");
  };
  print_heading(out, "bones", bones.size());
  for (std::size_t b = 0; b < bones.size(); ++b) {
    const Bone& bone = bones[b];
    out.text("    ")
        .add(Tone::Number, number(std::uint64_t{b}))
        .text(" ")
        .add(Tone::Name, bone_name(bone));
    // Any negative parent means none. The usual -1 is not shown, but another value is, so -2
    // prints "no parent (-2)".
    if (bone.parent < 0) {
      out.text(": no parent");
      if (bone.parent != -1)
        out.text(" (").add(Tone::Number, number(std::int64_t{bone.parent})).text(")");
    } else {
      out.text(": parent ").add(Tone::Number, number(std::int64_t{bone.parent}));
      // Converted only after the negative case is gone, since -1 would turn into a huge index. The
      // lookup uses the full list, so a parent that stands after its child is named too.
      const auto parent = static_cast<std::size_t>(bone.parent);
      if (parent < bones.size()) {
        out.text(" ").add(Tone::Name, bone_name(bones[parent]));
      } else {
        out.text(" (no such bone)");
      }
    }
    out.end_line();
  }

  print_heading(out, "meshes", model.meshes.size());
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const Mesh& mesh = model.meshes[m];
    out.text("    ").add(Tone::Number, number(std::uint64_t{m})).text(": ");
    out.text(counted(mesh.vertex_count, "vertex", "vertices")).text(", ");
    out.text(counted(mesh.face_count, "face", "faces")).text(", ");
    out.text(counted(mesh.uv_layers, "UV layer", "UV layers")).text(", ");
    out.text(counted(mesh.maximum_influence, "influence", "influences")).text(", ");
    out.text(mesh.colors ? "colours, " : "no colours, ");
    // The converter uses the first material index only.
    if (mesh.material_indices.empty() || mesh.material_indices.front() < 0) {
      out.text("no material");
    } else {
      // The index was found to be non-negative, so the cast keeps its value. It may still be past
      // the end: index 3 in a model with 3 materials prints "material 3 (no such material)".
      const auto index = static_cast<std::uint64_t>(mesh.material_indices.front());
      out.text("material ").add(Tone::Number, number(index));
      if (index < model.materials.size()) {
        out.text(" ").add(Tone::Name, quote(model.materials[index].name));
      } else {
        out.text(" (no such material)");
      }
    }
    out.end_line();
  }

  print_heading(out, "materials", model.materials.size());
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const Material& material = model.materials[i];
    out.text("    ")
        .add(Tone::Number, number(std::uint64_t{i}))
        .text(" ")
        .add(Tone::Name, quote(material.name));
    out.text(": ");
    if (material.textures.empty()) out.text("no textures");
    for (std::size_t t = 0; t < material.textures.size(); ++t) {
      if (t > 0) out.text(", ");
      out.text(usage_name(material.textures[t].usage)).text(" ");
      out.add(Tone::Name, quote(material.textures[t].file_name));
      // Both sizes are checked, so a report that is shorter than the material list leaves out the
      // status instead of reading past the end.
      if (textures && i < textures->size() && t < (*textures)[i].size())
        out.text(" (").text(texture_status_text((*textures)[i][t])).text(")");
    }
    out.end_line();
  }

  print_heading(out, "blend shapes", model.blend_shapes.size());
  for (const BlendShape& shape : model.blend_shapes) {
    out.text("    ").add(Tone::Name, quote(shape.name)).text(": mesh ");
    out.add(Tone::Number, number(std::uint64_t{shape.base_mesh})).text(", ");
    out.text(counted(shape.vertex_count, "vertex", "vertices")).end_line();
  }

  out.text("  bounding box: ");
  // The box is taken from the content, not computed here, so the content must have been read for a
  // report.
  if (const auto& box = content.box) {
    print_vector(out, box->min);
    out.text(" to ");
    print_vector(out, box->max);
  } else {
    out.text("none (no vertices)");
  }
  out.end_line();
}

void write_model(const ModelContent& content, JsonWriter& json, const TextureReport* textures) {
  const Model& model = content.model;
  // Bones are written without an index: the position in this array is the number that "parent"
  // refers to, so none may be skipped or reordered.
  json.key("bones");
  json.begin_array();
  for (const Bone& bone : model.skeleton.bones) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    // A bone without a name becomes null, which keeps it apart from one whose name is empty.
    bone.name ? json.string(*bone.name) : json.null();
    json.key("parent");
    // Written as read, negative or past the end, without the text report's remarks.
    json.signed_number(bone.parent);
    json.end_object();
  }
  json.end_array();

  json.key("meshes");
  json.begin_array();
  for (const Mesh& mesh : model.meshes) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("vertices");
    json.unsigned_number(mesh.vertex_count);
    json.key("faces");
    json.unsigned_number(mesh.face_count);
    json.key("uv_layers");
    json.unsigned_number(mesh.uv_layers);
    json.key("influences");
    json.unsigned_number(mesh.maximum_influence);
    json.key("colors");
    json.boolean(mesh.colors);
    // Holds every index of the mesh, where the text report shows only the first.
    json.key("material_indices");
    json.begin_array();
    for (const std::int64_t index : mesh.material_indices) json.signed_number(index);
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("materials");
  json.begin_array();
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const Material& material = model.materials[i];
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(material.name);
    json.key("textures");
    json.begin_array();
    for (std::size_t t = 0; t < material.textures.size(); ++t) {
      const MaterialTexture& texture = material.textures[t];
      json.begin_object();
      json.key("usage");
      json.string(usage_name(texture.usage));
      json.key("file");
      json.string(texture.file_name);
      // Without a report entry the texture has no status keys at all, which tells "not looked up"
      // from "missing".
      if (textures && i < textures->size() && t < (*textures)[i].size())
        write_texture_status((*textures)[i][t], json);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("blend_shapes");
  json.begin_array();
  for (const BlendShape& shape : model.blend_shapes) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(shape.name);
    json.key("mesh");
    json.unsigned_number(shape.base_mesh);
    json.key("vertices");
    json.unsigned_number(shape.vertex_count);
    json.end_object();
  }
  json.end_array();

  json.key("bounding_box");
  // Null stands for a model without vertices. A box with an axis of only NaN coordinates is still
  // written as an object.
  if (const auto& box = content.box) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("min");
    write_vector(json, box->min);
    json.key("max");
    write_vector(json, box->max);
    json.end_object();
  } else {
    json.null();
  }
}

// ---- Textures -----------------------------------------------------------------------------

std::string texture_status_text(const TextureFound& found) {
  // There is no default case, so a compiler can warn about an enumerator left out; the return
  // after the switch catches values outside the enum.
  switch (found.status) {
    case TextureFound::Status::Found: return "found";
    case TextureFound::Status::Missing: return "missing";
    case TextureFound::Status::OtherCase:
      // The name found on disk is used for this status only, here and in write_texture_status.
      return "letter case differs: only " + quote(found.found_as) + " exists";
  }
  return "unknown";
}

// Adds two members to an object that the caller has open and closes itself, so a material's
// texture entry and the flat list share the same form.
void write_texture_status(const TextureFound& found, JsonWriter& json) {
  json.key("status");
  switch (found.status) {
    case TextureFound::Status::Found: json.string("found"); break;
    case TextureFound::Status::Missing: json.string("missing"); break;
    case TextureFound::Status::OtherCase: json.string("case_differs"); break;
  }
  // Written for every status, null unless the letter case differs, so consumers find the key each
  // time.
  json.key("found_as");
  found.status == TextureFound::Status::OtherCase ? json.string(found.found_as) : json.null();
}

// The heading comes before the rows, so the textures are counted in a first pass: materials with
// 2, 0 and 3 entries give 5. A file named by two materials counts twice.
void print_textures(const TextureReport& textures, TextOut& out) {
  std::size_t count = 0;
  for (const auto& material : textures) count += material.size();
  print_heading(out, "textures", count);
  for (const auto& material : textures) {
    for (const TextureFound& found : material) {
      out.text("    ").add(Tone::Name, quote(found.material)).text(": ");
      out.add(Tone::Name, quote(found.file)).text(" (").text(texture_status_text(found)).text(")");
      out.end_line();
    }
  }
}

// The nesting by material is flattened into one array, and each entry names its material instead.
// A material without textures leaves no entry.
void write_textures(const TextureReport& textures, JsonWriter& json) {
  json.key("textures");
  json.begin_array();
  for (const auto& material : textures) {
    for (const TextureFound& found : material) {
      json.begin_object(JsonWriter::Layout::Inline);
      json.key("material");
      json.string(found.material);
      json.key("file");
      json.string(found.file);
      write_texture_status(found, json);
      json.end_object();
    }
  }
  json.end_array();
}

}  // namespace ambrel::inspect
