// The text renderer: each summary as styled lines for people.
#include <string>
#include <vector>

#include "summary.hpp"
#include "vorn_walk.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;
using norvik::vorn::VornNodeHeader;
using norvik::vorn::VornPropertyType;
using norvik::vorn::VornValueReader;

// Callers brace-convert sizes and 32-bit values to one of these two widths. Passing a
// std::uint32_t or an int as it is would be ambiguous, since it converts equally well to both
// overloads.
std::string number(std::uint64_t value) { return std::to_string(value); }
std::string number(std::int64_t value) { return std::to_string(value); }

// "1 vertex", "2 vertices".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so zero reads "0 vertices".
  return number(count) + ' ' + std::string(count == 1 ? one : many);
}

// Leaves the line open so that the caller can go on with it, as the bounding box does with " to "
// and a second vector.
void print_vector(TextOut& out, norvik::Vector3 v) {
  out.text("(").add(Tone::Number, float_text(v.x)).text(", ").add(Tone::Number, float_text(v.y));
  out.text(", ").add(Tone::Number, float_text(v.z)).text(")");
}

// Printed for a count of zero too, so an empty section still shows, as "bones: 0". It ends its
// line; the entries that follow are indented two spaces further.
void print_heading(TextOut& out, std::string_view label, std::size_t count) {
  out.text("  ").text(label).text(": ").add(Tone::Number, number(std::uint64_t{count})).end_line();
}

// Both ends are printed even when they are equal: a single key at frame 7 reads "7 to 7". The line
// stays open for the caller to end.
void print_range(TextOut& out, FrameRange range) {
  out.add(Tone::Number, number(std::uint64_t{range.first})).text(" to ");
  out.add(Tone::Number, number(std::uint64_t{range.last}));
}

// How a texture was found: "found", "missing", the name that exists in another case, or why it
// was not looked up.
std::string status_text(const TextureFound& found) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a new status that has no text here.
  switch (found.status) {
    case TextureFound::Status::Found: return "found";
    case TextureFound::Status::Missing: return "missing";
    case TextureFound::Status::OtherCase:
      return "letter case differs: only " + quote(found.found_as) + " exists";
    case TextureFound::Status::Absolute:
      return "absolute path, not looked up: it will not resolve on another machine";
    case TextureFound::Status::Outside:
      return "outside the model's folder, not looked up: its \"..\" climbs above it";
    case TextureFound::Status::TooLong:
      // The limits in these messages are printed from their constants, so the wording follows when
      // a constant changes.
      return "longer than " + std::to_string(texture_name_limit) + " bytes, not looked up";
    case TextureFound::Status::TooDeep:
      return "more than " + std::to_string(texture_part_limit) + " path parts, not looked up";
    case TextureFound::Status::OverBudget:
      return "not looked up: the model's names have listed " +
             std::to_string(texture_entry_budget) + " folder entries already";
  }
  // Reached only by a value outside the cases above.
  return "unknown";
}

// ---- Sources -------------------------------------------------------------------------------

