// The JSON renderer: each summary as one JSON object for scripts, with the same facts as the text
// and, where a script wants them, a few more (every material index of a mesh).
#include <string>
#include <vector>

#include "ambrel/paths.hpp"
#include "summary.hpp"
#include "vorn_walk.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;
using norvik::vorn::VornNodeHeader;
using norvik::vorn::VornValueReader;

// A vector is an array of three numbers, in the order x, y, z, without names for the axes.
void write_vector(JsonWriter& json, norvik::Vector3 v) {
  json.begin_array(JsonWriter::Layout::Inline);
  json.float_number(v.x);
  json.float_number(v.y);
  json.float_number(v.z);
  json.end_array();
}

// Adds two keys to an object that the caller has already opened, and leaves it open. The strings
// are what scripts compare, so they are part of the output format. A new status needs its own case
// here, or "status" would be left without a value.
void write_texture_status(const TextureFound& found, JsonWriter& json) {
  json.key("status");
  switch (found.status) {
    case TextureFound::Status::Found: json.string("found"); break;
    case TextureFound::Status::Missing: json.string("missing"); break;
    case TextureFound::Status::OtherCase: json.string("case_differs"); break;
    case TextureFound::Status::Absolute: json.string("absolute"); break;
    case TextureFound::Status::Outside: json.string("outside_folder"); break;
    case TextureFound::Status::TooLong: json.string("too_long"); break;
    case TextureFound::Status::TooDeep: json.string("too_deep"); break;
    case TextureFound::Status::OverBudget: json.string("too_many_entries"); break;
  }
  json.key("found_as");
  // The key is written for every status, with null unless the name differs in letter case, so
  // scripts find the same keys in each entry.
  found.status == TextureFound::Status::OtherCase ? json.string(found.found_as) : json.null();
}

// ---- Sources -------------------------------------------------------------------------------

void write_animation(const AnimationSummary& summary, JsonWriter& json) {
  json.key("frame_rate");
  json.float_number(summary.frame_rate);
  json.key("looping");
  json.boolean(summary.looping);
  json.key("frames");
  // A missing range becomes null, which keeps it apart from a range that starts and ends at frame
  // 0.
  if (summary.frames) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("first");
    json.unsigned_number(summary.frames->first);
    json.key("last");
    json.unsigned_number(summary.frames->last);
    json.end_object();
  } else {
    json.null();
  }

  json.key("keyed_bones");
  json.begin_array();
  for (const auto& bone : summary.keyed_bones) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(bone.name);
    json.key("tracks");
    json.begin_array();
    for (const auto& track : bone.tracks) {
      json.begin_object();
      json.key("attribute");
      json.string(track.attribute);
      json.key("mode");
      json.string(track.mode);
      json.key("keys");
      json.unsigned_number(track.keys);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("notifications");
  json.begin_array();
  for (const auto& notification : summary.notifications) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(notification.name);
    json.key("count");
    // The count has its own field in the summary and is not taken from the length of the list
    // below, which holds the frames chosen to be shown. A script that needs the number of frames
    // should read "count".
    json.unsigned_number(notification.count);
    json.key("frames");
    json.begin_array();
    for (const std::uint32_t frame : notification.shown) json.unsigned_number(frame);
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("blend_shape_curves");
  json.begin_array();
  for (const auto& curve : summary.blend_shape_curves) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(curve.name);
    json.key("keys");
    json.unsigned_number(curve.keys);
    json.key("first_frame");
    // Both keys are written even for a curve without a range, each as null, so all curves have the
    // same shape.
    curve.frames ? json.unsigned_number(curve.frames->first) : json.null();
    json.key("last_frame");
    curve.frames ? json.unsigned_number(curve.frames->last) : json.null();
    json.end_object();
  }
  json.end_array();

  json.key("overrides");
  json.begin_array();
  for (const auto& entry : summary.overrides) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(entry.name);
    json.key("mode");
    json.string(entry.mode);
    json.key("translation");
    json.boolean(entry.translation);
    json.key("rotation");
    json.boolean(entry.rotation);
    json.key("scale");
    json.boolean(entry.scale);
    json.end_object();
  }
  json.end_array();
}

