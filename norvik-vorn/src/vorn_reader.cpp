#include "norvik/vorn/vorn_reader.hpp"

#include <algorithm>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/text/utf.hpp"

namespace norvik::vorn {
namespace {

using io::IoError;
using io::IoResult;
using io::IoStatus;

std::string identifier_text(std::uint32_t id) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(id >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return text;
}

class Parser {
 public:
  explicit Parser(io::ByteSource& source) : in_(source) {}

  IoResult<VornFile> file() {
    std::uint32_t header[4];
    if (auto status = in_.read(header, sizeof header); !status) return fail(status.error(), "file header");
    if (header[0] != 0x6E726F76) return invalid(0, "file header", "not a Vorn file (the magic is not \"vorn\")");
    if (header[1] != VornFile::version) {
      return invalid(4, "file header", "unsupported version " + std::to_string(header[1]));
    }
    if (header[3] != 0) return invalid(12, "file header", "unknown flags " + std::to_string(header[3]));
    const std::uint32_t root_count = header[2];
    if (root_count > in_.remaining_bound() / 24) {
      return invalid(8, "file header", "root count " + std::to_string(root_count) + " exceeds the data");
    }
    VornFile file;
    file.roots.reserve(root_count);
    for (std::uint32_t i = 0; i < root_count; ++i) {
      VornNode& root = file.roots.emplace_back();
      if (auto status = node(root, in_.remaining_bound(), 0); !status) {
        status.error().within("root " + std::to_string(i));
        return std::unexpected(std::move(status.error()));
      }
    }
    std::byte extra;
    auto trailing = in_.read_up_to(&extra, 1);
    if (!trailing) return std::unexpected(std::move(trailing.error()));
    if (*trailing != 0) return invalid(in_.offset() - 1, "", "bytes follow the last root node");
    return file;
  }

 private:
  // Reads one node that may take at most `room` bytes.
  IoStatus node(VornNode& node, std::uint64_t room, std::size_t depth) {
    const std::uint64_t start = in_.offset();
    struct {
      std::uint32_t identifier, length;
      std::uint64_t hash;
      std::uint32_t properties, children;
    } header;
    static_assert(sizeof header == 24);
    if (auto status = in_.read(&header, sizeof header); !status) return fail_status(status.error(), "node header");
    node.identifier = static_cast<VornNodeId>(header.identifier);
    node.hash = header.hash;
    const std::string what = "node \"" + identifier_text(header.identifier) + "\"";
    if (depth >= max_node_depth) return invalid_status(start, what, "nodes nested too deeply");
    if (header.length < 24) {
      return invalid_status(start + 4, what, "length " + std::to_string(header.length) + " is shorter than a node header");
    }
    if (header.length > room) {
      if (depth == 0) {  // a root may take the rest of the data: more than that is a cut file
        IoError error = io::BufferedReader::end_of_data(start, header.length, room);
        error.context = what;
        return std::unexpected(std::move(error));
      }
      return invalid_status(start + 4, what, "length " + std::to_string(header.length) + " exceeds its parent's length");
    }
    const std::uint64_t end = start + header.length;
    auto left = [&] { return end - in_.offset(); };
    if (header.properties > left() / 8) {
      return invalid_status(start + 16, what, "property count " + std::to_string(header.properties) + " exceeds the node's length");
    }
    node.properties.reserve(header.properties);
    for (std::uint32_t p = 0; p < header.properties; ++p) {
      if (auto status = property(node, left(), p); !status) {
        status.error().within(what);
        return status;
      }
    }
    if (header.children > left() / 24) {
      return invalid_status(start + 20, what, "child count " + std::to_string(header.children) + " exceeds the node's length");
    }
    node.children.reserve(header.children);
    for (std::uint32_t c = 0; c < header.children; ++c) {
      VornNode& child = node.children.emplace_back();
      if (auto status = this->node(child, left(), depth + 1); !status) {
        status.error().within(what + ", child " + std::to_string(c));
        return status;
      }
    }
    if (in_.offset() != end) {
      return invalid_status(start + 4, what, "length " + std::to_string(header.length) + " but the contents take " +
                                                 std::to_string(in_.offset() - start) + " bytes");
    }
    return {};
  }

