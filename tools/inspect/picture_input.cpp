/*
 * Fills the plain picture data by one of two routes. picture_model and picture_animation start
 * from a description already read and load the values it refers to from a byte source; picture_of
 * walks a Vorn file with PictureWalk as the visitor and takes the subject that the walk leaves
 * behind. During the walk node_start makes or resets an element, property fills it, and node_end
 * builds whatever needs several properties together. Both routes group the curves of bones through
 * Grouper, and a failed read or walk comes back as the error of the result.
 */
#include "picture_input.hpp"

#include "norvik/io/load.hpp"
#include "norvik/io/run.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "summary.hpp"
#include "vorn_walk.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <optional>
#include <string_view>
#include <utility>

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;
namespace model = norvik::model;
namespace animation = norvik::animation;
namespace model_schema = norvik::model::schema;
namespace animation_schema = norvik::animation::schema;
using norvik::vorn::schema::is;
using norvik::vorn::VornNodeHeader;
using norvik::vorn::VornNodeId;
using norvik::vorn::VornPropertyType;
using norvik::vorn::VornValueReader;

picture::Vec3 vec(norvik::Vector3 v) { return {v.x, v.y, v.z}; }
picture::Quat quat(norvik::Quaternion q) { return {q.x, q.y, q.z, q.w}; }
picture::Quat quat(norvik::Vector4 q) { return {q.x, q.y, q.z, q.w}; }

// An absent value stays absent. The plain overloads have to stand above this template: its return
// type is worked out from them, and argument lookup for a norvik type does not search this
// namespace.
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

// A blend shape has no channel of its own in a picture and comes out as Translation; add_curve
// sends such curves to the weights and leaves that result unused.
picture::Channel channel_of(animation_schema::curve::Channel channel) {
  switch (channel) {
    case animation_schema::curve::Channel::Rotation: return picture::Channel::Rotation;
    case animation_schema::curve::Channel::Scale: return picture::Channel::Scale;
    case animation_schema::curve::Channel::Visibility: return picture::Channel::Visibility;
    case animation_schema::curve::Channel::Translation:
    case animation_schema::curve::Channel::BlendShape: break;
  }
  return picture::Channel::Translation;
}

// Bones' curves, grouped as the inspector's summary groups them.
struct Grouper {
  picture::Animation& out;
  BoneGrouping<std::string> grouping;

  // Adds one component's keys to the newest bone, opening another bone when the grouping asks for
  // it. Only the last bone and its last track are ever extended, so the components of a channel
  // must be added one after another to share a track.
  void add(const std::string& name, picture::Channel channel, std::size_t component,
           std::string label, std::vector<picture::Key> keys) {
    // Channel and component are packed into one number, distinct as long as the component is below
    // 8: the z of a rotation is 1 * 8 + 2 = 10.
    if (grouping.starts_bone(name, static_cast<int>(channel) * 8 + static_cast<int>(component))) {
      out.bones.push_back({name, {}});
    }
    // This relies on the grouping starting a bone at its very first call; otherwise there would be
    // no last bone to take.
    auto& tracks = out.bones.back().tracks;
    if (tracks.empty() || tracks.back().channel != channel) tracks.push_back({channel, {}, {}});
    tracks.back().labels.push_back(std::move(label));
    tracks.back().components.push_back(std::move(keys));
  }
};

// ---- A Vorn file --------------------------------------------------------------------------------

// The picture of a Vorn file, gathered as it is walked: the first "modl" or "anim" node under a
// root is the subject, its nodes and properties found by the schema. Of two properties of one
// name on a node the first counts; one of another type than the schema's counts as missing.
class PictureWalk final : public norvik::vorn::VornVisitor {
 public:
  explicit PictureWalk(std::string title) : title_(std::move(title)) {}

  // Empty until a subject node starts. For an animation the grouper holds a reference into it, so
  // it must stay in place until the walk is over.
  std::optional<PictureSubject> subject;

