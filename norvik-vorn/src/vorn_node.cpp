#include "norvik/vorn/vorn_node.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "norvik/io/file_output.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/text/unicode.hpp"

namespace norvik::vorn {

std::size_t value_size(VornPropertyType type) noexcept {
  switch (type) {
    case VornPropertyType::Byte: return 1;
    case VornPropertyType::Short: return 2;
    case VornPropertyType::Integer32:
    case VornPropertyType::Float: return 4;
    case VornPropertyType::Integer64:
    case VornPropertyType::Double:
    case VornPropertyType::Vector2: return 8;
    case VornPropertyType::Vector3: return 12;
    case VornPropertyType::Vector4: return 16;
    case VornPropertyType::String: return 0;
  }
  return 0;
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

void VornProperty::set_placed(std::uint64_t count) {
  NORVIK_CHECK(count_ == 0 && holds_values() && type_ != VornPropertyType::String,
               "placed values for property \"" + name_ + "\"");
  count_ = count;
  placed_ = true;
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
  auto load = [&]<class T>(T) {
    T v;
    std::memcpy(&v, bytes + index * sizeof(T), sizeof(T));
    return VornPropertyValue(v);
  };
  switch (type_) {
    case VornPropertyType::Byte: return load(std::uint8_t{});
    case VornPropertyType::Short: return load(std::uint16_t{});
    case VornPropertyType::Integer32: return load(std::uint32_t{});
    case VornPropertyType::Integer64: return load(std::uint64_t{});
    case VornPropertyType::Float: return load(float{});
    case VornPropertyType::Double: return load(double{});
    case VornPropertyType::Vector2: return load(Vector2{});
    case VornPropertyType::Vector3: return load(Vector3{});
    case VornPropertyType::Vector4: return load(Vector4{});
    case VornPropertyType::String: break;
  }
  platform::fatal("property of unknown type");
}

VornNode VornNode::root() {
  VornNode node;
  node.identifier = VornNodeId::Root;
  node.hash = root_hash;
  node.hash_counter = std::make_shared<std::atomic<std::uint64_t>>(root_hash + 1);
  return node;
}

VornNode& VornNode::add_node(VornNodeId id) {
  VornNode& child = children.emplace_back();
  child.identifier = id;
  child.hash = hash_counter->fetch_add(1);
  child.hash_counter = hash_counter;
  return child;
}

VornProperty& VornNode::create_property(VornPropertyType type, std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
  return properties.emplace_back(plain ? std::string(name) : text::to_lower(name), type);
}

std::uint64_t VornNode::encoded_size() const noexcept {
  std::uint64_t size = 24;
  for (const VornProperty& property : properties) size += property.encoded_size();
  for (const VornNode& child : children) size += child.encoded_size();
  return size;
}

namespace {

// The values of one property, in whichever form the property has them.
io::IoStatus write_values(const VornProperty& property, io::BufferedWriter& out,
                          io::ByteSource* source, std::vector<std::uint64_t>* placed,
                          std::unique_ptr<io::RunBuffers>& buffers) {
  if (property.type() == VornPropertyType::String) {
    for (const text::SharedText& value : property.strings()) {
      if (auto status = out.write(value.data(), value.size() + 1); !status) return status;
    }
    return {};
  }
  if (const io::RunValues* run = property.run()) {
    NORVIK_CHECK(source != nullptr || run->transform == io::RunTransform::Zeros,
                 "property \"" + property.name() + "\" takes its values from a source, and none was given");
    if (!buffers) buffers = std::make_unique<io::RunBuffers>();
    return io::write_run(*source, *run, out, *buffers);
  }
  if (property.placed()) {
    NORVIK_CHECK(placed != nullptr, "property \"" + property.name() + "\" has placed values, and no one places them");
    placed->push_back(out.position());
    return out.skip(property.payload_size());
  }
  const auto payload = property.payload();
  return out.write(payload.data(), payload.size());
}

io::IoStatus write_node(const VornNode& node, io::BufferedWriter& out, io::ByteSource* source,
                        std::vector<std::uint64_t>* placed, std::unique_ptr<io::RunBuffers>& buffers) {
  struct Header {
    std::uint32_t identifier, length;
    std::uint64_t hash;
    std::uint32_t properties, children;
  };
  static_assert(sizeof(Header) == 24);
  const Header header{static_cast<std::uint32_t>(node.identifier), node.length(), node.hash,
                      static_cast<std::uint32_t>(node.properties.size()),
                      static_cast<std::uint32_t>(node.children.size())};
  if (auto status = out.write(&header, sizeof header); !status) return status;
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
    if (auto status = write_values(property, out, source, placed, buffers); !status) return status;
  }
  for (const VornNode& child : node.children) {
    if (auto status = write_node(child, out, source, placed, buffers); !status) return status;
  }
  return {};
}

}  // namespace

io::IoStatus VornNode::write(io::BufferedWriter& out, io::ByteSource* source,
                             std::vector<std::uint64_t>* placed) const {
  std::unique_ptr<io::RunBuffers> buffers;  // made at the first run
  return write_node(*this, out, source, placed, buffers);
}

namespace {

constexpr std::uint64_t u32_limit = std::numeric_limits<std::uint32_t>::max();

// A node is never longer than its root, so only the roots' lengths need checking.
io::IoStatus check_node(const VornNode& node) {
  auto too_large = [](std::string what) -> io::IoStatus {
    return std::unexpected(io::invalid_data(std::move(what) + " exceeds the Vorn format's limits"));
  };
  if (node.properties.size() > u32_limit) return too_large("property count");
  if (node.children.size() > u32_limit) return too_large("child count");
  for (const VornProperty& property : node.properties) {
    if (property.name().size() > std::numeric_limits<std::uint16_t>::max()) {
      return too_large("length of a property name");
    }
    if (property.count() > u32_limit) return too_large("value count of \"" + property.name() + "\"");
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (auto status = check_node(node.children[i]); !status) {
      status.error().within("child " + std::to_string(i));
      return status;
    }
  }
  return {};
}

io::IoStatus encode_checked_file(const VornFile& file, io::BufferedWriter& out,
                                 io::ByteSource* source, std::vector<std::uint64_t>* placed) {
  const std::uint32_t header[4] = {0x6E726F76 /* "vorn" */, VornFile::version,
                                   static_cast<std::uint32_t>(file.roots.size()), 0};
  if (auto status = out.write(header, sizeof header); !status) return status;
  std::unique_ptr<io::RunBuffers> buffers;  // made at the first run, shared by all roots
  for (const VornNode& root : file.roots) {
    if (auto status = write_node(root, out, source, placed, buffers); !status) return status;
  }
  return {};
}

}  // namespace

io::IoStatus VornFile::check_limits() const {
  if (roots.size() > u32_limit) return std::unexpected(io::invalid_data("root count exceeds the Vorn format's limits"));
  for (std::size_t i = 0; i < roots.size(); ++i) {
    auto status = roots[i].encoded_size() > u32_limit
                      ? io::IoStatus(std::unexpected(io::invalid_data("node length exceeds the Vorn format's limits")))
                      : check_node(roots[i]);
    if (!status) {
      status.error().within("root " + std::to_string(i));
      return status;
    }
  }
  return {};
}

io::IoStatus VornFile::encode(io::BufferedWriter& out, io::ByteSource* source,
                              std::vector<std::uint64_t>* placed) const {
  if (auto status = check_limits(); !status) return status;
  return encode_checked_file(*this, out, source, placed);
}

io::IoStatus VornFile::write(const std::filesystem::path& path) const {
  // Checked before the file is created, so an over-large tree leaves nothing behind.
  if (auto status = check_limits(); !status) return status;
  return io::write_file_replacing(path, [this](io::BufferedWriter& out) {
    return encode_checked_file(*this, out, nullptr, nullptr);
  });
}

}  // namespace norvik::vorn
