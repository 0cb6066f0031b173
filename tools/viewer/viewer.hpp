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
#include <string_view>
#include <variant>

#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "output.hpp"

namespace ambrel::inspect {

enum class FileKind : std::uint8_t { Pravex, Stroval, Vorn };

// Decided by the extension alone, as the converter decides: exactly "pravex", "stroval" or
// "vorn", in lower case.
std::optional<FileKind> kind_of(const std::filesystem::path& path);

struct Options {
  bool full = false;  // every value of every list, not only the first few
};

// Values of a list shown without --full.
inline constexpr std::size_t few_values = 6;

// A Vorn file is never held whole: reading it validates it and counts its nodes; its report
// reads it once more, node by node, from a new source over the same bytes.
struct VornListing {
  using Open = std::function<norvik::io::IoResult<std::unique_ptr<norvik::io::ByteSource>>()>;
  std::uint32_t roots = 0;
  std::uint64_t nodes = 0;
  Open open;
};

using Content = std::variant<norvik::animation::Animation, norvik::model::Model, VornListing>;

// Walks a Vorn file from a source that `open` gives, validating it whole and counting its nodes.
norvik::io::IoResult<VornListing> list_vorn(VornListing::Open open);

// Reads a file of the given kind: a source whole, a Vorn file as a listing.
norvik::io::IoResult<Content> read_file(const std::filesystem::path& path, FileKind kind);
// The same from bytes in memory, which a Vorn listing reads again: they must outlive it.
norvik::io::IoResult<Content> read_memory(std::span<const std::byte> bytes, FileKind kind);

// One file's report. `name` is the file as the user named it. A failure shows as
// "NAME: byte N: what was being read: why". True when the file was read cleanly.
bool print_report(std::string_view name, FileKind kind,
                  const norvik::io::IoResult<Content>& content, const Options& options,
                  TextOut& out);
// The same as one JSON object: "file", "kind", "ok", then the content or "error".
bool write_report(std::string_view name, FileKind kind,
                  const norvik::io::IoResult<Content>& content, const Options& options,
                  JsonWriter& json);

// The pieces of a report. A Vorn listing fails only when the file no longer reads as it did
// (it changed in between): what was read is shown, closed properly, and the error returned.
void print_animation(const norvik::animation::Animation& animation, const Options& options,
                     TextOut& out);
void print_model(const norvik::model::Model& model, TextOut& out);
norvik::io::IoStatus print_vorn(const VornListing& file, const Options& options, TextOut& out);
void write_animation(const norvik::animation::Animation& animation, const Options& options,
                     JsonWriter& json);
void write_model(const norvik::model::Model& model, JsonWriter& json);
norvik::io::IoStatus write_vorn(const VornListing& file, const Options& options, JsonWriter& json);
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

// The box around every vertex position of every mesh; a coordinate that is not a number is
// left out. Nothing for a model without vertices.
struct Box {
  norvik::Vector3 min, max;
};
std::optional<Box> bounding_box(const norvik::model::Model& model);

}  // namespace ambrel::inspect
