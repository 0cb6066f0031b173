/*
 * Turns models and animations whose bulk data is still held as runs in a byte source into plain
 * vectors, encoded bytes or text that tests can compare. The value functions load each run from
 * the source, split its entries, and report a count that disagrees with the model through
 * non-fatal test failures, so they carry on with what was loaded. The text dumps are built on
 * those functions and therefore repeat their checks. Run offsets refer to one particular source,
 * so the source passed in has to hold the same bytes the model or animation was read from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/io/run.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "reader_test_support.hpp"

namespace ambrel::test {

using namespace asset_builder;

namespace {

namespace io = norvik::io;
using norvik::animation::Curve;
using norvik::animation::CurveAttribute;

// The entries of `run`, one after the other; a run that does not load fails the test.
std::vector<std::byte> load(const io::Run& run, io::ByteSource& source) {
  auto loaded = io::load_run(source, run);
  if (!loaded) {
    ADD_FAILURE() << "the run at byte " << run.offset << " does not load: " << explain(loaded.error());
    return {};
  }
  // The move is needed because `*loaded` is an lvalue inside the result, and returning it plainly
  // would copy the whole run.
  return std::move(*loaded);
}

// Copies instead of casting the pointer, since a byte buffer holds no T objects. Bytes left over
// after the last whole T are dropped: 26 bytes read as 12-byte values give 2. The empty case skips
// memcpy, which must not be given a null pointer even for zero bytes.
template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Widens an index of `width` bytes, at most 4. The value starts at zero so that the bytes not
// copied stay zero; on a little-endian host the bytes 34 12 with width 2 give 0x1234.
std::uint32_t unsigned_at(const std::byte* at, std::size_t width) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, width);
  return value;
}

// Goes through memcpy because a value inside a packed entry need not be aligned for a float.
float float_at(const std::byte* at) {
  float value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

// EXPECT rather than ASSERT: the caller goes on after a mismatch, so loops over the loaded data
// need bounds of their own.
void expect_count(std::string_view what, std::size_t found, std::uint64_t declared) {
  EXPECT_EQ(found, declared) << what << ": the run holds another number of entries";
}

// Floats of a keyframe's value by its curve's attribute.
std::size_t value_floats(CurveAttribute attribute) {
  switch (attribute) {
    case CurveAttribute::Translation:
    case CurveAttribute::Scale: return 3;
    case CurveAttribute::Rotation: return 4;
    case CurveAttribute::BlendShape: return 1;
    // Neither has floats: a visibility value is a single byte that keys_of converts itself, and a
    // notification has a frame and no value.
    case CurveAttribute::Visibility:
    case CurveAttribute::Notification: return 0;
  }
  return 0;
}

}  // namespace

MeshValues values_of(const norvik::model::Mesh& mesh, io::ByteSource& source) {
  const std::uint64_t vertices = mesh.vertex_count;
  MeshValues values;
  values.positions = as<Vector3>(load(mesh.positions, source));
  expect_count("positions", values.positions.size(), vertices);
  if (mesh.normals) values.normals = as<Vector3>(load(*mesh.normals, source));
  // A mesh without normals leaves the list empty, which is not a mismatch.
  if (!values.normals.empty()) expect_count("normals", values.normals.size(), vertices);
  // The layers side by side again, vertex by vertex.
  std::vector<std::vector<Vector2>> layers;
  for (const io::Run& layer : mesh.uvs) {
    layers.push_back(as<Vector2>(load(layer, source)));
    expect_count("texture coordinates of a layer", layers.back().size(), vertices);
  }
  // Interleaves the layers: with two layers the result runs vertex 0 layer 0, vertex 0 layer 1,
  // vertex 1 layer 0, and so on. The size test guards against a layer that loaded short, which has
  // been reported but not stopped.
  for (std::size_t v = 0; v < vertices; ++v) {
    for (const auto& layer : layers) {
      if (v < layer.size()) values.uvs.push_back(layer[v]);
    }
  }
  if (mesh.colours) values.colours = as<Colour>(load(*mesh.colours, source));
  // Absent colours must give exactly zero entries.
  expect_count("colours", values.colours.size(), mesh.colours ? vertices : 0);

  const std::size_t bone_width = mesh.weight_bones.width;
  const auto bones = load(mesh.weight_bones, source);
  const auto weights = as<float>(load(mesh.weight_values, source));
  // Bones and values are separate runs matched by position, with maximum_influence consecutive
  // entries per vertex. The loop ends with the shorter of the two, so a mismatch shows up in the
  // counts below instead of reading past an end.
  for (std::size_t i = 0; (i + 1) * bone_width <= bones.size() && i < weights.size(); ++i) {
    values.weights.push_back({unsigned_at(&bones[i * bone_width], bone_width), weights[i]});
  }
  expect_count("weights", values.weights.size(), vertices * mesh.maximum_influence);
  expect_count("weight values", weights.size(), vertices * mesh.maximum_influence);

  const std::size_t index_width = mesh.face_index_width();
  const auto faces = load(mesh.faces, source);
  // A face is three indices packed together: with 2-byte indices it takes 6 bytes, read at offsets
  // 0, 2 and 4. The bound admits whole faces only.
  for (std::size_t at = 0; at + 3 * index_width <= faces.size(); at += 3 * index_width) {
    values.faces.push_back({unsigned_at(&faces[at], index_width),
                            unsigned_at(&faces[at + index_width], index_width),
                            unsigned_at(&faces[at + 2 * index_width], index_width)});
  }
  expect_count("faces", values.faces.size(), mesh.face_count);
  return values;
}

// `shape` must be an element of `model.blend_shapes` itself, not a copy, because its index is
// found by subtracting the list's start from its address.
ShapeValues values_of(const norvik::model::Model& model, const norvik::model::BlendShape& shape,
                      io::ByteSource& source) {
  ShapeValues values;
  if (shape.base_mesh >= model.meshes.size()) {
    ADD_FAILURE() << "blend shape \"" << shape.name << "\" deforms a mesh the model lacks";
    return values;
  }
  // The shape's targets among those of its mesh, as the model's walk hands them over.
  struct Collect final : norvik::model::TargetSink {
    std::size_t shape;
    ShapeValues& values;
    Collect(std::size_t s, ShapeValues& v) : shape(s), values(v) {}
    io::IoStatus take(std::span<const norvik::model::ShapeTarget> targets) override {
      for (const auto& t : targets) {
        // The walk covers the whole mesh, so targets of its other shapes arrive here too and are
        // passed over.
        if (t.shape != shape) continue;
        values.vertices.push_back(t.vertex);
        values.targets.push_back(t.position);
      }
      return {};
    }
  } collect(static_cast<std::size_t>(&shape - model.blend_shapes.data()), values);
  // On failure the targets gathered so far are discarded and an empty result is returned.
  if (auto walked = norvik::model::walk_targets(model, shape.base_mesh, source, collect); !walked) {
    ADD_FAILURE() << "the targets of blend shape \"" << shape.name
                  << "\" do not read: " << explain(walked.error());
    return {};
  }
  expect_count("blend-shape vertices", values.vertices.size(), shape.vertex_count);
  if (!values.vertices.empty()) {
    // The last vertex handed over should be the largest, which holds when the walk delivers a
    // shape's vertices in rising order.
    EXPECT_EQ(values.vertices.back(), shape.largest_vertex) << "blend shape \"" << shape.name << "\"";
  }
  return values;
}

// Notification curves list their frames directly. For other curves each entry of the key run holds
// the frame at its start and the value at value_offset.
std::vector<KeyValues> keys_of(const Curve& curve, io::ByteSource& source) {
  std::vector<KeyValues> keys;
  if (curve.attribute == CurveAttribute::Notification) {
    for (const std::uint32_t frame : curve.frames) keys.push_back({frame, {}});
  } else {
    const auto entries = load(curve.keys, source);
    const std::size_t floats = value_floats(curve.attribute);
    const std::size_t width = curve.keys.width;
    // A zero width would never advance `at`, and the loop would not end.
    for (std::size_t at = 0; width != 0 && at + width <= entries.size(); at += width) {
      KeyValues& key = keys.emplace_back();
      key.frame = unsigned_at(&entries[at], curve.frame_width);
      const std::byte* value = &entries[at + curve.value_offset];
      for (std::size_t i = 0; i < floats; ++i) key.value.push_back(float_at(value + 4 * i));
      if (curve.attribute == CurveAttribute::Visibility) {
        // value_floats gave 0 here, so this byte becomes the key's one value: a byte of 1 is
        // stored as 1.0.
        key.value.push_back(static_cast<float>(std::to_integer<int>(*value)));
      }
    }
  }
  expect_count("keys", keys.size(), curve.key_count());
  // Starting from the first key's frame matters, as a minimum started at 0 would stay 0. The scan
  // does not rely on sorted keys, and a curve without keys is expected to have 0 for both frames.
  std::uint32_t first = keys.empty() ? 0 : keys[0].frame, last = 0;
  for (const KeyValues& key : keys) {
    first = std::min(first, key.frame);
    last = std::max(last, key.frame);
  }
  EXPECT_EQ(curve.first_frame, first) << "curve \"" << curve.name << "\"";
  EXPECT_EQ(curve.last_frame, last) << "curve \"" << curve.name << "\"";
  return keys;
}

// Goes through keys_of, so the curve's key count and frame range are checked as well.
std::vector<std::uint32_t> frames_of(const Curve& curve, io::ByteSource& source) {
  std::vector<std::uint32_t> frames;
  for (const KeyValues& key : keys_of(curve, source)) frames.push_back(key.frame);
  return frames;
}

// Encodes into memory. `source` is needed because the model holds runs, not the array data.
// Failures in building the tree, encoding or flushing are all returned to the caller.
io::IoResult<std::vector<std::byte>> written(const norvik::model::Model& model, io::ByteSource& source) {
  auto tree = norvik::model::model_file_type_vorn::build_tree(model);
  if (!tree) return std::unexpected(std::move(tree.error()));
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  auto status = norvik::model::model_file_type_vorn::encode(*tree, model, source, out);
  // The flush has to come before the sink's bytes are taken, or what the writer still buffers
  // would be lacking.
  if (status) status = out.flush();
  if (!status) return std::unexpected(std::move(status.error()));
  return std::move(sink.bytes);
}

io::IoResult<std::vector<std::byte>> written(const norvik::animation::Animation& animation,
                                             io::ByteSource& source) {
  const auto tree = norvik::animation::animation_file_type_vorn::build_tree(animation);
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  auto status = norvik::vorn::encode(tree, out, &source);
  if (status) status = out.flush();
  if (!status) return std::unexpected(std::move(status.error()));
  return std::move(sink.bytes);
}

namespace {

// The bit pattern follows the decimal text because the stream's default six digits can hide a
// difference, as between 0 and -0 or two close values. 1.0 prints as "1#3f800000 ". std::dec is
// restored so that later integers are not printed in hex.
void put(std::ostringstream& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  out << value << "#" << std::hex << bits << std::dec << ' ';
}
void put(std::ostringstream& out, const Vector2& v) {
  put(out, v.x);
  put(out, v.y);
}
void put(std::ostringstream& out, const Vector3& v) {
  put(out, v.x);
  put(out, v.y);
  put(out, v.z);
}
void put(std::ostringstream& out, const Quaternion& q) {
  put(out, q.x);
  put(out, q.y);
  put(out, q.z);
  put(out, q.w);
}
// "absent" keeps a missing transform distinct from one whose numbers are zero. The overloads for
// the plain types must be declared above the templates, since argument-dependent lookup does not
// search this namespace for them.
template <class T>
void put(std::ostringstream& out, const std::optional<T>& value) {
  if (value) {
    put(out, *value);
  } else {
    out << "absent ";
  }
}
template <class T>
void put_all(std::ostringstream& out, const char* what, const std::vector<T>& values) {
  out << "\n " << what << ":";
  for (const T& value : values) {
    out << ' ';
    put(out, value);
  }
}

}  // namespace

// Writes names, counts and loaded values in model order, so that two models can be compared as
// strings. Loading goes through values_of, whose checks can fail the test during a dump.
std::string dump(const norvik::model::Model& model, io::ByteSource& source) {
  std::ostringstream out;
  for (const auto& bone : model.skeleton.bones) {
    out << "bone '" << bone.name.value_or("(none)") << "' parent " << bone.parent << ": ";
    put(out, bone.world_position);
    put(out, bone.world_rotation);
    put(out, bone.local_position);
    put(out, bone.local_rotation);
    put(out, bone.scale);
    out << '\n';
  }
  for (const auto& mesh : model.meshes) {
    out << "mesh " << mesh.uv_layers() << ' ' << mesh.maximum_influence << ' ' << mesh.colours.has_value() << ' '
        << mesh.vertex_count << " vertices, " << mesh.face_count << " faces";
    const MeshValues values = values_of(mesh, source);
    put_all(out, "positions", values.positions);
    put_all(out, "normals", values.normals);
    put_all(out, "uvs", values.uvs);
    out << "\n colours:";
    for (const Colour& c : values.colours) {
      // The casts make the channels print as numbers; a byte-sized one would otherwise print as a
      // character.
      out << ' ' << int(c[0]) << ',' << int(c[1]) << ',' << int(c[2]) << ',' << int(c[3]);
    }
    out << "\n weights:";
    for (const Weight& w : values.weights) {
      out << ' ' << w.bone << ':';
      put(out, w.value);
    }
    out << "\n faces:";
    for (const Face& f : values.faces) out << ' ' << f[0] << ',' << f[1] << ',' << f[2];
    out << "\n materials:";
    for (auto index : mesh.material_indices) out << ' ' << index;
    out << '\n';
  }
  for (const auto& shape : model.blend_shapes) {
    out << "blend shape '" << shape.name << "' of mesh " << shape.base_mesh << " at ";
    put(out, shape.target_scale);
    const ShapeValues values = values_of(model, shape, source);
    // Vertices and targets are appended in pairs by values_of, so one index serves both.
    for (std::size_t i = 0; i < values.vertices.size(); ++i) {
      out << "\n " << values.vertices[i] << ": ";
      put(out, values.targets[i]);
    }
    out << '\n';
  }
  for (const auto& material : model.materials) {
    out << "material '" << material.name << "':";
    for (const auto& texture : material.textures) {
      out << " '" << texture.file_name << "' as " << int(texture.usage);
    }
    out << '\n';
  }
  return out.str();
}

std::string dump(const norvik::animation::Animation& animation, io::ByteSource& source) {
  std::ostringstream out;
  out << "rate ";
  put(out, animation.framerate);
  out << "looping " << animation.looping << '\n';
  for (const auto& curve : animation.curves) {
    out << "curve '" << curve.name << "' " << int(curve.attribute) << ' ' << int(curve.mode) << ':';
    for (const KeyValues& key : keys_of(curve, source)) {
      out << "\n " << key.frame << ": ";
      // A notification key has no values, so its line ends after the frame.
      for (const float f : key.value) put(out, f);
    }
    out << '\n';
  }
  for (const auto& o : animation.mode_overrides) {
    out << "override '" << o.name << "' " << int(o.mode) << ' ' << o.override_translation
        << o.override_rotation << o.override_scale << '\n';
  }
  return out.str();
}

std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  // An empty view may have a null data pointer, which memcpy must not receive.
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

std::string explain(const norvik::io::IoError& error) {
  return std::string(norvik::io::kind_name(error.kind)) + ": " + norvik::io::describe(error);
}

}  // namespace ambrel::test
