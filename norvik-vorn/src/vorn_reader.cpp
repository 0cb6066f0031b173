/*
 * Reads a Vorn file as a stream and reports it to a visitor: the root count first, then for each
 * node its start, its properties, its children in turn and its end. Lengths and counts are
 * compared with the room left in the enclosing node before they are used, and errors gain context
 * on the way out. Property values are pulled by the visitor through a value reader that remembers
 * its first error; the walk then calls finish(), which reads what the visitor left or returns that
 * error. The whole-tree functions run this walk with a visitor that builds a VornFile.
 */
#include "norvik/vorn/vorn_reader.hpp"

#include <algorithm>
#include <vector>

#include "norvik/platform/fatal.hpp"
#include "norvik/text/utf.hpp"
#include "norvik/vorn/vorn_format.hpp"

namespace norvik::vorn {
namespace {

using io::IoError;
using io::IoResult;
using io::IoStatus;

// The lowest byte comes first, as it does in the file: 0x746F6F72 gives "root". Bytes outside
// printable ASCII become '?', so a damaged identifier cannot put control characters into an error
// message.
std::string identifier_text(std::uint32_t id) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(id >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return text;
}

IoError within(IoError error, const std::string& context) {
  error.within(context);
  return error;
}

IoError invalid(std::uint64_t at, std::string context, std::string message) {
  IoError error = io::invalid_data(std::move(message), at);
  error.context = std::move(context);
  return error;
}

std::unexpected<IoError> fail(IoError error, const std::string& context) {
  return std::unexpected(within(std::move(error), context));
}

std::unexpected<IoError> fail(std::uint64_t at, std::string context, std::string message) {
  return std::unexpected(invalid(at, std::move(context), std::move(message)));
}

}  // namespace

// ---- Values of one property ----------------------------------------------------------------

VornValueReader::VornValueReader(io::BufferedReader& in, VornPropertyType type,
                                 std::uint32_t count, std::uint64_t room, std::uint32_t index,
                                 const std::string& name, std::string& string) noexcept
    : in_(in), type_(type), value_size_(value_size(type)), count_(count), left_(count),
      start_(in.offset()), room_(room), index_(index), name_(name), string_(string) {}

std::string VornValueReader::what() const {
  return "property " + std::to_string(index_) + " \"" + name_ + "\"";
}

// The error is kept as well as returned. Later calls give the same error, and finish() hands it to
// the walk even if the visitor ignored it.
IoStatus VornValueReader::failed(IoError error) {
  error_ = std::move(error);
  return std::unexpected(*error_);
}

// May be called many times, with pieces of any size up to the values left. It is for fixed-size
// types only; strings go through next_string().
IoStatus VornValueReader::read(std::byte* out, std::size_t n) {
  NORVIK_CHECK(value_size_ != 0 && n <= left_, "fixed-size values read past the property's count");
  if (error_) return std::unexpected(*error_);
  const std::size_t bytes = n * value_size_;
  // Bytes taken by earlier calls. With 10 Floats, 4 already read and 5 more bytes found, the error
  // reports 16 + 5 = 21 of 40 bytes.
  const std::uint64_t done = static_cast<std::uint64_t>(count_ - left_) * value_size_;
  auto got = in_.read_up_to(out, bytes);
  if (!got) return failed(within(std::move(got.error()), what() + " values"));
  if (*got < bytes) {
    // The same error as for reading the whole payload at once.
    const std::uint64_t payload = static_cast<std::uint64_t>(count_) * value_size_;
    return failed(within(io::BufferedReader::end_of_data(start_, payload, done + *got), what() + " values"));
  }
  // Lowered only after a complete read, so left_ counts whole values that are still in the stream.
  left_ -= static_cast<std::uint32_t>(n);
  return {};
}

// The view points into a buffer shared by all strings of the walk, so the next call overwrites it;
// a visitor that keeps the text must copy it.
IoResult<std::string_view> VornValueReader::next_string() {
  NORVIK_CHECK(value_size_ == 0 && left_ != 0, "strings read past the property's count");
  if (error_) return std::unexpected(*error_);
  const std::uint64_t value_start = in_.offset();
  // left_ has not been lowered yet, so count_ - left_ is the zero-based index of this string. The
  // text is built only when an error needs it.
  auto context = [&] { return what() + ", string " + std::to_string(count_ - left_); };
  if (auto status = in_.read_name(string_); !status) {
    if (status.error().kind == io::IoErrorKind::InvalidData) status.error().message = "string is not valid UTF-8";
    return std::unexpected(failed(within(std::move(status.error()), context())).error());
  }
  // A string's end is known only once its 0 byte is found, so the limit is tested after reading.
  // With 10 bytes of room, two strings of 6 bytes each pass at 6 and fail at 12.
  if (in_.offset() - start_ > room_) {
    return std::unexpected(failed(invalid(value_start, context(), "string runs past the node's length")).error());
  }
  --left_;
  return std::string_view(string_);
}

// Leaves the stream at the first byte after the property, whatever the visitor read. Strings are
// still read one by one, as only their 0 bytes show where they end, and so they are checked even
// when nobody wants them.
IoStatus VornValueReader::finish() {
  if (error_) return std::unexpected(*error_);
  if (value_size_ == 0) {
    while (left_ != 0) {
      if (auto string = next_string(); !string) return std::unexpected(std::move(string.error()));
    }
    return {};
  }
  std::byte piece[4096];
  while (left_ != 0) {
    // Whole values only: for Vector3 a piece is 4096 / 12 = 341 values, or 4092 bytes.
    const std::size_t n = std::min<std::size_t>(left_, sizeof piece / value_size_);
    if (auto status = read(piece, n); !status) return status;
  }
  return {};
}

// Widens Byte, Short and Integer32 values to 32 bits. For any other type it reads nothing and
// returns an empty vector, which looks the same as a property without values.
std::vector<std::uint32_t> read_unsigned(VornValueReader& values) {
  std::vector<std::uint32_t> out;
  with_value_type(values.type(), [&]<class T>(T) {
    if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                  std::is_same_v<T, std::uint32_t>) {
      const std::vector<T> narrow = read_values<T>(values);
      out.assign(narrow.begin(), narrow.end());
    }
  });
  return out;
}

