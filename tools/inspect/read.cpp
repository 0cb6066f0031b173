// One file read for its report: a source with the converter's readers, a Vorn file listed.
#include <new>

#include "ambrel/formats.hpp"
#include "ambrel/native_text.hpp"
#include "ambrel/paths.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;

template <class T>
io::IoResult<Content> as_content(io::IoResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Content(std::move(*result));
}

}  // namespace

std::string_view kind_key(FileKind kind) {
  // A null source format marks the Vorn file, which has no format entry to take a key from.
  return kind.source != nullptr ? kind.source->json_key : vorn_extension;
}

std::string_view kind_title(FileKind kind) {
  return kind.source != nullptr ? kind.source->title : "Vorn file";
}

std::optional<FileKind> kind_of(const std::filesystem::path& path) {
  const auto extension = ambrel::extension(std::basic_string_view(path.native()));
  if (!extension) return std::nullopt;
  // Source formats are asked first, so one with the Vorn extension would win over it. A path
  // without an extension, or with an unknown one, has no kind.
  if (const SourceFormat* format = find_source_format(*extension)) return FileKind{format};
  if (equals_ascii(*extension, vorn_extension)) return vorn_file;
  return std::nullopt;
}

namespace {

// Reads a source of `kind` that the content keeps open: its model's or animation's large arrays
// are read from it again when the report or a picture needs them.
io::IoResult<Content> read_kept(std::unique_ptr<io::ByteSource> source, FileKind kind,
                                VornListing::Open open, ReadFor purpose) {
  return unless_out_of_memory([&]() -> io::IoResult<Content> {
    // Must come before kind.source is followed, which is null for a Vorn file. The listing takes
    // the opener, and the source passed in goes unused.
    if (kind == vorn_file) return as_content(list_vorn(std::move(open)));
    auto asset = kind.source->read(*source);
    if (!asset) return std::unexpected(std::move(asset.error()));
    return std::visit(
        [&](auto& value) -> io::IoResult<Content> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, norvik::model::Model>) {
            std::optional<Box> box;
            // Finding the box reads from the source, so a picture goes without it. It must be done
            // before the model and the source are moved into the content below.
            if (purpose == ReadFor::Report) {
              auto found = bounding_box(value, *source);
              if (!found) return std::unexpected(std::move(found.error()));
              box = *found;
            }
            return Content(ModelContent{std::move(value), box, std::move(source)});
          } else {
            static_assert(std::is_same_v<T, norvik::animation::Animation>);
            return Content(AnimationContent{std::move(value), std::move(source)});
          }
        },
        *asset);
  });
}

}  // namespace

io::IoResult<Content> read_file(const std::filesystem::path& path, FileKind kind, ReadFor purpose) {
  // The path is captured by value since a Vorn listing keeps this opener, which can be called
  // after read_file has returned; each call opens a new source.
  VornListing::Open open = [path]() -> io::IoResult<std::unique_ptr<io::ByteSource>> {
    auto source = io::FileSource::open(path);
    if (!source) return std::unexpected(std::move(source.error()));
    return std::make_unique<io::FileSource>(std::move(*source));
  };
  // No source is opened here for a Vorn file: null is passed, and read_kept does not follow it for
  // this kind.
  if (kind == vorn_file) return read_kept(nullptr, kind, std::move(open), purpose);
  // Opened within the guard: a small source is read whole as it is opened.
  return unless_out_of_memory([&]() -> io::IoResult<Content> {
    auto source = open();
    if (!source) return std::unexpected(std::move(source.error()));
    // No opener is needed here: only the Vorn branch of read_kept uses one.
    return read_kept(std::move(*source), kind, nullptr, purpose);
  });
}

io::IoResult<Content> read_memory(std::span<const std::byte> bytes, FileKind kind, ReadFor purpose) {
  // The opener holds a view of the bytes, not a copy, so for a Vorn file they must outlive the
  // content that keeps it.
  return read_kept(std::make_unique<io::MemorySource>(bytes), kind,
                   [bytes]() -> io::IoResult<std::unique_ptr<io::ByteSource>> {
                     return std::make_unique<io::MemorySource>(bytes);
                   },
                   purpose);
}

}  // namespace ambrel::inspect
