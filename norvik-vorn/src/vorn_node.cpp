#include "norvik/vorn/vorn_node.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "norvik/io/file_output.hpp"
#include "norvik/io/load.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/text/unicode.hpp"

namespace norvik::vorn {

std::size_t value_size(VornPropertyType type) noexcept {
  std::size_t size = 0;
  with_value_type(type, [&size](auto value) { size = sizeof value; });
  return size;
}

bool is_known(VornPropertyType type) noexcept {
  return type == VornPropertyType::String || value_size(type) != 0;
}

std::string type_text(VornPropertyType type) {
  const auto code = static_cast<std::uint16_t>(type);
  std::string text(1, static_cast<char>(code & 0xFF));
  if (code >> 8) text += static_cast<char>(code >> 8);
  return text;
}

void VornProperty::mismatch(VornPropertyType pushed) const {
  if (!holds_values()) platform::fatal("value added to property \"" + name_ + "\", whose values are not held");
  platform::fatal("value of type \"" + type_text(pushed) + "\" pushed onto property \"" + name_ +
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
  if (type_ != VornPropertyType::String || !holds_values()) [[unlikely]] mismatch(VornPropertyType::String);
  string_bytes_ += value.size() + 1;
  strings_.push_back(std::move(value));
  ++count_;
}

void VornProperty::reserve(std::size_t count) {
  const std::size_t size = value_size(type_);
  if (size != 0 && holds_values()) payload_.reserve(payload_.size() + count * size);
}

void VornProperty::set_run(io::RunValues values) {
  NORVIK_CHECK(count_ == 0 && holds_values(), "a run for property \"" + name_ + "\", which has values");
  NORVIK_CHECK(type_ != VornPropertyType::String &&
                   values.out_width == values.values_per_entry * value_size(type_),
               "a run of another value size than property \"" + name_ + "\" takes");
  count_ = values.run.count * values.values_per_entry;
  run_ = std::make_unique<const io::RunValues>(std::move(values));
}

void VornProperty::set_placed(std::uint64_t count, PlacedValues handle) {
  NORVIK_CHECK(count_ == 0 && holds_values() && type_ != VornPropertyType::String,
               "placed values for property \"" + name_ + "\"");
  count_ = count;
  placed_ = handle;
}

void VornProperty::assign_encoded(io::PodVector<std::byte> payload, std::uint64_t count) {
  NORVIK_CHECK(type_ != VornPropertyType::String, "an encoded payload for a string property");
  payload_ = std::move(payload);
  count_ = count;
}

std::span<const std::byte> VornProperty::payload() const {
  NORVIK_CHECK(type_ != VornPropertyType::String && holds_values(),
               "the payload of property \"" + name_ + "\", whose values are not held bytes");
  return payload_.span();
}

VornPropertyValue VornProperty::value(std::size_t index) const {
  NORVIK_CHECK(index < count_, "property value index out of range");
  if (type_ == VornPropertyType::String) return VornPropertyValue(strings_[index].str());
  const std::byte* bytes = payload().data();
  VornPropertyValue value;
  if (!with_value_type(type_, [&]<class T>(T) { value = io::load_le<T>(bytes + index * sizeof(T)); })) {
    platform::fatal("property of unknown type");
  }
  return value;
}

VornNode VornNode::root() {
  VornNode node;
  node.identifier = VornNodeId::Root;
  node.hash = root_hash;
  node.counters = std::make_unique<VornTreeCounters>(VornTreeCounters{root_hash + 1, 0});
  node.tree = node.counters.get();
  return node;
}

VornNode& VornNode::add_node(VornNodeId id) {
  NORVIK_CHECK(tree != nullptr, "a node added to a tree that was read, not built");
  VornNode& child = children.emplace_back();
  child.identifier = id;
  child.hash = tree->next_hash++;
  child.tree = tree;
  return child;
}

VornProperty& VornNode::create_property(VornPropertyType type, std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
  return properties.emplace_back(plain ? std::string(name) : text::to_lower(name), type);
}

PlacedValues VornNode::create_placed(VornPropertyType type, std::string_view name, std::uint64_t count) {
  NORVIK_CHECK(tree != nullptr, "placed values in a tree that was read, not built");
  const PlacedValues handle{tree->placed++};
  create_property(type, name).set_placed(count, handle);
  return handle;
}

std::uint64_t VornNode::encoded_size() const noexcept {
  std::uint64_t size = 24;
  for (const VornProperty& property : properties) size += property.encoded_size();
  for (const VornNode& child : children) size += child.encoded_size();
  return size;
}

namespace {

// What encoding a tree carries along: the nodes' lengths in encoding order and where the next
// one is, the source of runs, the offsets of placed values, the buffers of runs (the caller's, or
// made at the first run).
struct Encoding {
  const std::vector<std::uint32_t>& lengths;
  std::size_t next = 0;
  io::ByteSource* source;
  std::vector<std::uint64_t>* placed;
  io::RunBuffers* buffers = nullptr;
  std::unique_ptr<io::RunBuffers> own_buffers{};

  io::RunBuffers& run_buffers() {
    if (!buffers) buffers = (own_buffers = std::make_unique<io::RunBuffers>()).get();
    return *buffers;
  }
};

// The values of one property, in whichever form the property has them.
io::IoStatus write_values(const VornProperty& property, io::BufferedWriter& out, Encoding& encoding) {
  if (property.type() == VornPropertyType::String) {
    for (const text::SharedText& value : property.strings()) {
      if (auto status = out.write(value.data(), value.size() + 1); !status) return status;
    }
    return {};
  }
  if (const io::RunValues* run = property.run()) {
    NORVIK_CHECK(encoding.source != nullptr || run->transform == io::RunTransform::Zeros,
                 "property \"" + property.name() + "\" takes its values from a source, and none was given");
    return io::write_run(*encoding.source, *run, out, encoding.run_buffers());
  }
  if (const auto handle = property.placed()) {
    std::vector<std::uint64_t>* placed = encoding.placed;
    NORVIK_CHECK(placed != nullptr, "property \"" + property.name() + "\" has placed values, and no one places them");
    if (placed->size() <= handle->index) placed->resize(std::size_t{handle->index} + 1);
    (*placed)[handle->index] = out.position();
    return out.skip(property.payload_size());
  }
  const auto payload = property.payload();
  return out.write(payload.data(), payload.size());
}

EncodedNodeHeader header_of(const VornNode& node, std::uint32_t length) {
  return {static_cast<std::uint32_t>(node.identifier), length, node.hash,
          static_cast<std::uint32_t>(node.properties.size()),
          static_cast<std::uint32_t>(node.children.size())};
}

io::IoStatus write_properties(const VornNode& node, io::BufferedWriter& out, Encoding& encoding) {
  for (const VornProperty& property : node.properties) {
    struct PropertyHeader {
      std::uint16_t type, name_length;
      std::uint32_t count;
    };
    static_assert(sizeof(PropertyHeader) == 8);
    const PropertyHeader property_header{static_cast<std::uint16_t>(property.type()),
                                         static_cast<std::uint16_t>(property.name().size()),
                                         static_cast<std::uint32_t>(property.count())};
    if (auto status = out.write(&property_header, sizeof property_header); !status) return status;
    if (auto status = out.write(property.name().data(), property.name().size()); !status) return status;
    if (auto status = write_values(property, out, encoding); !status) return status;
  }
  return {};
}

io::IoStatus write_node(const VornNode& node, io::BufferedWriter& out, Encoding& encoding) {
  NORVIK_CHECK(encoding.next < encoding.lengths.size(), "a node that its layout does not know");
  const EncodedNodeHeader header = header_of(node, encoding.lengths[encoding.next++]);
  if (auto status = out.write(&header, sizeof header); !status) return status;
  if (auto status = write_properties(node, out, encoding); !status) return status;
  for (const VornNode& child : node.children) {
    if (auto status = write_node(child, out, encoding); !status) return status;
  }
  return {};
}

// The file's header: magic "vorn", version, root count (at most largest_field), flags.
std::array<std::uint32_t, 4> file_header(std::uint64_t roots) {
  return {0x6E726F76, VornFile::version, static_cast<std::uint32_t>(roots), 0};
}
static_assert(sizeof(std::array<std::uint32_t, 4>) == file_header_bytes);

io::IoError too_large(std::string what) {
  return io::invalid_data(std::move(what) + " exceeds the Vorn format's limits");
}

// Appends the length of `node` and of every node below it to `lengths`, in encoding order, and
// returns the node's length; records in `placed` where each placed property's values begin, the
// node beginning at byte `at`; checks the format's limits on the way.
io::IoResult<std::uint64_t> measure(const VornNode& node, std::uint64_t at, std::vector<std::uint32_t>& lengths,
                                    std::vector<std::uint64_t>& placed) {
  if (node.properties.size() > largest_field) return std::unexpected(too_large("property count"));
  if (node.children.size() > largest_field) return std::unexpected(too_large("child count"));
  std::uint64_t size = 24;
  for (const VornProperty& property : node.properties) {
    if (property.name().size() > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(too_large("length of a property name"));
    }
    if (property.count() > largest_field) {
      return std::unexpected(too_large("value count of \"" + property.name() + "\""));
    }
    if (const auto handle = property.placed()) {
      if (placed.size() <= handle->index) placed.resize(std::size_t{handle->index} + 1);
      placed[handle->index] = at + size + 8 + property.name().size();
    }
    size += property.encoded_size();
  }
  const std::size_t slot = lengths.size();
  lengths.push_back(0);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    auto child = measure(node.children[i], at + size, lengths, placed);
    if (!child) {
      child.error().within("child " + std::to_string(i));
      return child;
    }
    size += *child;
  }
  // A node is never longer than its root, so only a root's length can exceed the field; the
  // lengths below it are then never written.
  lengths[slot] = static_cast<std::uint32_t>(size);
  return size;
}

std::size_t count_nodes(const VornNode& node) noexcept {
  std::size_t count = 1;
  for (const VornNode& child : node.children) count += count_nodes(child);
  return count;
}

io::IoResult<VornLayout> measure_roots(std::span<const VornNode> roots) {
  VornLayout layout;
  // Taken at its size at once: a list that doubles as it grows would hold twice the memory of a
  // tree of millions of nodes for a moment.
  std::size_t nodes = 0;
  for (const VornNode& root : roots) nodes += count_nodes(root);
  layout.lengths.reserve(nodes);
  layout.file_size = file_header_bytes;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    auto size = measure(roots[i], layout.file_size, layout.lengths, layout.placed);
    if (size && *size > largest_field) size = std::unexpected(too_large("node length"));
    if (!size) {
      size.error().within("root " + std::to_string(i));
      return std::unexpected(std::move(size.error()));
    }
    layout.file_size += *size;
  }
  return layout;
}

}  // namespace