// ---- The walk ------------------------------------------------------------------------------

class VornWalker {
 public:
  VornWalker(io::ByteSource& source, VornVisitor& visitor) : in_(source), visitor_(visitor) {}

  IoStatus file() {
    std::uint32_t header[4];
    if (auto status = in_.read(header, sizeof header); !status) return fail(status.error(), "file header");
    if (header[0] != 0x6E726F76) return fail(0, "file header", "not a Vorn file (the magic is not \"vorn\")");
    if (header[1] != VornFile::version) {
      return fail(4, "file header", "unsupported version " + std::to_string(header[1]));
    }
    if (header[3] != 0) return fail(12, "file header", "unknown flags " + std::to_string(header[3]));
    const std::uint32_t root_count = header[2];
    // A node takes at least 24 bytes, so this bounds the count before the visitor may reserve
    // memory for it. Dividing the room, rather than multiplying the count, cannot overflow.
    if (root_count > in_.remaining_bound() / 24) {
      return fail(8, "file header", "root count " + std::to_string(root_count) + " exceeds the data");
    }
    visitor_.file_start(root_count);
    for (std::uint32_t i = 0; i < root_count; ++i) {
      if (auto status = node(in_.remaining_bound(), 0); !status) {
        return fail(std::move(status.error()), "root " + std::to_string(i));
      }
    }
    // Asks for one byte more than the roots need: getting none is the proper end of the file. If
    // one arrives, the offset has moved past it, hence the - 1 in the error.
    std::byte extra;
    auto trailing = in_.read_up_to(&extra, 1);
    if (!trailing) return std::unexpected(std::move(trailing.error()));
    if (*trailing != 0) return fail(in_.offset() - 1, "", "bytes follow the last root node");
    return {};
  }

 private:
  // Reads one node that may take at most `room` bytes.
  IoStatus node(std::uint64_t room, std::size_t depth) {
    const std::uint64_t start = in_.offset();
    EncodedNodeHeader header;
    if (auto status = in_.read(&header, sizeof header); !status) return fail(status.error(), "node header");
    const std::string what = "node \"" + identifier_text(header.identifier) + "\"";
    // Tested before the visitor sees the node and before any child is read, so it also limits how
    // deep this function calls itself.
    if (depth >= max_node_depth) return fail(start, what, "nodes nested too deeply");
    // The length includes the 24-byte header. A smaller one would put the end before the current
    // offset, and the unsigned subtraction in left() would wrap to a huge room.
    if (header.length < 24) {
      return fail(start + 4, what, "length " + std::to_string(header.length) + " is shorter than a node header");
    }
    if (header.length > room) {
      if (depth == 0) {  // a root may take the rest of the data: more than that is a cut file
        IoError error = io::BufferedReader::end_of_data(start, header.length, room);
        error.context = what;
        return std::unexpected(std::move(error));
      }
      return fail(start + 4, what, "length " + std::to_string(header.length) + " exceeds its parent's length");
    }
    const std::uint64_t end = start + header.length;
    auto left = [&] { return end - in_.offset(); };
    // A property has at least its 8-byte header. With 20 bytes left, a count of 2 passes and 3 is
    // refused.
    if (header.properties > left() / 8) {
      return fail(start + 16, what, "property count " + std::to_string(header.properties) + " exceeds the node's length");
    }
    const VornNodeHeader seen{static_cast<VornNodeId>(header.identifier), header.hash, header.length,
                              header.properties, header.children, depth};
    // The child count in this header has not been checked yet, so a visitor must not reserve
    // memory by it here.
    visitor_.node_start(seen);
    for (std::uint32_t p = 0; p < header.properties; ++p) {
      if (auto status = property(left(), p); !status) return fail(std::move(status.error()), what);
    }
    // Checked only now because the properties have used part of the node, which gives a tighter
    // bound than at the start.
    if (header.children > left() / 24) {
      return fail(start + 20, what, "child count " + std::to_string(header.children) + " exceeds the node's length");
    }
    for (std::uint32_t c = 0; c < header.children; ++c) {
      // Each child gets what its earlier siblings left over, so no child's length can reach past
      // the end of this node.
      if (auto status = node(left(), depth + 1); !status) {
        return fail(std::move(status.error()), what + ", child " + std::to_string(c));
      }
    }
    // Contents that overrun have already failed against their room; what is caught here is a node
    // that claims more bytes than its contents take.
    if (in_.offset() != end) {
      return fail(start + 4, what, "length " + std::to_string(header.length) + " but the contents take " +
                                       std::to_string(in_.offset() - start) + " bytes");
    }
    visitor_.node_end(seen);
    return {};
  }

