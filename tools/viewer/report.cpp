// One file: read with the converter's readers (or the Vorn reader), then reported.
#include <new>

#include "ambrel/formats.hpp"
#include "viewer.hpp"
#include "native_text.hpp"
#include "paths.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;

std::string_view kind_key(FileKind kind) {
  const SourceFormat* format = format_of(kind);
  return format != nullptr ? format->json_key : "vorn";
}

std::string_view kind_title(FileKind kind) {
  const SourceFormat* format = format_of(kind);
  return format != nullptr ? format->title : "Vorn file";
}

std::string_view error_kind_key(io::IoErrorKind kind) {
  switch (kind) {
    case io::IoErrorKind::Os: return "system";
    case io::IoErrorKind::EndOfData: return "end_of_data";
    case io::IoErrorKind::InvalidData: return "invalid_data";
  }
  return "unknown";
}

template <class T>
io::IoResult<Content> as_content(io::IoResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Content(std::move(*result));
}

}  // namespace

std::optional<FileKind> kind_of(const std::filesystem::path& path) {
  // The cast relies on FileKind repeating the SourceKind values; format_of casts back the same
  // way.
  if (const SourceFormat* format = ambrel::source_format_of(path)) {
    return static_cast<FileKind>(format->kind);
  }
  // native() is wide text on Windows and narrow on Linux, so the view's character type is deduced
  // and the comparison goes through equals_ascii.
  const auto extension = ambrel::extension(std::basic_string_view(path.native()));
  if (extension && equals_ascii(*extension, vorn_extension)) return FileKind::Vorn;
  return std::nullopt;
}

const SourceFormat* format_of(FileKind kind) {
  // Vorn has to leave before the cast: its value 0xFF matches no SourceKind, so the format table
  // has no entry for it.
  if (kind == FileKind::Vorn) return nullptr;
  return &source_format(static_cast<SourceKind>(kind));
}

namespace {

// Reads a source of `kind` that the content keeps open: its model's or animation's large arrays
// are read from it again when the report or a picture needs them.
io::IoResult<Content> read_kept(std::unique_ptr<io::ByteSource> source, FileKind kind,
                                VornListing::Open open) {
  try {
    const SourceFormat* format = format_of(kind);
    // The Vorn branch must come before any use of `source`, which is null when read_file asks for
    // a Vorn file. list_vorn gets its bytes through `open` instead.
    if (format == nullptr) return as_content(list_vorn(std::move(open)));
    auto asset = format->read(*source);
    if (!asset) return std::unexpected(std::move(asset.error()));
    return std::visit(
        [&](auto& value) -> io::IoResult<Content> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, norvik::model::Model>) {
            // The box is computed while `source` is still owned here and `value` is not yet moved
            // from. The content then takes both; moving the unique_ptr leaves the source object at
            // its address. A failed box fails the whole read.
            auto box = bounding_box(value, *source);
            if (!box) return std::unexpected(std::move(box.error()));
            return Content(ModelContent{std::move(value), *box, std::move(source)});
          } else {
            // A further asset type in the readers' variant stops compilation here rather than
            // being stored as an animation.
            static_assert(std::is_same_v<T, norvik::animation::Animation>);
            return Content(AnimationContent{std::move(value), std::move(source)});
          }
        },
        *asset);
  } catch (const std::bad_alloc&) {
    // A file that needs more memory than the system gives fails alone.
    return std::unexpected(io::IoError{io::IoErrorKind::Os, "out of memory", std::nullopt, {}, 0});
  }
}

}  // namespace