void print_animation(const AnimationSummary& summary, TextOut& out) {
  out.text("  frame rate: ").add(Tone::Number, float_text(summary.frame_rate)).end_line();
  out.text("  looping: ").add(Tone::Number, summary.looping ? "yes" : "no").end_line();
  out.text("  frames: ");
  // Without a frame range there is nothing to print from, so the line says so instead of showing a
  // made-up range such as 0 to 0.
  if (summary.frames) {
    print_range(out, *summary.frames);
  } else {
    out.text("no keys");
  }
  out.end_line();

  print_heading(out, "keyed bones", summary.keyed_bones.size());
  for (const auto& bone : summary.keyed_bones) {
    out.text("    ").add(Tone::Name, quote(bone.name)).text(": ");
    for (std::size_t i = 0; i < bone.tracks.size(); ++i) {
      const auto& track = bone.tracks[i];
      // The separator goes before every track but the first, so no comma is left at the end of the
      // line.
      if (i > 0) out.text(", ");
      out.text(track.attribute).text(" ").add(Tone::Number, number(track.keys));
      // The space after the word, in both forms, parts it from the mode that follows.
      out.text(track.keys == 1 ? " key " : " keys ").text(track.mode);
    }
    out.end_line();
  }

  print_heading(out, "notifications", summary.notifications.size());
  for (const auto& notification : summary.notifications) {
    // The wording follows the full count and not the number of frames listed, so a notification at
    // many frames reads "frames" even if just one of them is shown.
    out.text("    ")
        .add(Tone::Name, quote(notification.name))
        .text(notification.count == 1 ? ": frame " : ": frames ");
    for (std::size_t k = 0; k < notification.shown.size(); ++k) {
      if (k > 0) out.text(", ");
      out.add(Tone::Number, number(std::uint64_t{notification.shown[k]}));
    }
    // The list may have been shortened when the summary was made. With a count of 12 and 8 frames
    // shown, the line ends in ", ... (4 more)". The test also keeps the unsigned subtraction below
    // from being printed as "(0 more)" for a complete list.
    if (notification.shown.size() < notification.count) {
      out.text(", ... (")
          .add(Tone::Number, number(notification.count - notification.shown.size()))
          .text(" more)");
    }
    out.end_line();
  }

  print_heading(out, "blend-shape curves", summary.blend_shape_curves.size());
  for (const auto& curve : summary.blend_shape_curves) {
    out.text("    ").add(Tone::Name, quote(curve.name)).text(": ");
    out.add(Tone::Number, number(curve.keys)).text(curve.keys == 1 ? " key" : " keys");
    // A curve that has no frame range ends after its key count.
    if (curve.frames) {
      out.text(", frames ");
      print_range(out, *curve.frames);
    }
    out.end_line();
  }

  print_heading(out, "overrides", summary.overrides.size());
  for (const auto& entry : summary.overrides) {
    out.text("    ").add(Tone::Name, quote(entry.name)).text(": ").text(entry.mode);
    std::string what;
    // Pairs each flag with its word so that one loop can join those that are set, in this fixed
    // order: translation and scale without rotation give "translation, scale".
    for (const auto& [flag, name] : {std::pair{entry.translation, "translation"},
                                     std::pair{entry.rotation, "rotation"},
                                     std::pair{entry.scale, "scale"}}) {
      if (!flag) continue;
      // Tested before the name is appended, so the first name gets no comma in front.
      what += what.empty() ? "" : ", ";
      what += name;
    }
    out.text(" for ").text(what.empty() ? "nothing" : what).end_line();
  }
}

void print_model(const ModelSummary& summary, TextOut& out) {
  // A bone with no name at all reads (no name), which keeps it apart from a bone whose name is an
  // empty string: that one still goes through quote.
  auto bone_name = [](const ModelSummary::Bone& bone) {
    return bone.name ? quote(*bone.name) : std::string("(no name)");
  };
  print_heading(out, "bones", summary.bones.size());
  for (std::size_t b = 0; b < summary.bones.size(); ++b) {
    const auto& bone = summary.bones[b];
    out.text("    ")
        .add(Tone::Number, number(std::uint64_t{b}))
        .text(" ")
        .add(Tone::Name, bone_name(bone));
    // Any negative parent counts as none. -1 is the usual mark and is not shown; another value is
    // added for the reader, so -3 reads "no parent (-3)".
    if (bone.parent < 0) {
      out.text(": no parent");
      if (bone.parent != -1)
        out.text(" (").add(Tone::Number, number(std::int64_t{bone.parent})).text(")");
    } else {
      out.text(": parent ").add(Tone::Number, number(std::int64_t{bone.parent}));
      // This flag guards the index below: a parent number past the last bone would read outside
      // the vector. The summary must set it only for a parent within the list. The cast is sound
      // because negative parents were handled above.
      if (bone.parent_found) {
        out.text(" ").add(Tone::Name,
                          bone_name(summary.bones[static_cast<std::size_t>(bone.parent)]));
      } else {
        out.text(" (no such bone)");
      }
    }
    out.end_line();
  }

  print_heading(out, "meshes", summary.meshes.size());
  for (std::size_t m = 0; m < summary.meshes.size(); ++m) {
    const auto& mesh = summary.meshes[m];
    out.text("    ").add(Tone::Number, number(std::uint64_t{m})).text(": ");
    out.text(counted(mesh.vertices, "vertex", "vertices")).text(", ");
    out.text(counted(mesh.faces, "face", "faces")).text(", ");
    out.text(counted(mesh.uv_layers, "UV layer", "UV layers")).text(", ");
    out.text(counted(mesh.influences, "influence", "influences")).text(", ");
    out.text(mesh.colours ? "colours, " : "no colours, ");
    // Three outcomes: no material given, a number with its material's name, or a number that
    // matches no material. The number is printed in the last case too, so that the bad reference
    // can be traced.
    if (!mesh.material) {
      out.text("no material");
    } else {
      out.text("material ").add(Tone::Number, number(*mesh.material));
      if (mesh.material_name) {
        out.text(" ").add(Tone::Name, quote(*mesh.material_name));
      } else {
        out.text(" (no such material)");
      }
    }
    out.end_line();
  }

  print_heading(out, "materials", summary.materials.size());
  for (std::size_t i = 0; i < summary.materials.size(); ++i) {
    const auto& material = summary.materials[i];
    out.text("    ")
        .add(Tone::Number, number(std::uint64_t{i}))
        .text(" ")
        .add(Tone::Name, quote(material.name));
    out.text(": ");
    // The loop below does nothing for an empty list, so this text stands alone on the line.
    if (material.textures.empty()) out.text("no textures");
    for (std::size_t t = 0; t < material.textures.size(); ++t) {
      const auto& texture = material.textures[t];
      if (t > 0) out.text(", ");
      out.text(texture.usage).text(" ").add(Tone::Name, quote(texture.file));
      // A status follows only where the texture carries a lookup result; otherwise the line shows
      // just its usage and name.
      if (texture.found) out.text(" (").text(status_text(*texture.found)).text(")");
    }
    out.end_line();
  }

  print_heading(out, "blend shapes", summary.blend_shapes.size());
  for (const auto& shape : summary.blend_shapes) {
    out.text("    ").add(Tone::Name, quote(shape.name)).text(": mesh ");
    out.add(Tone::Number, number(std::uint64_t{shape.mesh})).text(", ");
    out.text(counted(shape.vertices, "vertex", "vertices")).end_line();
  }

  out.text("  bounding box: ");
  if (summary.box) {
    print_vector(out, summary.box->min);
    out.text(" to ");
    print_vector(out, summary.box->max);
  } else {
    out.text("none (no vertices)");
  }
  out.end_line();
}