  void node_start(const VornNodeHeader& node) override {
    // Cuts the path back to the node's ancestors, so that a sibling takes the place of the node
    // before it: at depth 2 two entries are kept and the node becomes the third.
    path_.resize(node.depth);
    path_.push_back(node.identifier);
    // The names belong to one node at a time, which counts on a node's properties arriving before
    // its children start.
    names_.clear();
    if (node.depth == 1) {
      inside_ = false;
      // With a subject already found, inside_ stays false here and everything below the later node
      // is passed over.
      if (subject) return;
      if (node.identifier == VornNodeId::Model) std::get<picture::Model>(subject.emplace(picture::Model{})).title = title_;
      if (node.identifier == VornNodeId::Animation) {
        picture::Animation& animation = std::get<picture::Animation>(subject.emplace(picture::Animation{}));
        animation.title = title_;
        animation.frame_rate = 0;  // unless the file gives one
        grouper_.emplace(Grouper{animation, {}});
      }
      // Still false after a root's child of some other kind, so its subtree is skipped and the
      // search goes on.
      inside_ = subject.has_value();
      return;
    }
    if (!inside_) return;
    if (auto* m = model()) {
      // The element is made as its node starts, so property can fill back(), and a bone without
      // any properties still takes up its index, which the parents of other bones count on.
      if (at(VornNodeId::Bone)) m->bones.emplace_back();
      if (at(VornNodeId::Mesh)) {
        // The size before the append is the index of the mesh about to be added. When two meshes
        // share a hash, emplace keeps the first, and shapes naming that hash get the first.
        mesh_by_hash_.emplace(node.hash, m->meshes.size());
        m->meshes.emplace_back();
      }
      // The largest size_t means no mesh; left at its default of 0, a shape that names none would
      // belong to the first mesh.
      if (at(VornNodeId::BlendShape)) m->shapes.emplace_back().mesh = static_cast<std::size_t>(-1);
    } else if (at(VornNodeId::Curve) || at(VornNodeId::NotificationTrack)) {
      // Drops what the previous curve or track left, since this node may lack some of the
      // properties.
      curve_ = {};
    }
  }

  void property(std::string_view name, VornValueReader& values) override {
    // inside_ is tested first, so names outside the subject are not gathered. first notes the name
    // whatever its type, so a property of the wrong type still uses up its name and a later one of
    // the right type is ignored.
    if (!inside_ || !first(name)) return;
    const VornPropertyType type = values.type();
    if (auto* m = model()) {
      if (at(VornNodeId::Bone)) {
        picture::Bone& bone = m->bones.back();
        if (is(model_schema::bone::parent, name, type)) {
          // The unsigned value is taken as signed, so 0xFFFFFFFF becomes -1, a bone without a
          // parent.
          if (const auto p = one<std::uint32_t>(values)) bone.parent = static_cast<std::int32_t>(*p);
        }
        if (is(model_schema::bone::world_position, name, type)) bone.world_position = vec(one<norvik::Vector3>(values));
        if (is(model_schema::bone::world_rotation, name, type)) bone.world_rotation = quat(one<norvik::Vector4>(values));
        if (is(model_schema::bone::local_position, name, type)) bone.local_position = vec(one<norvik::Vector3>(values));
        if (is(model_schema::bone::local_rotation, name, type)) bone.local_rotation = quat(one<norvik::Vector4>(values));
      } else if (at(VornNodeId::Mesh)) {
        picture::Mesh& mesh = m->meshes.back();
        if (is(model_schema::mesh::positions, name, type)) {
          mesh.positions.reserve(values.left());
          each<norvik::Vector3>(values, [&](norvik::Vector3 p) { mesh.positions.push_back(vec(p)); });
        } else if (is(model_schema::mesh::faces, name, type)) {
          mesh.triangles.reserve(values.left() / 3);
          // The corners gather across calls and make a triangle at each third index. One or two
          // indices left at the end are dropped: seven indices give two triangles.
          std::array<std::uint32_t, 3> corners{};
          std::size_t corner = 0;
          each_unsigned(values, [&](std::uint32_t index) {
            corners[corner++] = index;
            if (corner < 3) return;
            mesh.triangles.push_back(model_schema::mesh::stored_triangle(corners));
            corner = 0;
          });
        } else if (is(model_schema::mesh::colours, name, type)) {
          mesh.colours.reserve(values.left());
          each<std::uint32_t>(values, [&](std::uint32_t c) { mesh.colours.push_back(c); });
        }
      } else if (at(VornNodeId::BlendShape)) {
        picture::Shape& shape = m->shapes.back();
        if (is(model_schema::blend_shape::name, name, type)) {
          if (const auto text = one_string(values)) shape.name = *text;
        } else if (is(model_schema::blend_shape::mesh, name, type)) {
          // A shape of no mesh (or of a mesh further on) stays in the count, and is drawn on none.
          const auto hash = one<std::uint64_t>(values);
          const auto found = hash ? mesh_by_hash_.find(*hash) : mesh_by_hash_.end();
          if (found != mesh_by_hash_.end()) shape.mesh = found->second;
        } else if (is(model_schema::blend_shape::vertices, name, type)) {
          shape.vertices.reserve(values.left());
          each_unsigned(values, [&](std::uint32_t v) { shape.vertices.push_back(v); });
        } else if (is(model_schema::blend_shape::targets, name, type)) {
          shape.targets.reserve(values.left());
          each<norvik::Vector3>(values, [&](norvik::Vector3 p) { shape.targets.push_back(vec(p)); });
        }
      }
      return;
    }
    picture::Animation& a = std::get<picture::Animation>(*subject);
    // Two entries are the root and the subject, so the property is the animation's own.
    if (path_.size() == 2) {
      if (is(animation_schema::animation::frame_rate, name, type)) a.frame_rate = one<float>(values).value_or(0.0f);
      if (is(animation_schema::animation::looping, name, type)) a.looping = one<std::uint8_t>(values).value_or(0) != 0;
    } else if (at(VornNodeId::Curve)) {
      if (is(animation_schema::curve::target, name, type)) curve_.name = one_string(values).value_or("");
      if (is(animation_schema::curve::component, name, type)) curve_.component = one_string(values).value_or("");
      if (is(animation_schema::curve::frames, name, type)) curve_.frames = stored(values);
      // Only the name is checked here. The right type depends on the component, which may come
      // later in the node, so value_count compares the type once the node has ended.
      if (name == animation_schema::curve::values) curve_.values = stored(values);
    } else if (at(VornNodeId::NotificationTrack)) {
      if (is(animation_schema::notification::name, name, type)) curve_.name = one_string(values).value_or("");
      // Always 32-bit as written; a file with narrower frames is shown all the same.
      if (name == animation_schema::notification::frames.name) curve_.frames = stored(values);
    }
  }

