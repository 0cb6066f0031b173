// The node tree of a Vorn file: identifiers, hashes, and every property's type, name, count and
// values (the first few, or all of them). Printed as the file is walked, so that what the file
// holds is never in memory whole, whatever its number of nodes, properties or values.
#include <cstring>
#include <string>
#include <vector>

#include "inspect.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;
using norvik::vorn::VornFile;
using norvik::vorn::VornNodeHeader;
using norvik::vorn::VornPropertyType;
using norvik::vorn::VornValueReader;

// The identifier's four characters when they are all visible ASCII, otherwise its value in
// hexadecimal ("0x0000002A"); the two forms cannot be mistaken for one another.
std::string identifier_text(norvik::vorn::VornNodeId identifier) {
  const auto value = static_cast<std::uint32_t>(identifier);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(value >> (8 * i));
    if (c <= 0x20 || c >= 0x7F) {
      text = "0x";
      for (int shift = 28; shift >= 0; shift -= 4)
        text += "0123456789ABCDEF"[(value >> shift) & 0xF];
      return text;
    }
    text += static_cast<char>(c);
  }
  return text;
}

// A property name bare when it is plain ASCII letters, digits and underscores, else quoted.
std::string name_text(std::string_view name) {
  if (name.empty()) return quote(name);
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return quote(name);
  }
  return std::string(name);
}

template <class T>
T load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Bytes of fixed-size values read at a time.
constexpr std::size_t piece_bytes = 64 * 1024;

// Reads the next `limit` values of a property in order, handing each to `visit` as its own C++
// type (integers unsigned, as stored; strings as views). Stops early only when a value cannot be
// read; the walk then ends with that error.
template <class Visit>
void for_each_value(VornValueReader& values, std::size_t limit, std::vector<std::byte>& piece,
                    Visit&& visit) {
  const VornPropertyType type = values.type();
  if (type == VornPropertyType::String) {
    for (std::size_t i = 0; i < limit; ++i) {
      const auto text = values.next_string();
      if (!text) return;
      visit(*text);
    }
    return;
  }
  const std::size_t size = norvik::vorn::value_size(type);
  piece.resize(piece_bytes);
  while (limit != 0) {
    const std::size_t n = std::min(limit, piece_bytes / size);
    if (!values.read(piece.data(), n)) return;
    for (std::size_t i = 0; i < n; ++i) {
      const std::byte* at = piece.data() + i * size;
      switch (type) {
        case VornPropertyType::Byte: visit(load<std::uint8_t>(at)); break;
        case VornPropertyType::Short: visit(load<std::uint16_t>(at)); break;
        case VornPropertyType::Integer32: visit(load<std::uint32_t>(at)); break;
        case VornPropertyType::Integer64: visit(load<std::uint64_t>(at)); break;
        case VornPropertyType::Float: visit(load<float>(at)); break;
        case VornPropertyType::Double: visit(load<double>(at)); break;
        case VornPropertyType::Vector2: visit(load<norvik::Vector2>(at)); break;
        case VornPropertyType::Vector3: visit(load<norvik::Vector3>(at)); break;
        case VornPropertyType::Vector4: visit(load<norvik::Vector4>(at)); break;
        case VornPropertyType::String: break;
      }
    }
    limit -= n;
  }
}

std::size_t shown(const VornValueReader& values, const Options& options) {
  const std::size_t count = values.count();
  return options.full ? count : std::min(count, few_values);
}

// Values per row when --full lists a long property below its line.
std::size_t row_length(VornPropertyType type) {
  switch (type) {
    case VornPropertyType::String: return 1;
    case VornPropertyType::Vector2:
    case VornPropertyType::Vector3:
    case VornPropertyType::Vector4: return 4;
    default: return 8;
  }
}