// Writes into the object that write_report has opened. The order of keys is fixed, and an empty
// list is still written as an empty array, so a script can read each key without testing for it
// first.
void write_model(const ModelSummary& summary, JsonWriter& json) {
  json.key("bones");
  json.begin_array();
  for (const auto& bone : summary.bones) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    // A bone without a name gives null, which a script can tell from a bone whose name is an empty
    // string.
    bone.name ? json.string(*bone.name) : json.null();
    json.key("parent");
    // Written as a signed number, so a negative parent keeps its sign.
    json.signed_number(bone.parent);
    json.end_object();
  }
  json.end_array();

  json.key("meshes");
  json.begin_array();
  for (const auto& mesh : summary.meshes) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("vertices");
    json.unsigned_number(mesh.vertices);
    json.key("faces");
    json.unsigned_number(mesh.faces);
    json.key("uv_layers");
    json.unsigned_number(mesh.uv_layers);
    json.key("influences");
    json.unsigned_number(mesh.influences);
    json.key("colors");
    json.boolean(mesh.colours);
    json.key("material_indices");
    json.begin_array();
    // These are the signed indices as the summary holds them, all of them, whatever --full says.
    // "material" below is separate: one index with its name, or null when the summary gives none.
    for (const std::int64_t index : mesh.material_indices) json.signed_number(index);
    json.end_array();
    json.key("material");
    if (mesh.material) {
      json.begin_object();
      json.key("index");
      json.unsigned_number(*mesh.material);
      json.key("name");
      // The index can be known while the name is not, so the name alone may be null inside the
      // object.
      mesh.material_name ? json.string(*mesh.material_name) : json.null();
      json.end_object();
    } else {
      json.null();
    }
    json.end_object();
  }
  json.end_array();

  json.key("materials");
  json.begin_array();
  for (const auto& material : summary.materials) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(material.name);
    json.key("textures");
    json.begin_array();
    for (const auto& texture : material.textures) {
      json.begin_object();
      json.key("usage");
      json.string(texture.usage);
      json.key("file");
      json.string(texture.file);
      // Without a lookup result the keys "status" and "found_as" are left out altogether, rather
      // than written as null.
      if (texture.found) write_texture_status(*texture.found, json);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();

  json.key("blend_shapes");
  json.begin_array();
  for (const auto& shape : summary.blend_shapes) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string(shape.name);
    json.key("mesh");
    json.unsigned_number(shape.mesh);
    json.key("vertices");
    json.unsigned_number(shape.vertices);
    json.end_object();
  }
  json.end_array();

  json.key("bounding_box");
  if (summary.box) {
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("min");
    write_vector(json, summary.box->min);
    json.key("max");
    write_vector(json, summary.box->max);
    json.end_object();
  } else {
    json.null();
  }
}

// ---- Vorn files ----------------------------------------------------------------------------

struct JsonValue {
  // Called by for_each_value with one value at a time; the overload for the value's type picks the
  // JSON form. Integers of every width become unsigned numbers, so a byte is shown as a number and
  // not as a character.
  JsonWriter& json;
  void operator()(std::uint64_t v) const { json.unsigned_number(v); }
  void operator()(std::uint32_t v) const { json.unsigned_number(v); }
  void operator()(std::uint16_t v) const { json.unsigned_number(v); }
  void operator()(std::uint8_t v) const { json.unsigned_number(v); }
  // Floats and doubles stay apart because the shortest text differs: 0.1 held as a float can be
  // written as 0.1, but widened to a double first it would need 0.10000000149011612.
  void operator()(float v) const { json.float_number(v); }
  void operator()(double v) const { json.double_number(v); }
  void operator()(std::string_view v) const { json.string(v); }
  void operator()(norvik::Vector2 v) const { floats({v.x, v.y}); }
  void operator()(norvik::Vector3 v) const { floats({v.x, v.y, v.z}); }
  void operator()(norvik::Vector4 v) const { floats({v.x, v.y, v.z, v.w}); }
  // A vector counts as one value and becomes an array inside "values": two Vector3 values give two
  // arrays of three numbers, not six numbers in a row.
  void floats(std::initializer_list<float> values) const {
    json.begin_array(JsonWriter::Layout::Inline);
    for (const float f : values) json.float_number(f);
    json.end_array();
  }
};