io::IoStatus VornNode::write(io::BufferedWriter& out, io::ByteSource* source,
                             std::vector<std::uint64_t>* placed) const {
  auto layout = measure_roots(std::span(this, 1));
  if (!layout) return std::unexpected(std::move(layout.error()));
  Encoding encoding{layout->lengths, 0, source, placed};
  return write_node(*this, out, encoding);
}

io::IoResult<VornLayout> VornFile::layout() const {
  if (roots.size() > largest_field) return std::unexpected(too_large("root count"));
  return measure_roots(roots);
}

io::IoStatus VornFile::encode(io::BufferedWriter& out, const VornLayout& layout,
                              io::ByteSource* source, std::vector<std::uint64_t>* placed,
                              io::RunBuffers* buffers) const {
  const auto header = file_header(roots.size());
  if (auto status = out.write(header.data(), file_header_bytes); !status) return status;
  Encoding encoding{layout.lengths, 0, source, placed, buffers};  // run buffers shared by all roots
  for (const VornNode& root : roots) {
    if (auto status = write_node(root, out, encoding); !status) return status;
  }
  return {};
}

io::IoStatus VornFile::encode(io::BufferedWriter& out, io::ByteSource* source,
                              std::vector<std::uint64_t>* placed) const {
  auto measured = layout();
  if (!measured) return std::unexpected(std::move(measured.error()));
  return encode(out, *measured, source, placed);
}

io::IoStatus VornFile::write(const std::filesystem::path& path) const {
  // Measured before the file is created, so an over-large tree leaves nothing behind.
  auto measured = layout();
  if (!measured) return std::unexpected(std::move(measured.error()));
  return io::status_of(
      io::write_file_replacing(path, [&](io::BufferedWriter& out) { return encode(out, *measured); }));
}

}  // namespace norvik::vorn