  void node_end(const VornNodeHeader& node) override {
    // Children have left their own entries on the path; cutting it to depth + 1 makes the ending
    // node the last one again, as at() needs.
    path_.resize(node.depth + 1);
    // Only now are all the properties known, so their order within the node does not matter.
    if (inside_ && !model()) {
      picture::Animation& a = std::get<picture::Animation>(*subject);
      if (at(VornNodeId::NotificationTrack)) {
        std::vector<std::uint32_t> frames(frame_count());
        for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = frame(i);
        a.notifications.push_back({curve_.name, std::move(frames)});
      }
      if (at(VornNodeId::Curve)) add_curve(a);
    }
    // The start of another root, at depth 0, does not reset inside_; without this line its
    // properties would be taken for the subject's.
    if (node.depth == 1) inside_ = false;
  }

 private:
  // A property's values as stored, of fixed-size type (a string property holds none).
  struct Stored {
    VornPropertyType type = VornPropertyType::Byte;
    std::vector<std::byte> bytes;
  };
  // Reads all the remaining values in one go. After a failed read the bytes are emptied, so the
  // property counts as having no values rather than as zeros.
  static Stored stored(VornValueReader& values) {
    Stored out{values.type(), {}};
    if (values.type() == VornPropertyType::String) return out;
    out.bytes.resize(values.left() * norvik::vorn::value_size(values.type()));
    if (!values.read(out.bytes.data(), values.left())) out.bytes.clear();
    return out;
  }

  // A curve node's properties, kept as stored until the node ends, when its keys are made
  // from them: nothing is held twice but the keys themselves.
  struct CurveNode {
    std::string name, component;
    Stored frames;  // "kb": unsigned, of 8, 16 or 32 bits (others give no frames)
    Stored values;  // "kv"
  };

