#pragma once
// Reads Vorn files, validating every field: magic, version, flags, each node's length against
// its contents, counts against the bytes left, names and strings as UTF-8, and that nothing
// follows the last root. `walk` hands a file to a visitor piece by piece (node starts,
// properties with their values, node ends) and holds nothing but the path to the current node;
// `read` builds the whole tree with it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn {

// Trees nested deeper than this are refused rather than risk the stack.
inline constexpr std::size_t max_node_depth = 1000;

// A node as its header gives it. Its length and property count are checked when the visitor
// sees it; its child count is checked against the length only after its properties.
struct VornNodeHeader {
  VornNodeId identifier = VornNodeId::Root;
  std::uint64_t hash = 0;
  std::uint32_t length = 0;
  std::uint32_t property_count = 0;
  std::uint32_t child_count = 0;
  std::size_t depth = 0;  // 0 for a root
};

// The values of the property being visited, read in order, in pieces of the visitor's choosing.
// Whatever the visitor leaves unread, the walk reads and checks after it. After an error every
// later read gives the same error, and the walk ends with it.
class VornValueReader {
 public:
  VornValueReader(const VornValueReader&) = delete;
  VornValueReader& operator=(const VornValueReader&) = delete;

  VornPropertyType type() const noexcept { return type_; }
  std::uint32_t count() const noexcept { return count_; }
  // Values not read yet.
  std::uint32_t left() const noexcept { return left_; }

  // Fixed-size types only: the next `n` values (at most left()), encoded as in the file
  // (value_size(type()) bytes each), into `out`.
  io::IoStatus read(std::byte* out, std::size_t n);
  // Strings only (at least one left): the next string without its 0 byte; the view is valid
  // until the next read.
  io::IoResult<std::string_view> next_string();

 private:
  friend class VornWalker;
  VornValueReader(io::BufferedReader& in, VornPropertyType type, std::uint32_t count,
                  std::uint64_t room, std::uint32_t index, const std::string& name,
                  std::string& string) noexcept;
  // Reads what is left; the first error met, by the visitor's reads or by these.
  io::IoStatus finish();
  // The property as error contexts name it: property 3 "vp".
  std::string what() const;
  io::IoStatus failed(io::IoError error);

  io::BufferedReader& in_;
  VornPropertyType type_;
  std::size_t value_size_;
  std::uint32_t count_;
  std::uint32_t left_;
  std::uint64_t start_;  // offset of the first value
  std::uint64_t room_;   // bytes of the node left for the values
  std::uint32_t index_;
  const std::string& name_;
  std::string& string_;  // the last string read
  std::optional<io::IoError> error_;
};

// Every value left of a property of T's type, read whole (for a reader that needs the whole list).
// Nothing, and the reader untouched, when the property has another type.
template <class T>
std::vector<T> read_values(VornValueReader& values) {
  std::vector<T> out;
  if (values.type() != type_of_value<T>()) return out;
  out.resize(values.left());
  if (!values.read(reinterpret_cast<std::byte*>(out.data()), out.size())) out.clear();
  return out;
}
// Every value left of a list of unsigned integers stored in any width (Byte, Short or
// Integer32), widened; nothing for another type.
std::vector<std::uint32_t> read_unsigned(VornValueReader& values);

// Receives a file from `walk`, in file order; each piece has passed its checks when it comes.
// A walk that fails stops at once: a node started may then never end.
class VornVisitor {
 public:
  virtual ~VornVisitor() = default;
  // The file header, which announces `root_count` roots.
  virtual void file_start(std::uint32_t root_count) { static_cast<void>(root_count); }
  virtual void node_start(const VornNodeHeader& node) { static_cast<void>(node); }
  // A property of the node started last (properties come before children). `name` is valid
  // UTF-8 and lives until the call returns.
  virtual void property(std::string_view name, VornValueReader& values) {
    static_cast<void>(name);
    static_cast<void>(values);
  }
  // The node with everything in it.
  virtual void node_end(const VornNodeHeader& node) { static_cast<void>(node); }
};

// One pass over a Vorn file: every check `read` makes, with the same errors, offsets and
// contexts; what the visitor holds is its own business.
io::IoStatus walk(io::ByteSource& source, VornVisitor& visitor);

io::IoResult<VornFile> read(io::ByteSource& source);
io::IoResult<VornFile> read_file(const std::filesystem::path& path);
io::IoResult<VornFile> read_memory(std::span<const std::byte> bytes);

}  // namespace norvik::vorn