// ---- Vorn files ----------------------------------------------------------------------------

// A property name bare when it is plain ASCII letters, digits and underscores, else quoted.
std::string name_text(std::string_view name) {
  // An empty name would pass the loop below and come out as nothing at all, leaving a gap before
  // the type.
  if (name.empty()) return quote(name);
  for (const char c : name) {
    // The ranges are spelled out so that the result does not depend on the locale. Bytes of a
    // multi-byte UTF-8 character match none of them, so such names are quoted.
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return quote(name);
  }
  return std::string(name);
}

// Values per row when --full lists a long property below its line.
std::size_t row_length(VornPropertyType type) {
  // Strings can be of any length, so each gets its own row. A vector prints up to four numbers, so
  // fewer of them go on a row than of single values.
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
  // The conversion picks the 64-bit overload. Passing v unchanged would choose this same overload
  // again and recurse without end; the same holds for the two below.
  void operator()(std::uint32_t v) const { (*this)(std::uint64_t{v}); }
  void operator()(std::uint16_t v) const { (*this)(std::uint64_t{v}); }
  void operator()(std::uint8_t v) const { (*this)(std::uint64_t{v}); }
  void operator()(float v) const { out.add(tone, float_text(v)); }
  void operator()(double v) const { out.add(tone, double_text(v)); }
  void operator()(std::string_view v) const { out.add(tone, quote(v)); }
  void operator()(norvik::Vector2 v) const { floats({v.x, v.y}); }
  void operator()(norvik::Vector3 v) const { floats({v.x, v.y, v.z}); }
  void operator()(norvik::Vector4 v) const { floats({v.x, v.y, v.z, v.w}); }
  // Each component goes through the float overload, so a number inside a vector is written just
  // like one on its own.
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

void print_property(std::string_view name, VornValueReader& values, const Options& options,
                    std::string_view indent, std::vector<std::byte>& piece, TextOut& out) {
  const std::size_t count = values.count();
  out.text(indent).add(Tone::Name, name_text(name)).text(" (");
  out.add(Tone::Type, norvik::vorn::type_text(values.type())).text(", ");
  out.add(Tone::Number, std::to_string(count)).text(")");
  // An empty property ends here, with its count of 0 and no colon.
  if (count == 0) return out.end_line();
  out.text(":");

  // Used by the one-line form only; the rows further down go through all of count.
  const std::size_t listed = shown(count, options);
  const TextValue text_value{out, values.type() == VornPropertyType::String ? Tone::Name
                                                                            : Tone::Number};
  // A short list stays on the property's line even with --full. Rows are used only when --full is
  // set and the count is above few_values.
  if (count <= few_values || !options.full) {
    out.text(" ");
    // All on the property's line: every value, or the first few and how many more there are.
    std::size_t index = 0;
    for_each_value(values, listed, piece, [&](const auto& value) {
      if (index++ > 0) out.add(text_value.tone, ", ");
      text_value(value);
    });
    // With 100 values of which 8 are listed, the line ends in ", ... (92 more)".
    if (listed < count)
      out.text(", ... (").add(Tone::Number, std::to_string(count - listed)).text(" more)");
    return out.end_line();
  }
  // Every value of a long list, in rows below the line, each row led by its first index.
  out.end_line();
  const std::size_t per_row = row_length(values.type());
  std::size_t index = 0;
  for_each_value(values, count, piece, [&](const auto& value) {
    // The index is still that of the value about to be printed. For 20 values at 8 per row, rows
    // open at 0, 8 and 16 and are labelled with those numbers.
    if (index % per_row == 0) {
      out.text(indent).text("  [").add(Tone::Number, std::to_string(index)).text("] ");
    } else {
      out.add(text_value.tone, ", ");
    }
    text_value(value);
    // The increment comes first, so index is now the number of values printed. For 20 values,
    // lines end after 8, 16 and 20; the second test closes the last row, which is not full.
    if (++index % per_row == 0 || index == count) out.end_line();
  });
  // If reading stops after 5 of 20 values, the row is still open and is ended here. After exactly
  // 8 it was already ended, and a second call would add an empty line.
  if (index % per_row != 0 && index != count) out.end_line();  // a row cut short by an error
}

// Every node on its own line, indented by its depth, its properties below it.
class TextListing final : public norvik::vorn::VornVisitor {
 public:
  // Both arguments are kept by reference, so they must outlive the listing.
  TextListing(const Options& options, TextOut& out) : options_(options), out_(out) {}

  void node_start(const VornNodeHeader& node) override {
    // Two spaces per level: a node of depth 0 is indented by 2, its properties by 4. A child node,
    // at depth 1, is also indented by 4 and so lines up with its parent's properties.
    out_.text(indent(node.depth + 1)).add(Tone::Type, identifier_text(node.identifier)).text(" #");
    out_.add(Tone::Number, std::to_string(node.hash)).end_line();
    // property() is not told the depth, so it is remembered here. This relies on a node's
    // properties being visited before the next node starts.
    property_depth_ = node.depth + 2;
  }

  void property(std::string_view name, VornValueReader& values) override {
    print_property(name, values, options_, indent(property_depth_), piece_, out_);
  }

 private:
  // The string of spaces only grows and is shared by all depths. The returned view points into it
  // and may dangle once a deeper indent makes it grow, so use it before the next call and do not
  // store it.
  std::string_view indent(std::size_t depth) {
    if (spaces_.size() < 2 * depth) spaces_.resize(2 * depth, ' ');
    return std::string_view(spaces_).substr(0, 2 * depth);
  }

  const Options& options_;
  TextOut& out_;
  std::size_t property_depth_ = 0;  // of the properties of the node started last
  std::string spaces_;
  // Working buffer lent to for_each_value, kept here so that one buffer serves all properties of
  // the walk.
  std::vector<std::byte> piece_;
};

// The tree, then a model's textures. Fails when the file no longer reads as it did: what was
// read is shown.
io::IoStatus print_vorn(const VornSummary& summary, const Options& options, TextOut& out) {
  out.text("  version ").add(Tone::Number, std::to_string(summary.version)).text(", ");
  out.add(Tone::Number, std::to_string(summary.roots))
      .text(summary.roots == 1 ? " root, " : " roots, ");
  out.add(Tone::Number, std::to_string(summary.nodes))
      .text(summary.nodes == 1 ? " node" : " nodes")
      .end_line();
  TextListing listing(options, out);
  // The counts above came with the summary, while the tree is printed as this second walk visits
  // it. A failed walk returns before the textures, and the caller prints the error.
  if (auto walked = walk_again(*summary.listing, listing); !walked) return walked;
  // No list at all means no section; a list that is there but empty still prints "textures: 0".
  if (summary.textures) {
    print_heading(out, "textures", summary.textures->size());
    for (const TextureFound* found : *summary.textures) {
      out.text("    ").add(Tone::Name, quote(found->material)).text(": ");
      out.add(Tone::Name, quote(found->file)).text(" (").text(status_text(*found)).text(")");
      out.end_line();
    }
  }
  return {};
}

// Lines already ended stay in the output, so a tree that fails midway keeps its nodes with the
// error below them. The callers return false themselves.
void print_failure(std::string_view name, const io::IoError& error, TextOut& out) {
  // On a line of its own: what a failure cut short is not shown.
  out.drop_line();
  out.add(Tone::Heading, name).text(": ");
  out.add(Tone::Error, io::describe(error)).end_line();
}

}  // namespace

