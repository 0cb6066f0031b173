#pragma once
// The Vorn container: a tree of typed nodes with named, typed value arrays, and its encoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/pod_vector.hpp"
#include "norvik/io/run.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/text/shared_text.hpp"
#include "norvik/vorn/vectors.hpp"

namespace norvik::vorn {

// Four ASCII characters, the first in the lowest byte.
enum class VornNodeId : std::uint32_t {
  Root = 0x746F6F72,               // "root"
  Model = 0x6C646F6D,              // "modl"
  Skeleton = 0x6C656B73,           // "skel"
  Bone = 0x656E6F62,               // "bone"
  Material = 0x6C74616D,           // "matl"
  File = 0x656C6966,               // "file"
  Mesh = 0x6873656D,               // "mesh"
  BlendShape = 0x68736C62,         // "blsh"
  Animation = 0x6D696E61,          // "anim"
  Curve = 0x76727563,              // "curv"
  NotificationTrack = 0x6669746E,  // "ntif"
  CurveModeOverride = 0x564F4D43,  // "CMOV"
};

enum class VornPropertyType : std::uint16_t {
  Byte = 0x0062,       // "b"
  Short = 0x0068,      // "h"
  Integer32 = 0x0069,  // "i"
  Integer64 = 0x006C,  // "l"
  Float = 0x0066,      // "f"
  Double = 0x0064,     // "d"
  String = 0x0073,     // "s"
  Vector2 = 0x7632,    // "2v"
  Vector3 = 0x7633,    // "3v"
  Vector4 = 0x7634,    // "4v"
};

// Calls `f` with a value-initialised T, the C++ type of a fixed-size property type (std::uint8_t
// for Byte ... Vector4 for Vector4), and returns true; false for strings and unknown codes. The
// one place that turns a type code into a type.
template <class F>
bool with_value_type(VornPropertyType type, F&& f);

// Bytes per encoded value; 0 for strings, whose values vary in length. Unknown codes give 0.
std::size_t value_size(VornPropertyType type) noexcept;
bool is_known(VornPropertyType type) noexcept;
// The code as text: "b", "3v", ...
std::string type_text(VornPropertyType type);

// One value, one alternative per property type, in the order of the type codes above.
using VornPropertyValue = std::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t,
                                       float, double, std::string, Vector2, Vector3, Vector4>;

// The property type whose values are the fixed-size value type T.
template <class T>
constexpr VornPropertyType type_of_value() noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>) return VornPropertyType::Byte;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return VornPropertyType::Short;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return VornPropertyType::Integer32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return VornPropertyType::Integer64;
  else if constexpr (std::is_same_v<T, float>) return VornPropertyType::Float;
  else if constexpr (std::is_same_v<T, double>) return VornPropertyType::Double;
  else if constexpr (std::is_same_v<T, Vector2>) return VornPropertyType::Vector2;
  else if constexpr (std::is_same_v<T, Vector3>) return VornPropertyType::Vector3;
  else if constexpr (std::is_same_v<T, Vector4>) return VornPropertyType::Vector4;
  else static_assert(sizeof(T) == 0, "not a fixed-size Vorn value type");
}

// Names the room a writer left for values it places itself (VornNode::create_placed).
struct PlacedValues {
  std::uint32_t index = 0;  // into the offsets VornFile::encode gives
};

template <class F>
bool with_value_type(VornPropertyType type, F&& f) {
  switch (type) {
    case VornPropertyType::Byte: f(std::uint8_t{}); return true;
    case VornPropertyType::Short: f(std::uint16_t{}); return true;
    case VornPropertyType::Integer32: f(std::uint32_t{}); return true;
    case VornPropertyType::Integer64: f(std::uint64_t{}); return true;
    case VornPropertyType::Float: f(float{}); return true;
    case VornPropertyType::Double: f(double{}); return true;
    case VornPropertyType::Vector2: f(Vector2{}); return true;
    case VornPropertyType::Vector3: f(Vector3{}); return true;
    case VornPropertyType::Vector4: f(Vector4{}); return true;
    case VornPropertyType::String: break;
  }
  return false;
}

// A named array of values of one type, in one of three forms:
// - held: fixed-size values as their encoded bytes (N values of "3v" take 12·N bytes, never N
//   objects), strings as shared texts (a name that many nodes carry is held once);
// - a run of the source (set_run): values a writer maps from a large array of the file it
//   converts, read and transformed only when the tree is encoded, never held;
// - placed (set_placed): values the writer computes and places itself once the encoder has left
//   room for them (see VornFile::encode).
// The Vorn reader, tools and tests only ever see held values.
class VornProperty {
 public:
  VornProperty(std::string name, VornPropertyType type) : name_(std::move(name)), type_(type) {}