// Each node as an object: "identifier", "hash", "properties", then "children", nested.
class JsonListing final : public norvik::vorn::VornVisitor {
 public:
  // Keeps references to both arguments, which must outlive the listing. It has to be made after
  // the array for the roots is opened, because the depth taken here is the one that close_all
  // returns to.
  JsonListing(const Options& options, JsonWriter& json)
      : options_(options), json_(json), depth_(json.depth()) {}

  // For a root A with one child B, starting A opens its object and its "properties". Starting B
  // ends those properties and opens A's "children", where B's object goes. Ending B adds its empty
  // "children" and closes it; ending A finds its children open already and closes them.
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

  // Relies on a node's properties arriving before its first child. Once to_children has run, the
  // innermost open array is "children", and a property would land among the nodes.
  void property(std::string_view name, VornValueReader& values) override {
    json_.begin_object(JsonWriter::Layout::Inline);
    json_.key("name");
    json_.string(name);
    json_.key("type");
    json_.string(norvik::vorn::type_text(values.type()));
    json_.key("count");
    // The full count of values, even when fewer are written below, so a script can see that the
    // list was cut: 100 values without --full give a count of 100 and 6 values.
    json_.unsigned_number(values.count());
    json_.key("values");
    json_.begin_array();
    for_each_value(values, shown(values.count(), options_), piece_, JsonValue{json_});
    json_.end_array();
    json_.end_object();
  }

  void node_end(const VornNodeHeader&) override {
    // A node without children still has its properties open here. This closes them and opens an
    // empty "children", so each finished node has both arrays and close_node always has the same
    // two things to close.
    to_children();
    close_node();
  }

  // After a walk that failed: closes every node still open, also one whose opening a failure
  // cut short.
  void close_all() {
    // The writer's own depth is used rather than in_properties_, which knows nodes but not what is
    // open inside a property. A failure in the middle of a value may leave its array, the "values"
    // array and the property's object open too.
    json_.close_to(depth_);
    in_properties_.clear();
  }

 private:
  // Ends the properties of the innermost open node, if not done yet, and opens its children.
  void to_children() {
    // Does nothing for a root, which has no parent open, or when the children have been opened
    // before, so a second child does not start a second array.
    if (in_properties_.empty() || !in_properties_.back()) return;
    json_.end_array();
    json_.key("children");
    json_.begin_array();
    in_properties_.back() = false;
  }

  void close_node() {
    // Ends "children", then the node's object. The entry popped last belongs to this node, which
    // leaves its parent on top again.
    json_.end_array();
    json_.end_object();
    in_properties_.pop_back();
  }

  const Options& options_;
  JsonWriter& json_;
  std::size_t depth_;                // what was open in the writer before the first node
  std::vector<bool> in_properties_;  // for each open node: its properties are being written
  // One buffer handed to for_each_value for property after property, so its storage can be used
  // again.
  std::vector<std::byte> piece_;
};

// The tree, then a model's textures. Fails when the file no longer reads as it did: what was
// read is written, every object closed.
io::IoStatus write_vorn(const VornSummary& summary, const Options& options, JsonWriter& json) {
  json.key("version");
  json.unsigned_number(summary.version);
  json.key("nodes");
  json.unsigned_number(summary.nodes);
  json.key("roots");
  json.begin_array();
  // Made while "roots" is the innermost open array, so close_all closes the nodes but leaves that
  // array for the end_array below.
  JsonListing listing(options, json);
  // The listing holds no nodes, so the tree is read from the file again and written as it comes.
  // That is why this step can still fail after the file was read once.
  auto walked = walk_again(*summary.listing, listing);
  // Called whether or not the walk succeeded; after a complete walk every node is closed already
  // and nothing is left to do.
  listing.close_all();
  json.end_array();
  // Returned only now, with "roots" closed, so that the caller can add "error" as the next key of
  // the same object.
  if (!walked) return walked;
  if (summary.textures) {
    json.key("textures");
    json.begin_array();
    for (const TextureFound* found : *summary.textures) {
      json.begin_object(JsonWriter::Layout::Inline);
      json.key("material");
      json.string(found->material);
      json.key("file");
      json.string(found->file);
      write_texture_status(*found, json);
      json.end_object();
    }
    json.end_array();
  }
  return {};
}

}  // namespace

