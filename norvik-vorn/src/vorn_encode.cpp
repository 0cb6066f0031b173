#include "norvik/vorn/vorn_encode.hpp"

#include <array>
#include <limits>
#include <string>

#include "norvik/io/file_output.hpp"
#include "norvik/platform/fatal.hpp"

namespace norvik::vorn {
namespace {

io::IoError too_large(std::string what) {
  return io::invalid_data(std::move(what) + " exceeds the Vorn format's limits");
}

// The file's header: magic "vorn", version, root count, flags.
std::array<std::uint32_t, 4> file_header(std::uint64_t roots) {
  return {0x6E726F76, VornFile::version, static_cast<std::uint32_t>(roots), 0};
}
static_assert(sizeof(std::array<std::uint32_t, 4>) == file_header_bytes);

std::size_t count_nodes(const VornNode& node) noexcept {
  std::size_t count = 1;
  for (const VornNode& child : node.children) count += count_nodes(child);
  return count;
}

// Appends the length of `node` and of every node below it to layout.lengths, in encoding order,
// and returns the node's length; records where each room's values begin, the node beginning at
// byte `at`; checks the format's limits on the way.
io::IoResult<std::uint64_t> measure(const VornNode& node, std::uint64_t at, VornLayout& layout) {
  if (node.properties.size() > largest_field) return std::unexpected(too_large("property count"));
  if (node.children.size() > largest_field) return std::unexpected(too_large("child count"));
  std::uint64_t size = sizeof(EncodedNodeHeader);
  for (const VornProperty& property : node.properties) {
    if (property.name().size() > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(too_large("length of a property name"));
    }
    if (property.count() > largest_field) {
      return std::unexpected(too_large("value count of \"" + std::string(property.name()) + "\""));
    }
    size += sizeof(EncodedPropertyHeader) + property.name().size();
    if (const auto* placed = std::get_if<PlacedValues>(&property.values())) {
      if (layout.rooms.size() <= placed->room.index) layout.rooms.resize(std::size_t{placed->room.index} + 1);
      layout.rooms[placed->room.index] = at + size;
    }
    size += property.payload_size();
  }
  const std::size_t slot = layout.lengths.size();
  layout.lengths.push_back(0);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    auto child = measure(node.children[i], at + size, layout);
    if (!child) {
      child.error().within("child " + std::to_string(i));
      return child;
    }
    size += *child;
  }
  // A node is never longer than its root, so only a root's length can exceed the field; the
  // lengths below it are then never written.
  layout.lengths[slot] = static_cast<std::uint32_t>(size);
  return size;
}

// The layout of `roots` after `header` bytes.
io::IoResult<VornLayout> measure_roots(const ArenaList<VornNode>* roots, const VornNode* alone) {
  VornLayout layout;
  // Taken at its size at once: a list that doubles as it grows would hold twice the memory of a
  // tree of millions of nodes for a moment.
  std::size_t nodes = alone != nullptr ? count_nodes(*alone) : 0;
  if (roots != nullptr) {
    if (roots->size() > largest_field) return std::unexpected(too_large("root count"));
    for (const VornNode& root : *roots) nodes += count_nodes(root);
  }
  layout.lengths.reserve(nodes);
  layout.size = roots != nullptr ? file_header_bytes : 0;
  auto add = [&](const VornNode& root, std::size_t index) -> io::IoStatus {
    auto size = measure(root, layout.size, layout);
    if (size && *size > largest_field) size = std::unexpected(too_large("node length"));
    if (!size) {
      if (roots != nullptr) size.error().within("root " + std::to_string(index));
      return std::unexpected(std::move(size.error()));
    }
    layout.size += *size;
    return {};
  };
  if (alone != nullptr) {
    if (auto status = add(*alone, 0); !status) return std::unexpected(std::move(status.error()));
  } else {
    for (std::size_t i = 0; i < roots->size(); ++i) {
      if (auto status = add((*roots)[i], i); !status) return std::unexpected(std::move(status.error()));
    }
  }
  return layout;
}

// What encoding a tree carries along: the nodes' lengths in encoding order and where the next
// one is, the source of runs and the buffers they go through, and the runs written last with
// where their values went: a run written again (one list of frames for each of a curve's
// components) is copied from the output's buffer while it still holds them.
struct Encoding {
  struct Written {
    const io::RunValues* values = nullptr;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
  };
  const std::vector<std::uint32_t>& lengths;
  std::size_t next;
  io::ByteSource* source;
  io::RunBuffers& buffers;
  std::array<Written, 2> recent{};
  std::size_t oldest = 0;
};

io::IoStatus write_run(const io::RunValues& values, io::BufferedWriter& out, Encoding& encoding) {
  const std::uint64_t size = values.out_bytes();
  for (std::size_t i = 0; i < encoding.recent.size(); ++i) {
    const Encoding::Written& written = encoding.recent[i];
    if (written.values != nullptr && written.size == size && *written.values == values &&
        out.repeat(written.at, static_cast<std::size_t>(size))) {
      encoding.oldest = (i + 1) % encoding.recent.size();  // the one used stays
      return {};
    }
  }
  const std::uint64_t at = out.position();
  static io::MemorySource nothing(nullptr, 0);  // zeros read nothing
  io::ByteSource& source = encoding.source != nullptr ? *encoding.source : nothing;
  if (auto status = io::write_run(source, values, out, encoding.buffers); !status) return status;
  encoding.recent[encoding.oldest] = {&values, at, size};
  encoding.oldest = (encoding.oldest + 1) % encoding.recent.size();
  return {};
}

// The values of one property, in whichever form it has them.
io::IoStatus write_values(const VornProperty& property, io::BufferedWriter& out, Encoding& encoding) {
  return std::visit([&]<class V>(const V& values) -> io::IoStatus {
    if constexpr (std::is_same_v<V, HeldValues>) {
      return out.write(values.bytes.data(), values.bytes.size());
    } else if constexpr (std::is_same_v<V, HeldStrings>) {
      for (const text::SharedText& value : values.strings) {
        if (auto status = out.write(value.data(), value.size() + 1); !status) return status;
      }
      return {};
    } else if constexpr (std::is_same_v<V, io::RunValues>) {
      NORVIK_CHECK(encoding.source != nullptr || values.transform == io::RunTransform::Zeros,
                   "property \"" + std::string(property.name()) + "\" takes its values from a source, and none was given");
      return write_run(values, out, encoding);
    } else {
      return out.skip(property.payload_size());
    }
  }, property.values());
}

io::IoStatus write_node(const VornNode& node, io::BufferedWriter& out, Encoding& encoding) {
  NORVIK_CHECK(encoding.next < encoding.lengths.size(), "a node that its layout does not know");
  const EncodedNodeHeader header{static_cast<std::uint32_t>(node.identifier), encoding.lengths[encoding.next++],
                                 node.hash, static_cast<std::uint32_t>(node.properties.size()),
                                 static_cast<std::uint32_t>(node.children.size())};
  if (auto status = out.write(&header, sizeof header); !status) return status;
  for (const VornProperty& property : node.properties) {
    const EncodedPropertyHeader property_header{static_cast<std::uint16_t>(property.type()),
                                                static_cast<std::uint16_t>(property.name().size()),
                                                static_cast<std::uint32_t>(property.count())};
    if (auto status = out.write(&property_header, sizeof property_header); !status) return status;
    if (auto status = out.write(property.name().data(), property.name().size()); !status) return status;
    if (auto status = write_values(property, out, encoding); !status) return status;
  }
  for (const VornNode& child : node.children) {
    if (auto status = write_node(child, out, encoding); !status) return status;
  }
  return {};
}

}  // namespace

