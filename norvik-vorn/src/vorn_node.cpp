/*
 * Builds the in-memory Vorn tree: a root owns the counters, and nodes added below it take their
 * hashes and room numbers from them in creation order. A property keeps its values in one of four
 * forms (held bytes, held strings, a run of a source, or a count with a room), and that form
 * decides which calls it accepts. It starts out empty, as bytes or strings, and one of bytes may
 * change once to a run or a room while it has no values. Misuse ends in a fatal error or a failed
 * check, not in a returned error.
 */
#include "norvik/vorn/vorn_node.hpp"

#include <algorithm>

#include "norvik/io/load.hpp"
#include "norvik/io/width.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/text/unicode.hpp"

namespace norvik::vorn {

// The lambda runs only for types with a fixed-size C++ value. For String it does not run, so the
// size stays 0, which callers take to mean "no fixed size".
std::size_t value_size(VornPropertyType type) noexcept {
  std::size_t size = 0;
  with_value_type(type, [&size](auto value) { size = sizeof value; });
  return size;
}

bool is_known(VornPropertyType type) noexcept {
  return type == VornPropertyType::String || value_size(type) != 0;
}

// The low byte is the first character, and the high byte follows only when it is not 0: Vector3
// gives "3v", Float just "f".
std::string type_text(VornPropertyType type) {
  const auto code = static_cast<std::uint16_t>(type);
  std::string text(1, static_cast<char>(code & 0xFF));
  if (code >> 8) text += static_cast<char>(code >> 8);
  return text;
}

VornPropertyType unsigned_type(std::uint32_t width) noexcept {
  return io::with_width(width, []<std::uint32_t W>(std::integral_constant<std::uint32_t, W>) {
    if constexpr (W == 1) return VornPropertyType::Byte;
    else if constexpr (W == 2) return VornPropertyType::Short;
    else return VornPropertyType::Integer32;
  });
}

VornPropertyType index_type(std::uint64_t largest) noexcept { return unsigned_type(io::width_for(largest)); }

// ---- Properties ------------------------------------------------------------------------------

namespace {

VornValues held_values(VornPropertyType type, std::pmr::memory_resource* resource) {
  if (type == VornPropertyType::String) return HeldStrings{std::pmr::vector<text::SharedText>(resource), 0};
  return HeldValues{std::pmr::vector<std::byte>(resource)};
}

}  // namespace

VornProperty::VornProperty(std::string_view name, VornPropertyType type, std::pmr::memory_resource* resource)
    : name_(name, resource), type_(type), values_(held_values(type, resource)) {}

std::uint64_t VornProperty::count() const noexcept {
  return std::visit([this]<class V>(const V& values) -> std::uint64_t {
    if constexpr (std::is_same_v<V, HeldValues>) {
      // An unknown type code has size 0, so the test below keeps it from dividing by zero.
      const std::size_t size = value_size(type_);
      return size == 0 ? 0 : values.bytes.size() / size;
    } else if constexpr (std::is_same_v<V, HeldStrings>) {
      return values.strings.size();
    } else if constexpr (std::is_same_v<V, io::RunValues>) {
      return values.run.count * values.values_per_entry;
    } else {
      return values.count;
    }
  }, values_);
}

// Strings keep a running total because their lengths differ. A run or placed values have no bytes
// here, so their size is worked out from the count: 50000 Shorts take 100000 bytes.
std::uint64_t VornProperty::payload_size() const noexcept {
  if (const auto* strings = std::get_if<HeldStrings>(&values_)) return strings->bytes;
  if (const auto* held = std::get_if<HeldValues>(&values_)) return held->bytes.size();
  return count() * value_size(type_);
}

void VornProperty::mismatch(VornPropertyType pushed) const {
  const bool held = std::holds_alternative<HeldValues>(values_) || std::holds_alternative<HeldStrings>(values_);
  if (!held) platform::fatal("value added to property \"" + std::string(name_) + "\", whose values are not held");
  platform::fatal("value of type \"" + type_text(pushed) + "\" pushed onto property \"" + std::string(name_) +
                  "\" of type \"" + type_text(type_) + "\"");
}

void VornProperty::push(const VornPropertyValue& value) {
  std::visit([this](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string>) {
      push(std::string_view(v));
    } else {
      push(v);
    }
  }, value);
}

void VornProperty::push(text::SharedText value) {
  auto* held = std::get_if<HeldStrings>(&values_);
  if (held == nullptr) [[unlikely]] mismatch(VornPropertyType::String);
  // The extra 1 is the 0 byte that ends a string in the file: "one" adds 4 and an empty string
  // adds 1.
  held->bytes += value.size() + 1;
  held->strings.push_back(std::move(value));
}