  // The byte length over the width of one value: 6 bytes of 16-bit frames are 3 frames. The 0 for
  // other types also keeps frame() from being called on them, as its callers stop at this count.
  std::size_t frame_count() const {
    const Stored& f = curve_.frames;
    const bool unsigned_type = f.type == VornPropertyType::Byte || f.type == VornPropertyType::Short ||
                               f.type == VornPropertyType::Integer32;
    return unsigned_type ? f.bytes.size() / norvik::vorn::value_size(f.type) : 0;
  }
  // Widens a stored frame to 32 bits; i must be below frame_count(), since nothing is checked
  // here.
  std::uint32_t frame(std::size_t i) const {
    const Stored& f = curve_.frames;
    const std::size_t width = norvik::vorn::value_size(f.type);
    return io::load_unsigned(f.bytes.data() + i * width, static_cast<std::uint32_t>(width));
  }
  // The values of a component stored as T: none when they are of another type.
  template <class T>
  std::size_t value_count() const {
    // A curve without values keeps the default Stored, which has no bytes, so the count is 0
    // whatever T is.
    return curve_.values.type == norvik::vorn::type_of_value<T>() ? curve_.values.bytes.size() / sizeof(T) : 0;
  }
  template <class T>
  T value(std::size_t i) const {
    // i must be below value_count<T>(), which is also what establishes that the bytes hold values
    // of T.
    return io::load_le<T>(curve_.values.bytes.data() + i * sizeof(T));
  }
  // The keys of one component: its frames paired with `count` values, value(i) each, as far as
  // both go.
  template <class Value>
  std::vector<picture::Key> keys(std::size_t count, Value&& value_of) const {
    // Five frames with three values give three keys; the last two frames are left out.
    const std::size_t n = std::min(frame_count(), count);
    std::vector<picture::Key> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back({frame(i), value_of(i)});
    return out;
  }

  // Finds the component by its name, then lets its channel decide the type the values must have
  // and where the keys go: blend shapes to the weights, the rest to the bones. A component unknown
  // to the schema adds nothing, not even an empty curve.
  void add_curve(picture::Animation& a) {
    // Values of another type than the component's make a curve without keys.
    const animation_schema::curve::Component* component = animation_schema::curve::find_component(curve_.component);
    if (component == nullptr) return;
    const picture::Channel channel = channel_of(component->channel);
    switch (component->channel) {
      case animation_schema::curve::Channel::BlendShape:
        a.weights.push_back({curve_.name, keys(value_count<float>(), [&](std::size_t i) { return value<float>(i); })});
        return;
      case animation_schema::curve::Channel::Rotation:
        // Each stored value holds all four components, so the same bytes are gone through four
        // times, once for each. Adding x, y, z and w in turn keeps them together in one track.
        for (std::size_t c = 0; c < 4; ++c) {
          grouper_->add(curve_.name, channel, c, std::string(1, "xyzw"[c]),
                       keys(value_count<norvik::Vector4>(), [&](std::size_t i) {
                         const norvik::Vector4 q = value<norvik::Vector4>(i);
                         return c == 0 ? q.x : c == 1 ? q.y : c == 2 ? q.z : q.w;
                       }));
        }
        return;
      case animation_schema::curve::Channel::Visibility:
        grouper_->add(curve_.name, channel, 0, "", keys(value_count<std::uint8_t>(), [&](std::size_t i) {
                       return static_cast<float>(value<std::uint8_t>(i));
                     }));
        return;
      case animation_schema::curve::Channel::Translation:
      case animation_schema::curve::Channel::Scale:
        // The index also picks the letter, 0 for x and 2 for z, so it has to stay within 0 to 2.
        grouper_->add(curve_.name, channel, component->index, std::string(1, "xyz"[component->index]),
                     keys(value_count<float>(), [&](std::size_t i) { return value<float>(i); }));
        return;
    }
  }

  // Each value of a property of the fixed-size type T, read in pieces, so that nothing but what
  // is kept of it is held.
  template <class T, class Take>
  void each(VornValueReader& values, Take&& take) {
    // The lambda is compiled for every type for_each_value may hand over, and the test at compile
    // time leaves the call to take only in the one for T. A property of another type thus yields
    // nothing.
    for_each_value(values, values.left(), piece_, [&](auto value) {
      if constexpr (std::is_same_v<decltype(value), T>) take(value);
    });
  }
  // Each value of an unsigned property of 8, 16 or 32 bits, widened; none of another type.
  template <class Take>
  void each_unsigned(VornValueReader& values, Take&& take) {
    for_each_value(values, values.left(), piece_, [&](auto value) {
      using V = decltype(value);
      if constexpr (std::is_same_v<V, std::uint8_t> || std::is_same_v<V, std::uint16_t> ||
                    std::is_same_v<V, std::uint32_t>)
        take(static_cast<std::uint32_t>(value));
    });
  }