io::IoResult<Content> read_file(const std::filesystem::path& path, FileKind kind) {
  // `path` is captured by copy because the listing keeps this function for the later report, when
  // the caller's path may be gone.
  VornListing::Open open = [path]() -> io::IoResult<std::unique_ptr<io::ByteSource>> {
    auto source = io::FileSource::open(path);
    if (!source) return std::unexpected(std::move(source.error()));
    return std::make_unique<io::FileSource>(std::move(*source));
  };
  // A Vorn file is not opened here, since list_vorn opens its own source; a source format has no
  // use for `open` and passes an empty one.
  if (kind == FileKind::Vorn) return read_kept(nullptr, kind, std::move(open));
  auto source = open();
  if (!source) return std::unexpected(std::move(source.error()));
  return read_kept(std::move(*source), kind, nullptr);
}

io::IoResult<Content> read_memory(std::span<const std::byte> bytes, FileKind kind) {
  // Both routes to the bytes are supplied whatever the kind: read_kept uses the source for a
  // source format and the function for Vorn. The lambda copies the span, not the bytes.
  return read_kept(std::make_unique<io::MemorySource>(bytes), kind,
                   [bytes]() -> io::IoResult<std::unique_ptr<io::ByteSource>> {
                     return std::make_unique<io::MemorySource>(bytes);
                   });
}

bool print_report(std::string_view name, FileKind kind, const io::IoResult<Content>& content,
                  const Options& options, TextOut& out, const TextureReport* textures) {
  // Returns false so that a caller can report and leave in one statement. When a Vorn tree breaks
  // off part way, this adds a line with the name and the error below what was already printed.
  auto failure = [&](const io::IoError& error) {
    out.add(Tone::Heading, name).text(": ");
    out.add(Tone::Error, io::describe(error)).end_line();
    return false;
  };
  if (!content) return failure(content.error());
  out.add(Tone::Heading, name).text(": ");
  out.add(Tone::Heading, kind_title(kind)).end_line();
  return std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, AnimationContent>) {
          print_animation(value.animation, options, out);
        } else if constexpr (std::is_same_v<T, ModelContent>) {
          print_model(value, out, textures);
        } else if (auto listed = print_vorn(value, options, out); !listed) {
          return failure(listed.error());
        } else if (textures && !textures->empty()) {
          // A model's textures are handed to print_model; a Vorn tree gets them as a separate
          // block once it has printed without error. A null pointer and an empty report both add
          // nothing.
          print_textures(*textures, out);
        }
        return true;
      },
      *content);
}

void write_error(const io::IoError& error, JsonWriter& json) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.key("kind");
  json.string(error_kind_key(error.kind));
  json.key("offset");
  // An error with no known position still gets the key, with null, so error objects share the same
  // five keys.
  error.offset ? json.unsigned_number(*error.offset) : json.null();
  json.key("context");
  json.string(error.context);
  json.key("message");
  json.string(error.message.empty() ? io::kind_name(error.kind) : std::string_view(error.message));
  json.key("description");
  json.string(io::describe(error));
  json.end_object();
}

bool write_report(std::string_view name, FileKind kind, const io::IoResult<Content>& content,
                  const Options& options, JsonWriter& json, const TextureReport* textures) {
  json.begin_object();
  json.key("file");
  json.string(name);
  json.key("kind");
  json.string(kind_key(kind));
  json.key("ok");
  // Written before the content is walked, so it tells how the reading held in `content` went; the
  // return value also covers an error met while writing a Vorn tree.
  json.boolean(content.has_value());
  auto failure = [&](const io::IoError& error) {
    json.key("error");
    write_error(error, json);
    json.end_object();
    return false;
  };
  if (!content) return failure(content.error());
  const bool clean = std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, AnimationContent>) {
          write_animation(value.animation, options, json);
        } else if constexpr (std::is_same_v<T, ModelContent>) {
          write_model(value, json, textures);
        } else if (auto listed = write_vorn(value, options, json); !listed) {
          return failure(listed.error());
        } else if (textures && !textures->empty()) {
          write_textures(*textures, json);
        }
        return true;
      },
      *content);
  // After a failure inside the visit, the lambda above has already closed the object; a second
  // end_object would break the nesting.
  if (clean) json.end_object();
  return clean;
}

}  // namespace ambrel::inspect
