#include "picture_input.hpp"

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/run.hpp"
#include "norvik/model/blend_deltas.hpp"

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace ambrel::inspect {
namespace {

namespace model = norvik::model;
namespace animation = norvik::animation;
using norvik::vorn::VornFile;
using norvik::vorn::VornNode;
using norvik::vorn::VornNodeId;
using norvik::vorn::VornProperty;
using norvik::vorn::VornPropertyType;

picture::Vec3 vec(norvik::Vector3 v) { return {v.x, v.y, v.z}; }
picture::Quat quat(norvik::Quaternion q) { return {q.x, q.y, q.z, q.w}; }
picture::Quat quat(norvik::Vector4 q) { return {q.x, q.y, q.z, q.w}; }

template <class T>
auto vec(const std::optional<T>& v) -> std::optional<decltype(vec(*v))> {
  if (!v) return std::nullopt;
  return vec(*v);
}
template <class T>
auto quat(const std::optional<T>& q) -> std::optional<decltype(quat(*q))> {
  if (!q) return std::nullopt;
  return quat(*q);
}

// ---- Vorn properties -------------------------------------------------------------------------

const VornProperty* property(const VornNode& node, std::string_view name) {
  for (const VornProperty& p : node.properties) {
    if (p.name() == name) return &p;
  }
  return nullptr;
}

// Every value of a property of fixed-size values of type T; nothing when it has another type.
template <class T>
std::vector<T> values(const VornNode& node, std::string_view name) {
  const VornProperty* p = property(node, name);
  std::vector<T> out;
  if (!p || p->type() != norvik::vorn::type_of_value<T>()) return out;
  const auto bytes = p->payload();
  out.resize(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// An integer list stored in whichever width the writer chose (bytes, shorts or 32-bit).
std::vector<std::uint32_t> indices(const VornNode& node, std::string_view name) {
  const VornProperty* p = property(node, name);
  if (!p) return {};
  std::vector<std::uint32_t> out;
  auto widen = [&out](const auto& narrow) { out.assign(narrow.begin(), narrow.end()); };
  switch (p->type()) {
    case VornPropertyType::Byte: widen(values<std::uint8_t>(node, name)); break;
    case VornPropertyType::Short: widen(values<std::uint16_t>(node, name)); break;
    case VornPropertyType::Integer32: out = values<std::uint32_t>(node, name); break;
    default: break;
  }
  return out;
}

template <class T>
std::optional<T> first(const VornNode& node, std::string_view name) {
  const auto all = values<T>(node, name);
  return all.empty() ? std::nullopt : std::optional<T>(all.front());
}

std::string text(const VornNode& node, std::string_view name) {
  const VornProperty* p = property(node, name);
  if (!p || p->type() != VornPropertyType::String || p->count() == 0) return {};
  return std::get<std::string>(p->value(0));
}

// ---- Models ----------------------------------------------------------------------------------

picture::Model model_of(const VornNode& node, std::string title) {
  picture::Model out;
  out.title = std::move(title);
  std::map<std::uint64_t, std::size_t> mesh_by_hash;
  for (const VornNode& child : node.children) {
    if (child.identifier == VornNodeId::Skeleton) {
      for (const VornNode& bone_node : child.children) {
        if (bone_node.identifier != VornNodeId::Bone) continue;
        picture::Bone& bone = out.bones.emplace_back();
        if (const auto parent = first<std::uint32_t>(bone_node, "p"))
          bone.parent = static_cast<std::int32_t>(*parent);
        bone.world_position = vec(first<norvik::Vector3>(bone_node, "wp"));
        bone.world_rotation = quat(first<norvik::Vector4>(bone_node, "wr"));
        bone.local_position = vec(first<norvik::Vector3>(bone_node, "lp"));
        bone.local_rotation = quat(first<norvik::Vector4>(bone_node, "lr"));
      }
    } else if (child.identifier == VornNodeId::Mesh) {
      mesh_by_hash.emplace(child.hash, out.meshes.size());
      picture::Mesh& mesh = out.meshes.emplace_back();
      for (const norvik::Vector3& p : values<norvik::Vector3>(child, "vp"))
        mesh.positions.push_back(vec(p));
      // Faces are stored third, second, first: turned back to the source's winding.
      const auto faces = indices(child, "f");
      mesh.triangles.reserve(faces.size() / 3);
      for (std::size_t f = 0; f + 2 < faces.size(); f += 3)
        mesh.triangles.push_back({faces[f + 2], faces[f + 1], faces[f]});
      mesh.colours = values<std::uint32_t>(child, "vc");
    } else if (child.identifier == VornNodeId::BlendShape) {
      const auto mesh = first<std::uint64_t>(child, "b");
      const auto found = mesh ? mesh_by_hash.find(*mesh) : mesh_by_hash.end();
      picture::Shape& shape = out.shapes.emplace_back();
      shape.name = text(child, "n");
      // A shape of no mesh stays in the count, and is drawn on none.
      shape.mesh = found != mesh_by_hash.end() ? found->second : static_cast<std::size_t>(-1);
      shape.vertices = indices(child, "vi");
      for (const norvik::Vector3& p : values<norvik::Vector3>(child, "vp"))
        shape.targets.push_back(vec(p));
    }
  }
  return out;
}

// ---- Animations ------------------------------------------------------------------------------

// Bones' curves are grouped as the inspector's summary groups them: a run of curves of one name
// whose channels (and components) rise, so two bones of one name stay two.
struct Grouper {
  picture::Animation& out;
  int last_order = -1;

  void add(const std::string& name, picture::Channel channel, std::size_t component,
           std::string label, std::vector<picture::Key> keys) {
    const int order = static_cast<int>(channel) * 8 + static_cast<int>(component);
    if (out.bones.empty() || out.bones.back().name != name || order <= last_order) {
      out.bones.push_back({name, {}});
    }
    auto& tracks = out.bones.back().tracks;
    if (tracks.empty() || tracks.back().channel != channel) tracks.push_back({channel, {}, {}});
    tracks.back().labels.push_back(std::move(label));
    tracks.back().components.push_back(std::move(keys));
    last_order = order;
  }
};

picture::Animation animation_of(const VornNode& node, std::string title) {
  picture::Animation out;
  out.title = std::move(title);
  out.frame_rate = first<float>(node, "fr").value_or(0.0f);
  out.looping = first<std::uint8_t>(node, "lo").value_or(0) != 0;
  Grouper grouper{out};
  for (const VornNode& child : node.children) {
    if (child.identifier == VornNodeId::NotificationTrack) {
      out.notifications.push_back({text(child, "n"), indices(child, "kb")});
      continue;
    }
    if (child.identifier != VornNodeId::Curve) continue;
    const std::string name = text(child, "nn"), component = text(child, "kp");
    const auto frames = indices(child, "kb");
    auto keys_of = [&](const std::vector<float>& v) {
      std::vector<picture::Key> keys;
      for (std::size_t k = 0; k < frames.size() && k < v.size(); ++k)
        keys.push_back({frames[k], v[k]});
      return keys;
    };
    if (component == "bs") {
      out.weights.push_back({name, keys_of(values<float>(child, "kv"))});
    } else if (component == "rq") {
      const auto q = values<norvik::Vector4>(child, "kv");
      std::vector<float> parts[4];
      for (const auto& v : q) {
        parts[0].push_back(v.x);
        parts[1].push_back(v.y);
        parts[2].push_back(v.z);
        parts[3].push_back(v.w);
      }
      for (std::size_t c = 0; c < 4; ++c)
        grouper.add(name, picture::Channel::Rotation, c, std::string(1, "xyzw"[c]),
                    keys_of(parts[c]));
    } else if (component == "vb") {
      const auto bytes = values<std::uint8_t>(child, "kv");
      grouper.add(name, picture::Channel::Visibility, 0, "",
                  keys_of(std::vector<float>(bytes.begin(), bytes.end())));
    } else if (component.size() == 2 && (component[0] == 't' || component[0] == 's') &&
               component[1] >= 'x' && component[1] <= 'z') {
      const auto channel =
          component[0] == 't' ? picture::Channel::Translation : picture::Channel::Scale;
      const auto c = static_cast<std::size_t>(component[1] - 'x');
      grouper.add(name, channel, c, component.substr(1), keys_of(values<float>(child, "kv")));
    }
  }
  return out;
}

// The entries of `run` read from `source`, each turned into a T by `decode(entry bytes)`.
template <class T, class Decode>
norvik::io::IoResult<std::vector<T>> load(norvik::io::ByteSource& source, const norvik::io::Run& run,
                                          Decode&& decode) {
  auto bytes = norvik::io::load_run(source, run);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(run.count));
  for (std::size_t i = 0; i < run.count; ++i) out.push_back(decode(bytes->data() + i * run.width));
  return out;
}

template <class T>
T load_le(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::uint32_t load_unsigned(const std::byte* bytes, std::uint32_t width) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, width);
  return value;
}

}  // namespace

norvik::io::IoResult<picture::Model> picture_model(const model::Model& source,
                                                   norvik::io::ByteSource& bytes, std::string title) {
  picture::Model out;
  out.title = std::move(title);
  for (const model::Bone& bone : source.skeleton.bones) {
    out.bones.push_back({bone.parent, vec(bone.world_position), quat(bone.world_rotation),
                         vec(bone.local_position), quat(bone.local_rotation)});
  }
  for (const model::Mesh& mesh : source.meshes) {
    picture::Mesh& m = out.meshes.emplace_back();
    const std::uint64_t count = mesh.vertex_count;
    auto positions = load<picture::Vec3>(bytes, {mesh.positions.offset, count, mesh.positions.stride, 12},
                                         [](const std::byte* p) { return vec(load_le<norvik::Vector3>(p)); });
    if (!positions) return std::unexpected(std::move(positions.error()));
    m.positions = std::move(*positions);
    if (mesh.colors) {
      auto colours = load<std::uint32_t>(bytes, {mesh.colours.offset, count, mesh.colours.stride, 4},
                                         [](const std::byte* c) { return load_le<std::uint32_t>(c); });
      if (!colours) return std::unexpected(std::move(colours.error()));
      m.colours = std::move(*colours);
    }
    const std::uint32_t width = mesh.face_index_width;
    auto faces = load<std::array<std::uint32_t, 3>>(
        bytes, {mesh.faces.offset, mesh.face_count, 3 * width, 3 * width}, [width](const std::byte* f) {
          return std::array<std::uint32_t, 3>{load_unsigned(f, width), load_unsigned(f + width, width),
                                              load_unsigned(f + 2 * width, width)};
        });
    if (!faces) return std::unexpected(std::move(faces.error()));
    m.triangles = std::move(*faces);
  }
  // Each blend shape's vertices and targets (position + offset) from its mesh's deltas.
  for (std::size_t s = 0; s < source.blend_shapes.size(); ++s) {
    const model::BlendShape& shape = source.blend_shapes[s];
    picture::Shape& target = out.shapes.emplace_back();
    target.name = shape.name;
    target.mesh = shape.base_mesh;
  }
  for (std::uint32_t k = 0; k < source.meshes.size(); ++k) {
    std::map<std::uint32_t, std::size_t> shape_of;  // name index -> shape
    for (std::size_t s = 0; s < source.blend_shapes.size(); ++s) {
      if (source.blend_shapes[s].base_mesh == k) shape_of.emplace(source.blend_shapes[s].name_index, s);
    }
    if (shape_of.empty()) continue;
    const auto& positions = out.meshes[k].positions;
    norvik::io::BufferedReader in(bytes, source.meshes[k].deltas.offset, norvik::io::RunBuffers::piece_bytes);
    model::DeltaPosition where;
    auto walked = model::for_each_delta(
        in, source.meshes[k].vertex_count, where,
        [&](std::uint64_t v, std::uint32_t index, norvik::Vector3 offset, std::uint64_t at) -> norvik::io::IoStatus {
          if (model::negligible(offset)) return {};
          const auto found = shape_of.find(index);
          if (found == shape_of.end() || v >= positions.size()) {
            return std::unexpected(norvik::io::source_changed(at, "a blend-shape delta differs"));
          }
          picture::Shape& shape = out.shapes[found->second];
          const picture::Vec3 p = positions[static_cast<std::size_t>(v)];
          shape.vertices.push_back(static_cast<std::uint32_t>(v));
          shape.targets.push_back({p.x + offset.x, p.y + offset.y, p.z + offset.z});
          return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  return out;
}

norvik::io::IoResult<picture::Animation> picture_animation(const animation::Animation& source,
                                                           norvik::io::ByteSource& bytes,
                                                           std::string title) {
  picture::Animation out;
  out.title = std::move(title);
  out.frame_rate = source.framerate;
  out.looping = source.looping;
  Grouper grouper{out};
  for (const animation::Curve& curve : source.curves) {
    if (curve.attribute == animation::CurveAttribute::Notification) {
      out.notifications.push_back({curve.name, curve.frames});
      continue;
    }
    // Component c of every key: a float at value_offset + 4c (a visibility key: its one byte).
    auto component = [&](std::size_t c) {
      const std::uint32_t frame_width = curve.frame_width;
      const std::uint32_t at = curve.value_offset + static_cast<std::uint32_t>(4 * c);
      const bool byte = curve.attribute == animation::CurveAttribute::Visibility;
      return load<picture::Key>(bytes, curve.keys, [=](const std::byte* key) {
        const float value = byte ? static_cast<float>(load_le<std::uint8_t>(key + at)) : load_le<float>(key + at);
        return picture::Key{load_unsigned(key, frame_width), value};
      });
    };
    std::size_t count = 1;
    picture::Channel channel = picture::Channel::Translation;
    const char* labels = "";
    switch (curve.attribute) {
      case animation::CurveAttribute::Translation: count = 3; labels = "xyz"; break;
      case animation::CurveAttribute::Scale: count = 3; labels = "xyz"; channel = picture::Channel::Scale; break;
      case animation::CurveAttribute::Rotation: count = 4; labels = "xyzw"; channel = picture::Channel::Rotation; break;
      case animation::CurveAttribute::Visibility: channel = picture::Channel::Visibility; break;
      case animation::CurveAttribute::BlendShape: {
        auto keys = component(0);
        if (!keys) return std::unexpected(std::move(keys.error()));
        out.weights.push_back({curve.name, std::move(*keys)});
        continue;
      }
      case animation::CurveAttribute::Notification: continue;
    }
    for (std::size_t c = 0; c < count; ++c) {
      auto keys = component(c);
      if (!keys) return std::unexpected(std::move(keys.error()));
      grouper.add(curve.name, channel, c, *labels ? std::string(1, labels[c]) : std::string(),
                  std::move(*keys));
    }
  }
  return out;
}

norvik::io::IoResult<PictureSubject> picture_of(const VornFile& file, std::string title) {
  for (const VornNode& root : file.roots) {
    for (const VornNode& child : root.children) {
      if (child.identifier == VornNodeId::Model) return model_of(child, std::move(title));
      if (child.identifier == VornNodeId::Animation) return animation_of(child, std::move(title));
    }
  }
  return std::unexpected(norvik::io::invalid_data(
      "nothing to draw: no root holds a model (\"modl\") or an animation (\"anim\") node"));
}

}  // namespace ambrel::inspect