  // Reads the first value alone and ignores any others. The bytes go straight into T, so the
  // caller must have checked the property's type with is() beforehand.
  template <class T>
  static std::optional<T> one(VornValueReader& values) {
    if (values.left() == 0) return std::nullopt;
    T value;
    if (!values.read(reinterpret_cast<std::byte*>(&value), 1)) return std::nullopt;
    return value;
  }
  static std::optional<std::string> one_string(VornValueReader& values) {
    if (values.left() == 0) return std::nullopt;
    auto text = values.next_string();
    if (!text) return std::nullopt;
    return std::string(*text);
  }

  // Null without a subject and also for an animation. The visitor methods test inside_ as well, so
  // for them null means an animation and std::get on the subject cannot throw.
  picture::Model* model() { return subject ? std::get_if<picture::Model>(&*subject) : nullptr; }
  // The node being read is a node of this identifier where the schema puts it (the subject is
  // a root's child, as the schema has it).
  bool at(VornNodeId id) const { return stands_where(path_, id); }
  // Whether a property of this name is the node's first of that name.
  bool first(std::string_view name) {
    for (const std::string& seen : names_) {
      if (seen == name) return false;
    }
    // Noted on the first meeting, so asking twice about one property would turn the answer to
    // false; property asks once.
    names_.emplace_back(name);
    return true;
  }

  std::string title_;
  std::vector<VornNodeId> path_;    // from the root to the node being read
  bool inside_ = false;             // the node being read is the subject or below it
  std::vector<std::string> names_;  // of the properties of the node being read
  // From a mesh node's hash to its index in Model::meshes, filled as mesh nodes start.
  std::unordered_map<std::uint64_t, std::size_t> mesh_by_hash_;
  std::vector<std::byte> piece_;  // values read at a time
  CurveNode curve_;
  // Made together with the subject, so it is there whenever add_curve runs.
  std::optional<Grouper> grouper_;  // of an animation subject
};

// The entries of `run` read from `source`, each turned into a T by `decode(entry bytes)`.
template <class T, class Decode>
io::IoResult<std::vector<T>> load(io::ByteSource& source, const io::Run& run, Decode&& decode) {
  // The whole run is read before anything is decoded, so its bytes and the decoded entries are in
  // memory together until the return.
  auto bytes = io::load_run(source, run);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(run.count));
  // Entries lie run.width bytes apart, entry 3 of width 12 at byte 36, and decode must not read
  // past the width of its entry.
  for (std::size_t i = 0; i < run.count; ++i) out.push_back(decode(bytes->data() + i * run.width));
  return out;
}

// Each blend shape's vertices and targets, as the model's walk hands them over.
class ShapeTargets final : public model::TargetSink {
 public:
  explicit ShapeTargets(picture::Model& out) : out_(out) {}
  io::IoStatus take(std::span<const model::ShapeTarget> targets) override {
    for (const model::ShapeTarget& t : targets) {
      // at() throws for a number outside the list, so all the shapes must have been added before
      // the targets are walked.
      picture::Shape& shape = out_.shapes.at(t.shape);
      // One vertex and one target are added together, which keeps the two lists equally long.
      shape.vertices.push_back(t.vertex);
      shape.targets.push_back(vec(t.position));
    }
    return {};
  }

 private:
  picture::Model& out_;
};

}  // namespace