  IoStatus property(VornNode& node, std::uint64_t room, std::uint32_t index) {
    const std::uint64_t start = in_.offset();
    const std::string what = "property " + std::to_string(index);
    struct {
      std::uint16_t type, name_length;
      std::uint32_t count;
    } header;
    static_assert(sizeof header == 8);
    if (room < sizeof header) return invalid_status(start, what, "the node's length ends inside a property header");
    if (auto status = in_.read(&header, sizeof header); !status) return fail_status(status.error(), what);
    const auto type = static_cast<VornPropertyType>(header.type);
    if (!is_known(type)) return invalid_status(start, what, "unknown property type " + std::to_string(header.type));
    room -= sizeof header;
    if (header.name_length > room) return invalid_status(start + 2, what, "name exceeds the node's length");
    std::string name(header.name_length, '\0');
    if (auto status = in_.read(name.data(), name.size()); !status) return fail_status(status.error(), what + " name");
    if (!text::is_valid_utf8(name)) return invalid_status(start + 8, what, "name is not valid UTF-8");
    room -= header.name_length;
    const std::string named = what + " \"" + name + "\"";
    VornProperty& property = node.properties.emplace_back(std::move(name), type);
    const std::uint64_t payload_start = in_.offset();
    const std::size_t size = value_size(type);
    io::PodVector<std::byte> payload;
    if (size != 0) {
      if (header.count > room / size) return invalid_status(start + 4, named, "value count " + std::to_string(header.count) + " exceeds the node's length");
      payload.resize(header.count * size);
      if (auto status = in_.read(payload.data(), payload.size()); !status) return fail_status(status.error(), named + " values");
    } else {
      if (header.count > room) return invalid_status(start + 4, named, "value count " + std::to_string(header.count) + " exceeds the node's length");
      std::string value;
      for (std::uint32_t i = 0; i < header.count; ++i) {
        const std::uint64_t value_start = in_.offset();
        auto status = in_.read_name(value);
        if (!status) {
          if (status.error().kind == io::IoErrorKind::InvalidData) status.error().message = "string is not valid UTF-8";
          return fail_status(status.error(), named + ", string " + std::to_string(i));
        }
        if (in_.offset() - payload_start > room) {
          return invalid_status(value_start, named + ", string " + std::to_string(i), "string runs past the node's length");
        }
        property.push(std::string_view(value));
      }
      return {};
    }
    property.assign_encoded(std::move(payload), header.count);
    return {};
  }

  static IoStatus fail_status(IoError error, const std::string& context) {
    error.within(context);
    return std::unexpected(std::move(error));
  }
  static IoStatus invalid_status(std::uint64_t at, const std::string& context, std::string message) {
    IoError error = io::invalid_data(std::move(message), at);
    error.context = context;
    return std::unexpected(std::move(error));
  }
  static std::unexpected<IoError> fail(IoError error, const std::string& context) {
    error.within(context);
    return std::unexpected(std::move(error));
  }
  static std::unexpected<IoError> invalid(std::uint64_t at, const std::string& context, std::string message) {
    return std::unexpected(std::move(invalid_status(at, context, std::move(message)).error()));
  }

  io::BufferedReader in_;
};

}  // namespace

IoResult<VornFile> read(io::ByteSource& source) { return Parser(source).file(); }

IoResult<VornFile> read_file(const std::filesystem::path& path) {
  auto source = io::FileSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return read(*source);
}

IoResult<VornFile> read_memory(std::span<const std::byte> bytes) {
  io::MemorySource source(bytes);
  return read(source);
}

}  // namespace norvik::vorn