// Appends one value as text, in the tone of its list (separators and brackets too, so that a
// row of values is one span).
struct TextValue {
  TextOut& out;
  Tone tone;
  void operator()(std::uint64_t v) const { out.add(tone, std::to_string(v)); }
  void operator()(std::uint32_t v) const { (*this)(std::uint64_t{v}); }
  void operator()(std::uint16_t v) const { (*this)(std::uint64_t{v}); }
  void operator()(std::uint8_t v) const { (*this)(std::uint64_t{v}); }
  void operator()(float v) const { out.add(tone, float_text(v)); }
  void operator()(double v) const { out.add(tone, double_text(v)); }
  void operator()(std::string_view v) const { out.add(tone, quote(v)); }
  void operator()(norvik::Vector2 v) const { floats({v.x, v.y}); }
  void operator()(norvik::Vector3 v) const { floats({v.x, v.y, v.z}); }
  void operator()(norvik::Vector4 v) const { floats({v.x, v.y, v.z, v.w}); }
  void floats(std::initializer_list<float> values) const {
    out.add(tone, "(");
    bool first = true;
    for (const float f : values) {
      if (!first) out.add(tone, ", ");
      first = false;
      (*this)(f);
    }
    out.add(tone, ")");
  }
};

Tone value_tone(VornPropertyType type) {
  return type == VornPropertyType::String ? Tone::Name : Tone::Number;
}

struct JsonValue {
  JsonWriter& json;
  void operator()(std::uint64_t v) const { json.unsigned_number(v); }
  void operator()(std::uint32_t v) const { json.unsigned_number(v); }
  void operator()(std::uint16_t v) const { json.unsigned_number(v); }
  void operator()(std::uint8_t v) const { json.unsigned_number(v); }
  void operator()(float v) const { json.float_number(v); }
  void operator()(double v) const { json.double_number(v); }
  void operator()(std::string_view v) const { json.string(v); }
  void operator()(norvik::Vector2 v) const { floats({v.x, v.y}); }
  void operator()(norvik::Vector3 v) const { floats({v.x, v.y, v.z}); }
  void operator()(norvik::Vector4 v) const { floats({v.x, v.y, v.z, v.w}); }
  void floats(std::initializer_list<float> values) const {
    json.begin_array(JsonWriter::Layout::Inline);
    for (const float f : values) json.float_number(f);
    json.end_array();
  }
};

void print_property(std::string_view name, VornValueReader& values, const Options& options,
                    std::string_view indent, std::vector<std::byte>& piece, TextOut& out) {
  const std::size_t count = values.count();
  out.text(indent).add(Tone::Name, name_text(name)).text(" (");
  out.add(Tone::Type, norvik::vorn::type_text(values.type())).text(", ");
  out.add(Tone::Number, std::to_string(count)).text(")");
  if (count == 0) return out.end_line();
  out.text(":");

  const std::size_t listed = shown(values, options);
  const TextValue text_value{out, value_tone(values.type())};
  if (count <= few_values || !options.full) {
    out.text(" ");
    // All on the property's line: every value, or the first few and how many more there are.
    std::size_t index = 0;
    for_each_value(values, listed, piece, [&](const auto& value) {
      if (index++ > 0) out.add(text_value.tone, ", ");
      text_value(value);
    });
    if (listed < count)
      out.text(", ... (").add(Tone::Number, std::to_string(count - listed)).text(" more)");
    return out.end_line();
  }
  // Every value of a long list, in rows below the line, each row led by its first index.
  out.end_line();
  const std::size_t per_row = row_length(values.type());
  std::size_t index = 0;
  for_each_value(values, count, piece, [&](const auto& value) {
    if (index % per_row == 0) {
      out.text(indent).text("  [").add(Tone::Number, std::to_string(index)).text("] ");
    } else {
      out.add(text_value.tone, ", ");
    }
    text_value(value);
    if (++index % per_row == 0 || index == count) out.end_line();
  });
  if (index % per_row != 0 && index != count) out.end_line();  // a row cut short by an error
}

// Counts the nodes of a file as the walk validates it.
class NodeCounter final : public norvik::vorn::VornVisitor {
 public:
  std::uint32_t roots = 0;
  std::uint64_t nodes = 0;
  void file_start(std::uint32_t root_count) override { roots = root_count; }
  void node_start(const VornNodeHeader&) override { ++nodes; }
};

// Every node on its own line, indented by its depth, its properties below it.
class TextListing final : public norvik::vorn::VornVisitor {
 public:
  TextListing(const Options& options, TextOut& out) : options_(options), out_(out) {}