// True only when the whole report was printed. It can fail at three points: the content was not
// read, the summary could not be made, or the second walk of a Vorn file stopped early.
bool print_report(std::string_view name, FileKind kind, const io::IoResult<Content>& content,
                  const Options& options, TextOut& out, const TextureReport* textures) {
  if (!content) {
    print_failure(name, content.error(), out);
    return false;
  }
  // Summarising takes memory in proportion to the content, so it runs inside the wrapper that
  // hands back an error result. No heading has been printed yet, so a failure here shows as a
  // single line.
  const auto made = unless_out_of_memory(
      [&]() -> io::IoResult<Summary> { return summarise(*content, options, textures); });
  if (!made) {
    print_failure(name, made.error(), out);
    return false;
  }
  const Summary& summary = *made;
  out.add(Tone::Heading, name).text(": ");
  out.add(Tone::Heading, kind_title(kind)).end_line();
  // The last branch takes the summary to be a VornSummary, and std::get throws if it is not. A new
  // kind of summary needs its own branch before that one.
  if (const auto* animation = std::get_if<AnimationSummary>(&summary)) {
    print_animation(*animation, out);
  } else if (const auto* model = std::get_if<ModelSummary>(&summary)) {
    print_model(*model, out);
  } else if (auto listed = print_vorn(std::get<VornSummary>(summary), options, out); !listed) {
    print_failure(name, listed.error(), out);
    return false;
  }
  return true;
}