  const std::string& name() const noexcept { return name_; }
  VornPropertyType type() const noexcept { return type_; }
  std::uint64_t count() const noexcept { return count_; }
  // The held values of a fixed-size type, exactly as they appear in the file.
  std::span<const std::byte> payload() const;
  // The held values of a string property.
  std::span<const text::SharedText> strings() const noexcept { return strings_; }

  // Appends one value; its alternative must match the property's type (an internal error
  // otherwise: the encoded length would no longer match the declared type).
  void push(const VornPropertyValue& value);
  void push(std::uint8_t value) { push_fixed(VornPropertyType::Byte, value); }
  void push(std::uint16_t value) { push_fixed(VornPropertyType::Short, value); }
  void push(std::uint32_t value) { push_fixed(VornPropertyType::Integer32, value); }
  void push(std::uint64_t value) { push_fixed(VornPropertyType::Integer64, value); }
  void push(float value) { push_fixed(VornPropertyType::Float, value); }
  void push(double value) { push_fixed(VornPropertyType::Double, value); }
  void push(Vector2 value) { push_fixed(VornPropertyType::Vector2, value); }
  void push(Vector3 value) { push_fixed(VornPropertyType::Vector3, value); }
  void push(Vector4 value) { push_fixed(VornPropertyType::Vector4, value); }
  void push(std::string_view value) { push(text::SharedText(value)); }
  void push(const std::string& value) { push(std::string_view(value)); }
  void push(const char* value) { push(std::string_view(value)); }
  // Appends a string value that shares its text with whatever else holds it.
  void push(text::SharedText value);

  // Makes room for `count` more fixed-size values.
  void reserve(std::size_t count);

  // The values are taken from a run of the source when the tree is encoded: values_per_entry
  // values of the property's type from each entry (out_width must be their size). Only for a
  // property without values; nothing may be added after.
  void set_run(io::RunValues values);
  const io::RunValues* run() const noexcept { return run_.get(); }
  // The values are `count` values that the writer places itself after encoding, known by
  // `handle` (see VornNode::create_placed). Only for a property without values; nothing may be
  // added after.
  void set_placed(std::uint64_t count, PlacedValues handle);
  // The handle of placed values; nothing for values held or from a run.
  std::optional<PlacedValues> placed() const noexcept { return placed_; }

  // Held value `index`, decoded (for readers and tests).
  VornPropertyValue value(std::size_t index) const;

  // Bytes of the encoded values.
  std::uint64_t payload_size() const noexcept {
    if (type_ == VornPropertyType::String) return string_bytes_;
    if (run_ || placed_) return count_ * value_size(type_);
    return payload_.size();
  }
  // Bytes of this property in the file: header, name and payload.
  std::uint64_t encoded_size() const noexcept { return 8 + name_.size() + payload_size(); }

  // Used by the reader: adopts an already encoded payload of `count` fixed-size values.
  void assign_encoded(io::PodVector<std::byte> payload, std::uint64_t count);

 private:
  template <class T>
  void push_fixed(VornPropertyType type, const T& value) {
    if (type != type_ || !holds_values()) [[unlikely]] mismatch(type);
    payload_.append(reinterpret_cast<const std::byte*>(&value), sizeof value);
    ++count_;
  }
  bool holds_values() const noexcept { return !run_ && !placed_; }
  // A value of the wrong type, or any value added to a property whose values are not held.
  [[noreturn]] void mismatch(VornPropertyType pushed) const;

  std::string name_;
  VornPropertyType type_;
  std::uint64_t count_ = 0;
  io::PodVector<std::byte> payload_;       // held fixed-size values
  std::vector<text::SharedText> strings_;  // held strings
  std::uint64_t string_bytes_ = 0;         // their encoded size: each string and its 0 byte
  std::unique_ptr<const io::RunValues> run_;  // apart: most properties hold their values
  std::optional<PlacedValues> placed_;
};

// What a tree counts while it is built: the hash of its next node and the rooms left for placed
// values. The root owns it; every node of the tree points to it. One thread builds a tree.
struct VornTreeCounters {
  std::uint64_t next_hash = 0;
  std::uint32_t placed = 0;
};

