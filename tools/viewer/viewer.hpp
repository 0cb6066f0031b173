#pragma once
// ambrel-inspect: what a Pravex, Stroval or Vorn file holds, or exactly why it could not be
// read. Files are read with the converter's own readers and the validating Vorn reader; each
// report is written as styled text lines or as JSON.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <utility>
#include <variant>

#include "ambrel/formats.hpp"
#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "output.hpp"
#include "picture.hpp"

namespace ambrel::inspect {

// What a file is read as: a source format of the readers' table (the same value as its
// SourceKind), or a Vorn file, which only the inspector reads.
enum class FileKind : std::uint8_t {
  Pravex = std::to_underlying(SourceKind::Pravex),
  Stroval = std::to_underlying(SourceKind::Stroval),
  Vorn = 0xFF,  // no source kind
};

inline constexpr std::string_view vorn_extension = "vorn";

// Decided by the extension alone, as the converter decides: a source format's extension or
// "vorn", exactly, in lower case.
std::optional<FileKind> kind_of(const std::filesystem::path& path);
// The source format of a kind; nullptr for a Vorn file.
const SourceFormat* format_of(FileKind kind);

struct Options {
  bool full = false;  // every value of every list, not only the first few
};

// Values of a list shown without --full.
inline constexpr std::size_t few_values = 6;

// The box around every vertex position of every mesh; a coordinate that is not a number is
// left out. Nothing for a model without vertices.
struct Box {
  norvik::Vector3 min, max;
};

// A model or an animation, and the source it was read from, kept open: their large arrays are
// read from it when a report or a picture needs them. A model's box is found as it is read.
struct ModelContent {
  norvik::model::Model model;
  std::optional<Box> box;
  std::unique_ptr<norvik::io::ByteSource> source;
};
struct AnimationContent {
  norvik::animation::Animation animation;
  std::unique_ptr<norvik::io::ByteSource> source;
};

// A Vorn file is never held whole: reading it validates it and counts its nodes; its report
// reads it once more, node by node, from a new source over the same bytes.
struct VornListing {
  using Open = std::function<norvik::io::IoResult<std::unique_ptr<norvik::io::ByteSource>>()>;
  std::uint32_t roots = 0;
  std::uint64_t nodes = 0;
  Open open;
};

using Content = std::variant<AnimationContent, ModelContent, VornListing>;

// Walks a Vorn file from a source that `open` gives, validating it whole and counting its nodes.
norvik::io::IoResult<VornListing> list_vorn(VornListing::Open open);

// Reads a file of the given kind: a source whole, a Vorn file as a listing.
norvik::io::IoResult<Content> read_file(const std::filesystem::path& path, FileKind kind);
// The same from bytes in memory, which a Vorn listing reads again: they must outlive it.
norvik::io::IoResult<Content> read_memory(std::span<const std::byte> bytes, FileKind kind);

// Whether each texture file of a model is there, looked up beside the model's file; letter case
// that differs is told apart (Windows finds such a file, Linux does not).
struct TextureFound {
  enum class Status : std::uint8_t { Found, OtherCase, Missing };
  Status status = Status::Missing;
  std::string found_as;        // OtherCase: the name as it exists, levels joined by "/"
  std::string material, file;  // the names a Vorn tree gives (a source's are in its model)
};
// By material, then texture, in the file's order: a Stroval model's materials, or the material
// nodes of a Vorn model. Empty for anything else.
using TextureReport = std::vector<std::vector<TextureFound>>;
TextureReport find_textures(const Content& content, const std::filesystem::path& file);

// One file's report. `name` is the file as the user named it. A failure shows as
// "NAME: byte N: what was being read: why". True when the file was read cleanly.
// `textures`, when given, are shown with a model's materials.
bool print_report(std::string_view name, FileKind kind,
                  const norvik::io::IoResult<Content>& content, const Options& options,
                  TextOut& out, const TextureReport* textures = nullptr);
// The same as one JSON object: "file", "kind", "ok", then the content or "error".
bool write_report(std::string_view name, FileKind kind,
                  const norvik::io::IoResult<Content>& content, const Options& options,
                  JsonWriter& json, const TextureReport* textures = nullptr);

// The pieces of a report. A Vorn listing fails only when the file no longer reads as it did
// (it changed in between): what was read is shown, closed properly, and the error returned.
void print_animation(const norvik::animation::Animation& animation, const Options& options,
                     TextOut& out);
void print_model(const ModelContent& content, TextOut& out,
                 const TextureReport* textures = nullptr);
norvik::io::IoStatus print_vorn(const VornListing& file, const Options& options, TextOut& out);
void write_animation(const norvik::animation::Animation& animation, const Options& options,
                     JsonWriter& json);
void write_model(const ModelContent& content, JsonWriter& json,
                 const TextureReport* textures = nullptr);
norvik::io::IoStatus write_vorn(const VornListing& file, const Options& options, JsonWriter& json);
// A Vorn model's textures after its tree.
void print_textures(const TextureReport& textures, TextOut& out);
void write_textures(const TextureReport& textures, JsonWriter& json);
// How a texture was found: "found", "missing", or the name that exists in another case.
std::string texture_status_text(const TextureFound& found);
void write_texture_status(const TextureFound& found, JsonWriter& json);
void write_error(const norvik::io::IoError& error, JsonWriter& json);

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

// The box of `model`, its positions read from `source`.
norvik::io::IoResult<std::optional<Box>> bounding_box(const norvik::model::Model& model,
                                                      norvik::io::ByteSource& source);

}  // namespace ambrel::inspect
