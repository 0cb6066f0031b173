#pragma once
// The Vorn container's tree: typed nodes with named, typed value arrays. How a tree becomes
// bytes is in vorn_encode.hpp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "norvik/io/io_error.hpp"
#include "norvik/io/run.hpp"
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

// The property type of unsigned integers `width` bytes wide (1, 2 or 4).
VornPropertyType unsigned_type(std::uint32_t width) noexcept;
// The property type of a list of unsigned integers in the width io::width_for gives `largest`.
VornPropertyType index_type(std::uint64_t largest) noexcept;
constexpr bool is_index_type(VornPropertyType type) noexcept {
  return type == VornPropertyType::Byte || type == VornPropertyType::Short ||
         type == VornPropertyType::Integer32;
}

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

// An ordered list whose elements never move, each allocated from the list's memory resource (a
// file's arena): a reference returned by emplace_back stays valid while more are added, so a
// writer may keep a node while it adds its siblings. Elements are made with the resource as
// their last argument.
template <class T>
class ArenaList {
 public:
  template <class Item, class Base>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;
    Iterator() = default;
    explicit Iterator(Base it) : it_(it) {}
    Item& operator*() const { return **it_; }
    Item* operator->() const { return *it_; }
    Iterator& operator++() { ++it_; return *this; }
    Iterator operator++(int) { return Iterator(it_++); }
    friend bool operator==(const Iterator&, const Iterator&) = default;
   private:
    Base it_{};
  };
  using iterator = Iterator<T, typename std::pmr::vector<T*>::iterator>;
  using const_iterator = Iterator<const T, typename std::pmr::vector<T*>::const_iterator>;

  ArenaList() noexcept : items_(std::pmr::get_default_resource()) {}
  explicit ArenaList(std::pmr::memory_resource* resource) noexcept : items_(resource) {}
  // Moved, a list keeps the resource its elements came from; one is moved onto another only
  // when both have the same resource.
  ArenaList(ArenaList&& other) noexcept : items_(std::move(other.items_)) {}
  ArenaList& operator=(ArenaList&& other) noexcept {
    if (this != &other) {
      if (resource() != other.resource()) std::abort();  // the elements would be freed elsewhere
      clear();
      items_.swap(other.items_);
    }
    return *this;
  }
  ArenaList(const ArenaList&) = delete;
  ArenaList& operator=(const ArenaList&) = delete;
  ~ArenaList() { clear(); }

  std::pmr::memory_resource* resource() const noexcept { return items_.get_allocator().resource(); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    std::pmr::polymorphic_allocator<T> allocator(resource());
    T* item = allocator.allocate(1);
    try {
      std::construct_at(item, std::forward<Args>(args)..., resource());
    } catch (...) {
      allocator.deallocate(item, 1);
      throw;
    }
    try {
      // Room for a few at once: most nodes have fewer properties and children than that.
      if (items_.capacity() == 0) items_.reserve(8);
      items_.push_back(item);
    } catch (...) {
      std::destroy_at(item);
      allocator.deallocate(item, 1);
      throw;
    }
    return *item;
  }
  void reserve(std::size_t count) { items_.reserve(count); }
  void clear() noexcept {
    std::pmr::polymorphic_allocator<T> allocator(resource());
    for (T* item : items_) {
      std::destroy_at(item);
      allocator.deallocate(item, 1);
    }
    items_.clear();
  }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  T& operator[](std::size_t i) { return *items_[i]; }
  const T& operator[](std::size_t i) const { return *items_[i]; }
  T& at(std::size_t i) { return *items_.at(i); }
  const T& at(std::size_t i) const { return *items_.at(i); }
  T& back() { return *items_.back(); }
  const T& back() const { return *items_.back(); }
  iterator begin() { return iterator(items_.begin()); }
  iterator end() { return iterator(items_.end()); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

 private:
  std::pmr::vector<T*> items_;
};

// The room a writer leaves for values it places itself once the file's layout gives their
// offset (VornLayout::rooms, by index).
struct Room {
  std::uint32_t index = 0;
};

// The values of a property, in the one form each has them:
// - fixed-size values held as their encoded bytes (N values of "3v" take 12·N bytes);
struct HeldValues {
  std::pmr::vector<std::byte> bytes;
};
// - strings held as shared texts (a name that many nodes carry is held once);
struct HeldStrings {
  std::pmr::vector<text::SharedText> strings;
  std::uint64_t bytes = 0;  // encoded: each string and its 0 byte
};
// - a run of the source (io::RunValues): values a writer maps from a large array of the file it
//   converts, read and transformed only when the tree is encoded, never held;
// - a room (PlacedValues): `count` values the writer places itself after the encoder has left
//   room for them.
struct PlacedValues {
  std::uint64_t count = 0;
  Room room;
};
using VornValues = std::variant<HeldValues, HeldStrings, io::RunValues, PlacedValues>;