io::IoResult<VornLayout> layout(const VornFile& file) { return measure_roots(&file.roots, nullptr); }

io::IoResult<VornLayout> layout(const VornNode& node) { return measure_roots(nullptr, &node); }

io::IoStatus encode(const VornFile& file, const VornLayout& layout, io::BufferedWriter& out,
                    io::ByteSource* source, io::RunBuffers& buffers) {
  const auto header = file_header(file.roots.size());
  if (auto status = out.write(header.data(), file_header_bytes); !status) return status;
  Encoding encoding{layout.lengths, 0, source, buffers};
  for (const VornNode& root : file.roots) {
    if (auto status = write_node(root, out, encoding); !status) return status;
  }
  return {};
}

io::IoStatus encode(const VornNode& node, const VornLayout& layout, io::BufferedWriter& out,
                    io::ByteSource* source, io::RunBuffers& buffers) {
  Encoding encoding{layout.lengths, 0, source, buffers};
  return write_node(node, out, encoding);
}

io::IoStatus encode(const VornFile& file, io::BufferedWriter& out, io::ByteSource* source) {
  auto measured = layout(file);
  if (!measured) return std::unexpected(std::move(measured.error()));
  io::RunBuffers buffers;
  return encode(file, *measured, out, source, buffers);
}

io::IoResult<io::Written> write_file(
    const std::filesystem::path& path, const VornFile& file, io::WriteOptions options,
    const std::function<io::IoStatus(io::BufferedWriter&, const VornLayout&)>& body) {
  auto measured = layout(file);
  if (!measured) return std::unexpected(std::move(measured.error()));
  options.expected_size = measured->size;
  return io::write_file_replacing(
      path, [&](io::BufferedWriter& out) { return body(out, *measured); }, options);
}

io::IoStatus VornFile::write(const std::filesystem::path& path) const {
  return io::status_of(
      write_file(path, *this, {}, [&](io::BufferedWriter& out, const VornLayout& measured) {
        io::RunBuffers buffers;
        return encode(*this, measured, out, nullptr, buffers);
      }));
}

}  // namespace norvik::vorn