// An ordered list whose elements never move: a reference returned by emplace_back stays valid
// while more elements are added, so a writer may keep a node while it adds its siblings.
template <class T>
class StableList {
 public:
  template <class Base>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;
    Iterator() = default;
    explicit Iterator(Base it) : it_(it) {}
    auto& operator*() const { return **it_; }
    auto* operator->() const { return it_->get(); }
    Iterator& operator++() { ++it_; return *this; }
    Iterator operator++(int) { return Iterator(it_++); }
    friend bool operator==(const Iterator&, const Iterator&) = default;
   private:
    Base it_{};
  };
  using iterator = Iterator<typename std::vector<std::unique_ptr<T>>::iterator>;
  using const_iterator = Iterator<typename std::vector<std::unique_ptr<T>>::const_iterator>;

  template <class... Args>
  T& emplace_back(Args&&... args) {
    return *items_.emplace_back(std::make_unique<T>(std::forward<Args>(args)...));
  }
  void reserve(std::size_t count) { items_.reserve(count); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  T& operator[](std::size_t i) { return *items_[i]; }
  const T& operator[](std::size_t i) const { return *items_[i]; }
  T& at(std::size_t i) { return *items_.at(i); }
  const T& at(std::size_t i) const { return *items_.at(i); }
  T& back() { return *items_.back(); }
  iterator begin() { return iterator(items_.begin()); }
  iterator end() { return iterator(items_.end()); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

struct VornNode {
  // The hash of every root: the ASCII letters "NRVKWINS", the first in the lowest byte.
  static constexpr std::uint64_t root_hash = 0x534E49574B56524EULL;

  VornNodeId identifier = VornNodeId::Root;
  std::uint64_t hash = 0;
  // In creation order.
  StableList<VornProperty> properties;
  StableList<VornNode> children;
  std::unique_ptr<VornTreeCounters> counters;  // a root made by root(): its tree's
  VornTreeCounters* tree = nullptr;            // the counters of the tree (none in a tree read)

  // A new root with fresh counters.
  static VornNode root();

  // Appends a child that takes the next hash of the tree.
  VornNode& add_node(VornNodeId id);

  // Appends a property with the name in lower case (full Unicode mapping).
  VornProperty& create_property(VornPropertyType type, std::string_view name);
  // Appends a property of `count` values that the writer places itself after encoding, and
  // returns the handle that VornFile::encode gives their offset by. Strings cannot be placed.
  PlacedValues create_placed(VornPropertyType type, std::string_view name, std::uint64_t count);

  // The encoded length: this header, all properties and all descendants (64-bit; the file
  // stores it in 32 bits, see VornFile::check_limits).
  std::uint64_t encoded_size() const noexcept;
  // The length as the file stores it.
  std::uint32_t length() const noexcept { return static_cast<std::uint32_t>(encoded_size()); }

  // Encodes this node and its subtree; stops at the first write error. See VornFile::encode.
  io::IoStatus write(io::BufferedWriter& out, io::ByteSource* source = nullptr,
                     std::vector<std::uint64_t>* placed = nullptr) const;
};

// The length of every node of a file, in the order they are encoded, found in one pass over the
// tree, which checks the format's limits on the way.
struct VornLayout {
  std::vector<std::uint32_t> lengths;
  std::uint64_t file_size = 0;  // bytes of the whole file: its header and every root
  // Where the values of each placed property begin in the file, by its handle's index: known
  // before encoding, so that they can be placed while the rest is written.
  std::vector<std::uint64_t> placed;
};

struct VornFile {
  static constexpr std::uint32_t version = 1;

  std::vector<VornNode> roots;

  void push(VornNode root) { roots.push_back(std::move(root)); }

  // Every node's length; fails when a name, a count or a length exceeds the widths of the file's
  // fields.
  io::IoResult<VornLayout> layout() const;
  // Encodes the 16-byte header and every root, as `layout` (this tree's) measured them. Values
  // from runs are read from `source`, which a tree with such values needs. The room of each
  // placed property's values is skipped (BufferedWriter::skip) and the offset of its first value
  // stored in `placed` at its handle's index, for the writer to fill.
  io::IoStatus encode(io::BufferedWriter& out, const VornLayout& layout,
                      io::ByteSource* source = nullptr,
                      std::vector<std::uint64_t>* placed = nullptr,
                      io::RunBuffers* buffers = nullptr) const;
  // The same, measuring the tree first.
  io::IoStatus encode(io::BufferedWriter& out, io::ByteSource* source = nullptr,
                      std::vector<std::uint64_t>* placed = nullptr) const;
  // Writes a tree of held values to `path` through the output's buffer. The file appears only
  // when complete: on failure no partial file is left and an earlier file at `path` is untouched.
  io::IoStatus write(const std::filesystem::path& path) const;
};

// The file's header, before its roots.
inline constexpr std::uint64_t file_header_bytes = 16;
// A node's 24-byte header as the file holds it (little-endian, read and written by copying).
struct EncodedNodeHeader {
  std::uint32_t identifier, length;
  std::uint64_t hash;
  std::uint32_t properties, children;
};
static_assert(sizeof(EncodedNodeHeader) == 24);
// The largest length or count the file stores (a node's length, its property and child counts,
// a property's value count, the root count): each is a 32-bit field.
inline constexpr std::uint64_t largest_field = 0xFFFFFFFF;

}  // namespace norvik::vorn