// A named array of values of one type. The Vorn reader, tools and tests only ever see held
// values.
class VornProperty {
 public:
  VornProperty(std::string_view name, VornPropertyType type,
               std::pmr::memory_resource* resource = std::pmr::get_default_resource());

  std::string_view name() const noexcept { return name_; }
  VornPropertyType type() const noexcept { return type_; }
  std::uint64_t count() const noexcept;
  const VornValues& values() const noexcept { return values_; }
  // The held values of a fixed-size type, exactly as they appear in the file.
  std::span<const std::byte> payload() const;
  // The held values of a string property.
  std::span<const text::SharedText> strings() const;

  // Appends one value; its alternative must match the property's type, and the property must
  // hold its values (an internal error otherwise: the encoded length would no longer match the
  // declared type).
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
  // The values are `count` values the writer places itself in `room` (VornNode::create_placed).
  // Only for a fixed-size property without values; nothing may be added after.
  void set_placed(std::uint64_t count, Room room);

  // Held value `index`, decoded (for readers and tests).
  VornPropertyValue value(std::size_t index) const;

  // Bytes of the encoded values.
  std::uint64_t payload_size() const noexcept;

  // Used by the reader: room for `count` fixed-size values, encoded, which it reads into.
  std::span<std::byte> encoded_room(std::uint64_t count);

 private:
  template <class T>
  void push_fixed(VornPropertyType type, const T& value) {
    auto* held = std::get_if<HeldValues>(&values_);
    if (type != type_ || held == nullptr) [[unlikely]] mismatch(type);
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    held->bytes.insert(held->bytes.end(), bytes, bytes + sizeof value);
  }
  // A value of the wrong type, or any value added to a property whose values are not held.
  [[noreturn]] void mismatch(VornPropertyType pushed) const;

  std::pmr::string name_;
  VornPropertyType type_;
  VornValues values_;
};

// What a tree counts while it is built: the hash of its next node and the rooms left for placed
// values. The root owns it; every node of the tree points to it. One thread builds a tree.
struct VornTreeCounters {
  std::uint64_t next_hash = 0;
  std::uint32_t rooms = 0;
};

struct VornNode {
  // The hash of every root: the ASCII letters "NRVKWINS", the first in the lowest byte.
  static constexpr std::uint64_t root_hash = 0x534E49574B56524EULL;

  explicit VornNode(std::pmr::memory_resource* resource = std::pmr::get_default_resource())
      : properties(resource), children(resource) {}
  VornNode(VornNodeId id, std::uint64_t node_hash, VornTreeCounters* tree_counters,
           std::pmr::memory_resource* resource)
      : identifier(id),
        hash(node_hash),
        properties(resource),
        children(resource),
        tree(tree_counters) {}
  VornNode(VornNode&&) noexcept = default;
  // A node moved into a list keeps the resource its own values came from.
  VornNode(VornNode&& other, std::pmr::memory_resource*) noexcept : VornNode(std::move(other)) {}
  VornNode& operator=(VornNode&&) noexcept = default;

  VornNodeId identifier = VornNodeId::Root;
  std::uint64_t hash = 0;
  // In creation order.
  ArenaList<VornProperty> properties;
  ArenaList<VornNode> children;
  std::shared_ptr<VornTreeCounters> counters;  // a root made by root(): its tree's
  VornTreeCounters* tree = nullptr;            // the counters of the tree (none in a tree read)

  // A new root with fresh counters, its nodes and values allocated from `resource` (a file's
  // arena), which must outlive the tree.
  static VornNode root(std::pmr::memory_resource* resource = std::pmr::get_default_resource());

  // Appends a child that takes the next hash of the tree.
  VornNode& add_node(VornNodeId id);

  // Appends a property with the name in lower case (full Unicode mapping).
  VornProperty& create_property(VornPropertyType type, std::string_view name);
  // Appends a property of `count` fixed-size values that the writer places itself after
  // encoding, in the room returned.
  Room create_placed(VornPropertyType type, std::string_view name, std::uint64_t count);
};

struct VornFile {
  static constexpr std::uint32_t version = 1;

  VornFile() = default;
  explicit VornFile(std::pmr::memory_resource* resource) : roots(resource) {}

  ArenaList<VornNode> roots;

  void push(VornNode root) { roots.emplace_back(std::move(root)); }

  // Writes a tree of held values to `path`, measured first (vorn_encode.hpp). The file appears
  // only when complete: on failure no partial file is left and an earlier file at `path` is
  // untouched.
  io::IoStatus write(const std::filesystem::path& path) const;
};

}  // namespace norvik::vorn