bool write_report(std::string_view name, FileKind kind, const io::IoResult<Content>& content,
                  const Options& options, JsonWriter& json, const TextureReport* textures) {
  json.begin_object();
  json.key("file");
  json.string(name);
  json.key("kind");
  json.string(kind_key(kind));
  // A file that could not be read and a summary that could not be made end as the same kind of
  // failure. Running out of memory in summarise becomes an error of this file alone, and the files
  // after it can still be reported.
  const auto made = !content ? io::IoResult<Summary>(std::unexpected(content.error()))
                             : unless_out_of_memory([&]() -> io::IoResult<Summary> {
                                 return summarise(*content, options, textures);
                               });
  json.key("ok");
  json.boolean(made.has_value());
  io::IoStatus status;
  if (!made) {
    status = std::unexpected(made.error());
  } else {
    const Summary& summary = *made;
    if (const auto* animation = std::get_if<AnimationSummary>(&summary)) {
      write_animation(*animation, json);
    } else if (const auto* model = std::get_if<ModelSummary>(&summary)) {
      write_model(*model, json);
    } else {
      // The one writer of the three that can fail, since it reads the file again; the other two
      // work from the summary alone.
      status = write_vorn(std::get<VornSummary>(summary), options, json);
    }
  }
  // Reached by both kinds of failure: no summary at all, or a Vorn walk that stopped partway,
  // where "error" follows the nodes already written. The object is closed in either case, so the
  // array around it stays well formed.
  if (!status) {
    json.key("error");
    write_error(status.error(), json);
  }
  json.end_object();
  return status.has_value();
}

bool write_crash_report(std::string_view name, const io::IoResult<std::string>& report,
                        JsonWriter& json) {
  // Passes on an error from reading the report, and turns text that does not start as a report
  // does into an error as well.
  const auto summary = summarise_crash_report(report);
  json.begin_object();
  json.key("file");
  json.string(name);
  json.key("kind");
  json.string("crash_report");
  json.key("ok");
  json.boolean(summary.has_value());
  if (!summary) {
    json.key("error");
    write_error(summary.error(), json);
  } else {
    json.key("text");
    json.string(summary->text);
    // The whole text is always given. The separate parts follow only when the report could be
    // taken apart, so a script must expect "place" and the keys after it to be absent.
    if (const auto& parts = summary->parts) {
      json.key("place");
      json.string(parts->place);
      json.key("message");
      parts->message.empty() ? json.null() : json.string(parts->message);
      json.key("backtrace");
      // Null means that the report has no backtrace part, while an empty array means a backtrace
      // without frames.
      if (parts->frames) {
        json.begin_array();
        for (const std::string_view frame : *parts->frames) json.string(frame);
        json.end_array();
      } else {
        json.null();
      }
      json.key("version");
      json.string(parts->version);
    }
  }
  json.end_object();
  return summary.has_value();
}

// A null error pointer stands for success, and it decides "ok", the choice between "preview" and
// "error", and the result, so the three cannot disagree.
bool write_preview_result(const PreviewResult& result, JsonWriter& json) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.key("file");
  json.string(path_utf8(result.file));
  json.key("ok");
  json.boolean(!result.error);
  if (!result.error) {
    json.key("preview");
    json.string(path_utf8(result.picture));
  } else {
    json.key("error");
    write_error(*result.error, json);
  }
  json.end_object();
  return !result.error;
}

}  // namespace ambrel::inspect