bool print_crash_report(std::string_view name, const io::IoResult<std::string>& report,
                        TextOut& out) {
  const auto summary = summarise_crash_report(report);
  if (!summary) {
    print_failure(name, summary.error(), out);
    return false;
  }
  out.add(Tone::Heading, name).text(": ").add(Tone::Heading, "crash report").end_line();
  // Splits at newlines before calling visible, so that line breaks remain breaks. "a\nb" gives two
  // indented lines; an empty text, or the end of one that closes with a newline, gives a line with
  // only the indent.
  auto lines = [&](std::string_view text, std::string_view indent, Tone tone) {
    while (true) {
      const std::size_t end = text.find('\n');
      out.text(indent).add(tone, visible(text.substr(0, end))).end_line();
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  };
  const auto& parts = summary->parts;
  if (!parts) {  // a report of another shape: shown as it is
    lines(summary->text, "  ", Tone::Text);
    return true;
  }
  lines(parts->place, "  ", Tone::Error);
  // Tested first because an empty message would otherwise print a blank indented line.
  if (!parts->message.empty()) lines(parts->message, "    ", Tone::Error);
  // A missing list of frames is not the same as an empty one, which prints "0 frames".
  if (!parts->frames) {
    out.text("  backtrace: unsupported").end_line();
  } else {
    out.text("  backtrace: ").add(Tone::Number, std::to_string(parts->frames->size()));
    out.text(parts->frames->size() == 1 ? " frame" : " frames").end_line();
    for (std::size_t i = 0; i < parts->frames->size(); ++i) {
      out.text("    ").add(Tone::Number, std::to_string(i)).text(" ");
      out.add(Tone::Name, visible((*parts->frames)[i])).end_line();
    }
  }
  out.text("  ").text(visible(parts->version)).end_line();
  return true;
}

bool print_preview_result(const PreviewResult& result, TextOut& out) {
  if (result.error) {
    // The error is put under the file it belongs to: the picture when writing it failed, the input
    // file otherwise.
    print_failure(path_text(result.writing_failed ? result.picture : result.file), *result.error,
                  out);
    return false;
  }
  out.add(Tone::Name, path_text(result.picture)).end_line();
  return true;
}

}  // namespace ambrel::inspect