// Copies the skeleton, loads the runs of each mesh, and takes the blend shapes last. The first
// read that fails ends the work and its error is returned in place of a partial model.
io::IoResult<picture::Model> picture_model(const model::Model& source, io::ByteSource& bytes,
                                           std::string title) {
  picture::Model out;
  out.title = std::move(title);
  // The order is kept, so parent indices go on naming the same bones.
  for (const model::Bone& bone : source.skeleton.bones) {
    out.bones.push_back({bone.parent, vec(bone.world_position), quat(bone.world_rotation),
                         vec(bone.local_position), quat(bone.local_rotation)});
  }
  for (const model::Mesh& mesh : source.meshes) {
    picture::Mesh& m = out.meshes.emplace_back();
    auto positions = load<picture::Vec3>(bytes, mesh.positions, [](const std::byte* p) {
      return vec(io::load_le<norvik::Vector3>(p));
    });
    if (!positions) return std::unexpected(std::move(positions.error()));
    m.positions = std::move(*positions);
    // Without colours the list stays empty, which a picture's mesh allows.
    if (mesh.colours) {
      auto colours = load<std::uint32_t>(bytes, *mesh.colours, io::load_le<std::uint32_t>);
      if (!colours) return std::unexpected(std::move(colours.error()));
      m.colours = std::move(*colours);
    }
    const std::uint32_t width = mesh.face_index_width();
    // A face is three indices side by side, each widened to 32 bits: with a width of 2 they are at
    // bytes 0, 2 and 4.
    auto faces = load<std::array<std::uint32_t, 3>>(bytes, mesh.faces, [width](const std::byte* f) {
      return std::array<std::uint32_t, 3>{io::load_unsigned(f, width), io::load_unsigned(f + width, width),
                                          io::load_unsigned(f + 2 * width, width)};
    });
    if (!faces) return std::unexpected(std::move(faces.error()));
    m.triangles = std::move(*faces);
  }
  // Every shape is made here with its name and mesh but no vertices; the walk below then fills
  // them in by index.
  for (const model::BlendShape& shape : source.blend_shapes) {
    picture::Shape& target = out.shapes.emplace_back();
    target.name = shape.name;
    target.mesh = shape.base_mesh;
  }
  ShapeTargets targets(out);
  for (std::uint32_t k = 0; k < source.meshes.size(); ++k) {
    if (auto status = norvik::model::walk_targets(source, k, bytes, targets); !status) return std::unexpected(std::move(status.error()));
  }
  return out;
}

// A curve becomes a notification, a weight curve, or one to four components of a bone's track.
// Curves are handled in the order of the source, since Grouper extends only the newest bone.
io::IoResult<picture::Animation> picture_animation(const animation::Animation& source,
                                                   io::ByteSource& bytes, std::string title) {
  picture::Animation out;
  out.title = std::move(title);
  out.frame_rate = source.framerate;
  out.looping = source.looping;
  Grouper grouper{out, {}};
  for (const animation::Curve& curve : source.curves) {
    if (curve.attribute == animation::CurveAttribute::Notification) {
      // The frames of a notification are already held by the curve, so nothing is read from bytes
      // for it.
      out.notifications.push_back({curve.name, curve.frames});
      continue;
    }
    // Component c of every key: a float at value_offset + 4c (a visibility key: its one byte).
    auto component = [&](std::size_t c) {
      const std::uint32_t frame_width = curve.frame_width;
      const std::uint32_t at = curve.value_offset + static_cast<std::uint32_t>(4 * c);
      const bool byte = curve.attribute == animation::CurveAttribute::Visibility;
      // Each call loads the curve's whole run of keys again and keeps one component of it, so a
      // rotation curve is read four times. The frame stands at the start of a key.
      return load<picture::Key>(bytes, curve.keys, [=](const std::byte* key) {
        const float value = byte ? static_cast<float>(io::load_le<std::uint8_t>(key + at)) : io::load_le<float>(key + at);
        return picture::Key{io::load_unsigned(key, frame_width), value};
      });
    };
    // These defaults describe a single component without a label, so Visibility has only its
    // channel to set.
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
        // Inside the switch this moves on to the next curve, so a weight curve never reaches the
        // grouping below.
        continue;
      }
      // Not reached, as notifications are dealt with at the top of the loop.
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

io::IoResult<PictureSubject> picture_of(io::ByteSource& source, std::string title) {
  PictureWalk walk(std::move(title));
  // A failed walk is reported before the subject is looked at, so a picture gathered only in part
  // is not handed out.
  if (auto status = norvik::vorn::walk(source, walk); !status) return std::unexpected(std::move(status.error()));
  if (!walk.subject) {
    return std::unexpected(io::invalid_data(
        "nothing to draw: no root holds a model (\"modl\") or an animation (\"anim\") node"));
  }
  return std::move(*walk.subject);
}

}  // namespace ambrel::inspect