  // The room shrinks step by step, each time after a comparison, so it cannot wrap. From 20 bytes,
  // the header leaves 12 and a name of 5 leaves 7, which allows at most 3 Shorts.
  IoStatus property(std::uint64_t room, std::uint32_t index) {
    const std::uint64_t start = in_.offset();
    auto what = [&] { return "property " + std::to_string(index); };
    EncodedPropertyHeader header;
    if (room < sizeof header) return fail(start, what(), "the node's length ends inside a property header");
    if (auto status = in_.read(&header, sizeof header); !status) return fail(status.error(), what());
    const auto type = static_cast<VornPropertyType>(header.type);
    if (!is_known(type)) return fail(start, what(), "unknown property type " + std::to_string(header.type));
    room -= sizeof header;
    if (header.name_length > room) return fail(start + 2, what(), "name exceeds the node's length");
    name_.resize(header.name_length);
    if (auto status = in_.read(name_.data(), name_.size()); !status) return fail(status.error(), what() + " name");
    if (!text::is_valid_utf8(name_)) return fail(start + 8, what(), "name is not valid UTF-8");
    room -= header.name_length;
    // Each value takes at least one byte (a string its 0 byte).
    const std::size_t size = std::max<std::size_t>(value_size(type), 1);
    if (header.count > room / size) {
      return fail(start + 4, what() + " \"" + name_ + "\"",
                  "value count " + std::to_string(header.count) + " exceeds the node's length");
    }
    VornValueReader values(in_, type, header.count, room, index, name_, string_);
    // The visitor returns nothing, so a failed read of the values reaches the walk only through
    // finish() on the next line.
    visitor_.property(name_, values);
    return values.finish();
  }

  io::BufferedReader in_;
  VornVisitor& visitor_;
  std::string name_;    // of the property being read
  std::string string_;  // the string value being read
};

IoStatus walk(io::ByteSource& source, VornVisitor& visitor) { return VornWalker(source, visitor).file(); }

// ---- The whole tree ------------------------------------------------------------------------

namespace {

// Keeps a stack of the open nodes; its last entry receives new properties and children. The stack
// holds plain pointers into the tree, so an open node must not move, which is why roots and
// children get their full room before the first is added.
class TreeBuilder final : public VornVisitor {
 public:
  VornFile file;

  void file_start(std::uint32_t root_count) override { file.roots.reserve(root_count); }

  void node_start(const VornNodeHeader& header) override {
    VornNode* node;
    if (open_.empty()) {
      node = &file.roots.emplace_back();  // within the room reserved: roots stay in place
    } else {
      // The parent's child count has been checked by the time its first child comes.
      Open& parent = open_.back();
      // Reserved once, when the first child arrives. A leaf never gets here.
      if (parent.node->children.empty()) parent.node->children.reserve(parent.child_count);
      node = &parent.node->children.emplace_back();
    }
    node->identifier = header.identifier;
    node->hash = header.hash;
    node->properties.reserve(header.property_count);
    open_.push_back(Open{node, header.child_count});
  }

  void property(std::string_view name, VornValueReader& values) override {
    VornProperty& property = open_.back().node->properties.emplace_back(name, values.type());
    if (values.type() == VornPropertyType::String) {
      for (std::uint32_t i = 0; i < values.count(); ++i) {
        auto value = values.next_string();
        // The value reader keeps the error, so returning early is enough: finish() passes it on
        // and the walk stops.
        if (!value) return;
        property.push(*value);
      }
      return;
    }
    // A failed read leaves the walk's error, and the tree is then not used.
    (void)values.read(property.encoded_room(values.count()).data(), values.count());
  }

  void node_end(const VornNodeHeader&) override { open_.pop_back(); }

 private:
  struct Open {
    VornNode* node;
    std::uint32_t child_count;
  };
  std::vector<Open> open_;  // the path from the root to the node being read
};

}  // namespace

// The nodes made here have no tree counters, so add_node() and create_placed() on them end in a
// failed check. On an error the partly built tree is dropped with the builder.
IoResult<VornFile> read(io::ByteSource& source) {
  TreeBuilder builder;
  if (auto status = walk(source, builder); !status) return std::unexpected(std::move(status.error()));
  return std::move(builder.file);
}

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