void VornProperty::reserve(std::size_t count) {
  // The count is of further values, on top of those already held. For strings, runs and placed
  // values this does nothing.
  if (auto* held = std::get_if<HeldValues>(&values_)) held->bytes.reserve(held->bytes.size() + count * value_size(type_));
}

void VornProperty::set_run(io::RunValues values) {
  NORVIK_CHECK(count() == 0 && std::holds_alternative<HeldValues>(values_),
               "a run for property \"" + std::string(name_) + "\", which has values");
  // One entry of the run must come out as a whole number of values of this type; otherwise count()
  // and the bytes written would disagree.
  NORVIK_CHECK(values.out_width == values.values_per_entry * value_size(type_),
               "a run of another value size than property \"" + std::string(name_) + "\" takes");
  // From here on the held bytes are gone, so push() and payload() end in a fatal error for this
  // property.
  values_ = std::move(values);
}

void VornProperty::set_placed(std::uint64_t count, Room room) {
  NORVIK_CHECK(this->count() == 0 && std::holds_alternative<HeldValues>(values_),
               "placed values for property \"" + std::string(name_) + "\"");
  values_ = PlacedValues{count, room};
}

std::span<std::byte> VornProperty::encoded_room(std::uint64_t count) {
  auto* held = std::get_if<HeldValues>(&values_);
  NORVIK_CHECK(held != nullptr && value_size(type_) != 0,
               "encoded room for values that are not held bytes");
  // This sets the total size and does not append. The caller must fill the span with little-endian
  // values, the form value() decodes, and a later push may move the bytes and leave the span
  // dangling.
  held->bytes.resize(count * value_size(type_));
  return held->bytes;
}

std::span<const std::byte> VornProperty::payload() const {
  const auto* held = std::get_if<HeldValues>(&values_);
  NORVIK_CHECK(held != nullptr, "the payload of property \"" + std::string(name_) + "\", whose values are not held bytes");
  return held->bytes;
}

std::span<const text::SharedText> VornProperty::strings() const {
  const auto* held = std::get_if<HeldStrings>(&values_);
  NORVIK_CHECK(held != nullptr, "the strings of property \"" + std::string(name_) + "\", which holds none");
  return held->strings;
}

VornPropertyValue VornProperty::value(std::size_t index) const {
  NORVIK_CHECK(index < count(), "property value index out of range");
  // Strings must branch off first, because payload() accepts only held bytes. For the same reason
  // a run or placed values cannot be read back here.
  if (type_ == VornPropertyType::String) return VornPropertyValue(strings()[index].str());
  const std::byte* bytes = payload().data();
  VornPropertyValue value;
  if (!with_value_type(type_, [&]<class T>(T) { value = io::load_le<T>(bytes + index * sizeof(T)); })) {
    platform::fatal("property of unknown type");
  }
  return value;
}

// ---- Nodes -----------------------------------------------------------------------------------

VornNode VornNode::root(std::pmr::memory_resource* resource) {
  VornNode node(resource);
  node.identifier = VornNodeId::Root;
  node.hash = root_hash;
  // The counters live in their own allocation, so the raw tree pointer that descendants copy stays
  // valid when the root node is moved. They last only as long as an owner of this shared pointer.
  node.counters = std::allocate_shared<VornTreeCounters>(std::pmr::polymorphic_allocator<VornTreeCounters>(resource),
                                                         VornTreeCounters{root_hash + 1, 0});
  node.tree = node.counters.get();
  return node;
}

VornNode& VornNode::add_node(VornNodeId id) {
  NORVIK_CHECK(tree != nullptr, "a node added to a tree that was read, not built");
  // The hash is the tree-wide counter before its increment, so depth plays no part: the first node
  // added anywhere under a root gets root_hash + 1.
  return children.emplace_back(id, tree->next_hash++, tree);
}

VornProperty& VornNode::create_property(VornPropertyType type, std::string_view name) {
  // ASCII names without capitals are already in lower case and skip the Unicode conversion. An
  // empty name counts as plain too.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
  if (plain) return properties.emplace_back(name, type);
  return properties.emplace_back(text::to_lower(name), type);
}

Room VornNode::create_placed(VornPropertyType type, std::string_view name, std::uint64_t count) {
  NORVIK_CHECK(tree != nullptr, "placed values in a tree that was read, not built");
  NORVIK_CHECK(type != VornPropertyType::String, "strings cannot be placed");
  // Room numbers run through the whole tree, not through one node, so each placed property can be
  // looked up by its index in the rooms of the layout.
  const Room room{tree->rooms++};
  create_property(type, name).set_placed(count, room);
  return room;
}

}  // namespace norvik::vorn
