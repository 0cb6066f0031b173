// The node tree of a Vorn file: identifiers, hashes, and every property's type, name, count and
// values (the first few, or all of them).
#include <cstring>
#include <string>

#include "viewer.hpp"

namespace ambrel::inspect {
namespace {

using norvik::vorn::VornFile;
using norvik::vorn::VornNode;
using norvik::vorn::VornProperty;
using norvik::vorn::VornPropertyType;

// The identifier's four characters when they are all visible ASCII, otherwise its value in
// hexadecimal ("0x0000002A"); the two forms cannot be mistaken for one another.
std::string identifier_text(norvik::vorn::VornNodeId identifier) {
  const auto value = static_cast<std::uint32_t>(identifier);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x6C646F4D gives 4D, 6F, 64, 6C, which reads "Modl".
    const auto c = static_cast<unsigned char>(value >> (8 * i));
    // One byte outside the visible range, a space included, turns the whole identifier to
    // hexadecimal, and the assignment drops characters already gathered: 0x2A starts with a
    // visible "*", then meets a zero byte and becomes "0x0000002A".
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
std::string name_text(const std::string& name) {
  // The loop below would let an empty name through and leave nothing visible before the bracketed
  // type.
  if (name.empty()) return quote(name);
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return quote(name);
  }
  return name;
}

// Copies the bytes into a T, since a value in the payload need not be aligned for its type and
// reading through a cast pointer could be undefined behaviour. T must be trivially copyable, and
// the bytes are taken in the machine's own order.
template <class T>
T load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Walks the values of a property in order, handing each to `visit` as its own C++ type
// (integers unsigned, as stored; strings as views). Stops after `limit` values.
template <class Visit>
void for_each_value(const VornProperty& property, std::size_t limit, Visit&& visit) {
  // Precondition: `limit` is at most the property's count, as the callers ensure by passing
  // shown() or the count itself. Strings are handled apart because they have no fixed size to step
  // by.
  if (property.type() == VornPropertyType::String) {
    const auto strings = property.strings();
    for (std::size_t i = 0; i < limit; ++i) visit(strings[i].view());
    return;
  }
  const auto payload = property.payload();
  const std::byte* bytes = payload.data();
  const std::size_t size = norvik::vorn::value_size(property.type());
  for (std::size_t i = 0; i < limit; ++i) {
    // Values lie back to back, so value 3 of an Integer32 property starts at byte 12. value_size
    // has to agree with the type loaded below, or the steps would drift from the values.
    const std::byte* at = bytes + i * size;
    // The switch turns the stored type into a C++ type, so a visitor must accept each type named
    // here. The String case just completes the switch; strings have returned above.
    switch (property.type()) {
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
}

std::size_t shown(const VornProperty& property, const Options& options) {
  const auto count = static_cast<std::size_t>(property.count());
  // The result is at most the count, which for_each_value relies on: of 10 values, 6 are shown by
  // default and 10 with --full; of 4 values, 4 either way.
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
  // The narrower widths need their own overloads: with the 64-bit one alone, a uint16_t would
  // convert equally well to uint64_t, float or double, and the call would be ambiguous.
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

// The JSON counterpart of TextValue, for the same walk. It adds no separators, leaving them to the
// writer; a vector becomes a nested array on one line.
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

void print_property(const VornProperty& property, const Options& options, const std::string& indent,
                    TextOut& out) {
  const auto count = static_cast<std::size_t>(property.count());
  out.text(indent).add(Tone::Name, name_text(property.name())).text(" (");
  out.add(Tone::Type, norvik::vorn::type_text(property.type())).text(", ");
  out.add(Tone::Number, std::to_string(count)).text(")");
  // An empty property ends after its count, with no colon; the code below can then assume at least
  // one value.
  if (count == 0) return out.end_line();
  out.text(":");

  const std::size_t listed = shown(property, options);
  // Short lists stay on the line even with --full. With 7 values, the default prints six and ",
  // ... (1 more)", while --full goes on to the rows below.
  if (count <= few_values || !options.full) {
    out.text(" ");
    // All on the property's line: every value, or the first few and how many more there are.
    const TextValue text_value{out, value_tone(property.type())};
    std::size_t index = 0;
    for_each_value(property, listed, [&](const auto& value) {
      if (index++ > 0) out.add(text_value.tone, ", ");
      text_value(value);
    });
    if (listed < count)
      out.text(", ... (").add(Tone::Number, std::to_string(count - listed)).text(" more)");
    return out.end_line();
  }
  // Every value of a long list, in rows below the line, each row led by its first index.
  out.end_line();
  const std::size_t per_row = row_length(property.type());
  const TextValue text_value{out, value_tone(property.type())};
  std::size_t index = 0;
  for_each_value(property, count, [&](const auto& value) {
    // A row opens on a multiple of per_row: 20 numbers at 8 per row open rows at [0], [8] and
    // [16].
    if (index % per_row == 0) {
      out.text(indent).text("  [").add(Tone::Number, std::to_string(index)).text("] ");
    } else {
      out.add(text_value.tone, ", ");
    }
    text_value(value);
    // The second test closes a last row that is not full: 20 values end at index 20, which is no
    // multiple of 8. When both hold, as with 16 values, the line still ends once.
    if (++index % per_row == 0 || index == count) out.end_line();
  });
}

void print_node(const VornNode& node, const Options& options, const std::string& indent,
                TextOut& out) {
  out.text(indent).add(Tone::Type, identifier_text(node.identifier)).text(" #");
  out.add(Tone::Number, std::to_string(node.hash)).end_line();
  // Properties and children share one indent, two spaces deeper than the node's own line. The
  // recursion goes as deep as the tree is nested.
  const std::string inner = indent + "  ";
  for (const VornProperty& property : node.properties)
    print_property(property, options, inner, out);
  for (const VornNode& child : node.children) print_node(child, options, inner, out);
}

void write_node(const VornNode& node, const Options& options, JsonWriter& json) {
  json.begin_object();
  json.key("identifier");
  json.string(identifier_text(node.identifier));
  json.key("hash");
  json.unsigned_number(node.hash);
  json.key("properties");
  json.begin_array();
  for (const VornProperty& property : node.properties) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(property.name());
    json.key("type");
    json.string(norvik::vorn::type_text(property.type()));
    json.key("count");
    // The full count is written even when "values" is cut short, so a reader can see the cut: a
    // count of 10 beside six values.
    json.unsigned_number(property.count());
    json.key("values");
    json.begin_array();
    for_each_value(property, shown(property, options), JsonValue{json});
    json.end_array();
    json.end_object();
  }
  json.end_array();
  json.key("children");
  json.begin_array();
  // A leaf still gets an empty array, so node objects share the same four keys.
  for (const VornNode& child : node.children) write_node(child, options, json);
  json.end_array();
  json.end_object();
}

std::size_t node_count(const VornNode& node) {
  // Starts at one for the node itself, so a leaf counts 1 and a node with two leaves counts 3.
  std::size_t count = 1;
  for (const VornNode& child : node.children) count += node_count(child);
  return count;
}

}  // namespace

void print_vorn(const VornFile& file, const Options& options, TextOut& out) {
  // The total belongs on the line above the tree, so the nodes are counted in a walk of their own
  // before any are printed.
  std::size_t nodes = 0;
  for (const VornNode& root : file.roots) nodes += node_count(root);
  out.text("  version ").add(Tone::Number, std::to_string(VornFile::version)).text(", ");
  out.add(Tone::Number, std::to_string(file.roots.size()))
      .text(file.roots.size() == 1 ? " root, " : " roots, ");
  out.add(Tone::Number, std::to_string(nodes)).text(nodes == 1 ? " node" : " nodes").end_line();
  for (const VornNode& root : file.roots) print_node(root, options, "  ", out);
}

void write_vorn(const VornFile& file, const Options& options, JsonWriter& json) {
  // The keys go into an object that the caller has already opened and closes afterwards. The
  // version is the constant of VornFile, not a value held by `file`.
  json.key("version");
  json.unsigned_number(VornFile::version);
  json.key("roots");
  json.begin_array();
  for (const VornNode& root : file.roots) write_node(root, options, json);
  json.end_array();
}

}  // namespace ambrel::inspect