  void node_start(const VornNodeHeader& node) override {
    out_.text(indent(node.depth + 1)).add(Tone::Type, identifier_text(node.identifier)).text(" #");
    out_.add(Tone::Number, std::to_string(node.hash)).end_line();
    property_depth_ = node.depth + 2;
  }

  void property(std::string_view name, VornValueReader& values) override {
    print_property(name, values, options_, indent(property_depth_), piece_, out_);
  }

 private:
  std::string_view indent(std::size_t depth) {
    if (spaces_.size() < 2 * depth) spaces_.resize(2 * depth, ' ');
    return std::string_view(spaces_).substr(0, 2 * depth);
  }

  const Options& options_;
  TextOut& out_;
  std::size_t property_depth_ = 0;  // of the properties of the node started last
  std::string spaces_;
  std::vector<std::byte> piece_;
};

// Each node as an object: "identifier", "hash", "properties", then "children", nested.
class JsonListing final : public norvik::vorn::VornVisitor {
 public:
  JsonListing(const Options& options, JsonWriter& json) : options_(options), json_(json) {}

  void node_start(const VornNodeHeader& node) override {
    to_children();
    json_.begin_object();
    json_.key("identifier");
    json_.string(identifier_text(node.identifier));
    json_.key("hash");
    json_.unsigned_number(node.hash);
    json_.key("properties");
    json_.begin_array();
    in_properties_.push_back(true);
  }

  void property(std::string_view name, VornValueReader& values) override {
    json_.begin_object(JsonWriter::Layout::Inline);
    json_.key("name");
    json_.string(name);
    json_.key("type");
    json_.string(norvik::vorn::type_text(values.type()));
    json_.key("count");
    json_.unsigned_number(values.count());
    json_.key("values");
    json_.begin_array();
    for_each_value(values, shown(values, options_), piece_, JsonValue{json_});
    json_.end_array();
    json_.end_object();
  }

  void node_end(const VornNodeHeader&) override {
    to_children();
    close_node();
  }

  // After a walk that failed: closes every node still open.
  void close_all() {
    while (!in_properties_.empty()) close_node();
  }

 private:
  // Ends the properties of the innermost open node, if not done yet, and opens its children.
  void to_children() {
    if (in_properties_.empty() || !in_properties_.back()) return;
    json_.end_array();
    json_.key("children");
    json_.begin_array();
    in_properties_.back() = false;
  }

  void close_node() {
    json_.end_array();
    json_.end_object();
    in_properties_.pop_back();
  }

  const Options& options_;
  JsonWriter& json_;
  std::vector<bool> in_properties_;  // for each open node: its properties are being written
  std::vector<std::byte> piece_;
};

io::IoStatus walk_again(const VornListing& file, norvik::vorn::VornVisitor& visitor) {
  auto source = file.open();
  if (!source) return std::unexpected(std::move(source.error()));
  return norvik::vorn::walk(**source, visitor);
}

}  // namespace

io::IoResult<VornListing> list_vorn(VornListing::Open open) {
  auto source = open();
  if (!source) return std::unexpected(std::move(source.error()));
  NodeCounter counter;
  if (auto status = norvik::vorn::walk(**source, counter); !status)
    return std::unexpected(std::move(status.error()));
  return VornListing{counter.roots, counter.nodes, std::move(open)};
}

io::IoStatus print_vorn(const VornListing& file, const Options& options, TextOut& out) {
  out.text("  version ").add(Tone::Number, std::to_string(VornFile::version)).text(", ");
  out.add(Tone::Number, std::to_string(file.roots)).text(file.roots == 1 ? " root, " : " roots, ");
  out.add(Tone::Number, std::to_string(file.nodes))
      .text(file.nodes == 1 ? " node" : " nodes")
      .end_line();
  TextListing listing(options, out);
  return walk_again(file, listing);
}

io::IoStatus write_vorn(const VornListing& file, const Options& options, JsonWriter& json) {
  json.key("version");
  json.unsigned_number(VornFile::version);
  json.key("roots");
  json.begin_array();
  JsonListing listing(options, json);
  auto status = walk_again(file, listing);
  listing.close_all();
  json.end_array();
  return status;
}

}  // namespace ambrel::inspect
