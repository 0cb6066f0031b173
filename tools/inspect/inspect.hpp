#pragma once
// ambrel-inspect: what a Pravex, Stroval or Vorn file holds, or exactly why it could not be
// read. Files are read with the converter's own readers and the validating Vorn reader; each
// report is written as styled text lines or as JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <variant>

#include "ambrel/formats.hpp"
#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "norvik/platform/test_faults.hpp"
#include "output.hpp"
#include "picture.hpp"

namespace ambrel::inspect {

// What a file is read as: a source format of the readers' table, or a Vorn file, which only the
// inspector reads.
struct FileKind {
  const SourceFormat* source = nullptr;  // nullptr: a Vorn file
  friend bool operator==(const FileKind&, const FileKind&) = default;
};
inline constexpr FileKind vorn_file{};
inline constexpr std::string_view vorn_extension = "vorn";

// Decided by the extension alone, as the converter decides: a source format's extension or
// "vorn", exactly, in lower case.
std::optional<FileKind> kind_of(const std::filesystem::path& path);
// JSON's "kind": the source format's JSON key, or "vorn".
std::string_view kind_key(FileKind kind);
// The text report's heading: the source format's title, or "Vorn file".
std::string_view kind_title(FileKind kind);

// A file that needs more memory than the system gives fails alone, with this error, and the run
// goes on: `step` (a file's reading, summary, walk or picture, which gives an IoResult) is run,
// and a std::bad_alloc in it becomes the error, what the step took freed as it unwinds.
using norvik::io::out_of_memory;
template <class Step>
auto unless_out_of_memory(Step&& step) -> decltype(step()) {
  try {
#if AMBREL_TEST_HOOKS
    // What fails this file alone is what a fault test counts (test_faults.hpp).
    const norvik::platform::FaultScope counted;
#endif
    return step();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

struct Options {
  bool full = false;  // every value of every list, not only the first few
};

// Values of a list shown without --full.
inline constexpr std::size_t few_values = 6;
// How many of `count` values a list shows.
inline std::size_t shown(std::size_t count, const Options& options) {
  return options.full ? count : std::min(count, few_values);
}

// The box around every vertex position of every mesh; a coordinate that is not a number is
// left out. Nothing for a model without vertices.
struct Box {
  norvik::Vector3 min, max;
};

// A model or an animation, and the source it was read from, kept open: their large arrays are
// read from it when a report or a picture needs them. A model read for a report has its box.
struct ModelContent {
  norvik::model::Model model;
  std::optional<Box> box;
  std::unique_ptr<norvik::io::ByteSource> source;
};
struct AnimationContent {
  norvik::animation::Animation animation;
  std::unique_ptr<norvik::io::ByteSource> source;
};

// A Vorn file is never held whole: reading it validates it, counts its nodes and gathers its
// model's materials and their texture files (for the texture report); its report or its picture
// reads it once more, node by node, from a new source over the same bytes.
struct VornListing {
  using Open = std::function<norvik::io::IoResult<std::unique_ptr<norvik::io::ByteSource>>()>;
  struct Material {
    std::string name;
    std::vector<std::string> files;
  };
  std::uint32_t roots = 0;
  std::uint64_t nodes = 0;
  std::vector<Material> materials;  // each "matl" of a "modl", as the schema places them
  Open open;
};

using Content = std::variant<AnimationContent, ModelContent, VornListing>;

// Walks a Vorn file from a source that `open` gives, validating it whole, counting its nodes and
// gathering its materials.
norvik::io::IoResult<VornListing> list_vorn(VornListing::Open open);

// What a file is read for: a report (a model's box is found then) or a picture (which finds its
// own extent).
enum class ReadFor : std::uint8_t { Report, Picture };

// Reads a file of the given kind: a source whole, a Vorn file as a listing.
norvik::io::IoResult<Content> read_file(const std::filesystem::path& path, FileKind kind,
                                        ReadFor purpose = ReadFor::Report);
// The same from bytes in memory, which a Vorn listing reads again: they must outlive it.
norvik::io::IoResult<Content> read_memory(std::span<const std::byte> bytes, FileKind kind,
                                          ReadFor purpose = ReadFor::Report);

// Whether each texture file of a model is there, looked up in the model's folder as an engine
// would: names split at "/" and "\", "." and ".." followed, letter case that differs told apart
// (Windows finds such a file, Linux does not). Some names are not looked up at all: an absolute
// one (it would not resolve on another machine), one whose ".." climbs above the model's folder
// (nothing outside it is looked at), one longer or deeper than the limits below, and one that
// needs a folder listed once a model's names have read the budget of folder entries.
struct TextureFound {
  enum class Status : std::uint8_t {
    Found, OtherCase, Missing, Absolute, Outside, TooLong, TooDeep, OverBudget
  };
  Status status = Status::Missing;
  std::string found_as;        // OtherCase: the name as it exists, levels joined by "/"
  std::string material, file;  // the names a Vorn tree gives (a source's are in its model)
};
// Engines and file systems take names far shorter: a longer one is reported, not looked up.
inline constexpr std::size_t texture_name_limit = 1024;  // bytes
inline constexpr std::size_t texture_part_limit = 64;    // folders and file
// Folder entries read for one model's names, after which no folder is listed: names reaching
// one folder by many paths (through symbolic links) cannot make the report list it each time.
inline constexpr std::size_t texture_entry_budget = 100'000;

// A texture name's parts, split at "/" and "\" with empty ones left out; or, for a name that is
// not looked up, why not (Absolute, TooLong or TooDeep).
struct TextureParts {
  std::optional<TextureFound::Status> not_looked_up;
  std::vector<std::string_view> parts;
};
TextureParts texture_parts(std::string_view name);

// By material, then texture, in the file's order: a Stroval model's materials, or the material
// nodes of a Vorn model. Empty for anything else.
using TextureReport = std::vector<std::vector<TextureFound>>;
TextureReport find_textures(const Content& content, const std::filesystem::path& file);

// One file's report, as text lines (text_report.cpp) or as one JSON object (json_report.cpp),
// both from the file's summary (summary.hpp). `name` is the file as the user named it: shown as
// path_text gives it in text, as path_utf8 gives it in JSON. A failure shows as "NAME: byte N:
// what was being read: why", or in JSON as "file", "kind", "ok" and "error". True when the file
// was read cleanly. `textures`, when given, are shown with a model's materials.
bool print_report(std::string_view name, FileKind kind,
                  const norvik::io::IoResult<Content>& content, const Options& options,
                  TextOut& out, const TextureReport* textures = nullptr);
bool write_report(std::string_view name, FileKind kind,
                  const norvik::io::IoResult<Content>& content, const Options& options,
                  JsonWriter& json, const TextureReport* textures = nullptr);

// A crash report of the converter, unscrambled with this build's key.
norvik::io::IoResult<std::string> read_crash_report(const std::filesystem::path& path);

// The converter's crash report, unscrambled: the place and message of the failure, then one
// backtrace frame per line. False, with the reason shown instead, when it could not be read or
// does not read as a report (a build with another scramble key wrote it, or it is damaged).
bool print_crash_report(std::string_view name, const norvik::io::IoResult<std::string>& report,
                        TextOut& out);
bool write_crash_report(std::string_view name, const norvik::io::IoResult<std::string>& report,
                        JsonWriter& json);

// ---- Pictures (--preview) ------------------------------------------------------------------

struct PreviewOptions {
  picture::Size size;
  bool shapes = false;  // a grid of the model with each blend shape applied
};

// Where --preview puts a file's picture: beside it, named "NAME.EXT.preview.png".
std::filesystem::path preview_path(const std::filesystem::path& file);
// The picture of what a file holds, as PNG; `title` is shown in it. Fails for a Vorn file that
// holds neither a model nor an animation.
norvik::io::IoResult<std::vector<std::byte>> preview_png(const Content& content, std::string title,
                                                         const PreviewOptions& options);
// Writes the PNG to `target`, replacing an earlier file only when complete.
norvik::io::IoStatus write_preview(const std::filesystem::path& target,
                                   std::span<const std::byte> png);

// What --preview did with one file: its picture written, or why not (the file could not be
// read or drawn, or the picture could not be written).
struct PreviewResult {
  const std::filesystem::path& file;
  const std::filesystem::path& picture;
  const norvik::io::IoError* error = nullptr;  // nothing when the picture was written
  bool writing_failed = false;                  // the error is the picture's, not the file's
};
// As a line: the picture's name, or the failure. In JSON: "file", "ok", then "preview" or
// "error", the names as given (path_utf8). True when the picture was written.
bool print_preview_result(const PreviewResult& result, TextOut& out);
bool write_preview_result(const PreviewResult& result, JsonWriter& json);

// The box of `model`, its positions read from `source`.
norvik::io::IoResult<std::optional<Box>> bounding_box(const norvik::model::Model& model,
                                                      norvik::io::ByteSource& source);

}  // namespace ambrel::inspect
