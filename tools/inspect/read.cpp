// One file read for its report: a source with the converter's readers, a Vorn file listed.
#include <new>

#include "ambrel/native_text.hpp"
#include "ambrel/paths.hpp"
#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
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
  switch (kind) {
    case FileKind::Pravex: return "pravex";
    case FileKind::Stroval: return "stroval";
    case FileKind::Vorn: return "vorn";
  }
  return "unknown";
}

std::string_view kind_title(FileKind kind) {
  switch (kind) {
    case FileKind::Pravex: return "Pravex animation";
    case FileKind::Stroval: return "Stroval model";
    case FileKind::Vorn: return "Vorn file";
  }
  return "file";
}

std::optional<FileKind> kind_of(const std::filesystem::path& path) {
  const auto extension = ambrel::extension(std::basic_string_view(path.native()));
  if (!extension) return std::nullopt;
  if (equals_ascii(*extension, "pravex")) return FileKind::Pravex;
  if (equals_ascii(*extension, "stroval")) return FileKind::Stroval;
  if (equals_ascii(*extension, "vorn")) return FileKind::Vorn;
  return std::nullopt;
}

namespace {

// Reads a source of `kind` that the content keeps open: its model's or animation's large arrays
// are read from it again when the report or a picture needs them.
io::IoResult<Content> read_kept(std::unique_ptr<io::ByteSource> source, FileKind kind,
                                VornListing::Open open) {
  try {
    switch (kind) {
      case FileKind::Pravex: {
        auto animation = pravex::read(*source);
        if (!animation) return std::unexpected(std::move(animation.error()));
        return Content(AnimationContent{std::move(*animation), std::move(source)});
      }
      case FileKind::Stroval: {
        auto model = stroval::read(*source);
        if (!model) return std::unexpected(std::move(model.error()));
        auto box = bounding_box(*model, *source);
        if (!box) return std::unexpected(std::move(box.error()));
        return Content(ModelContent{std::move(*model), *box, std::move(source)});
      }
      case FileKind::Vorn: return as_content(list_vorn(std::move(open)));
    }
  } catch (const std::bad_alloc&) {
    // A file that needs more memory than the system gives fails alone.
    return std::unexpected(io::IoError{io::IoErrorKind::Os, "out of memory", std::nullopt, {}, 0});
  }
  return std::unexpected(io::invalid_data("unknown kind of file"));
}

}  // namespace

io::IoResult<Content> read_file(const std::filesystem::path& path, FileKind kind) {
  VornListing::Open open = [path]() -> io::IoResult<std::unique_ptr<io::ByteSource>> {
    auto source = io::FileSource::open(path);
    if (!source) return std::unexpected(std::move(source.error()));
    return std::make_unique<io::FileSource>(std::move(*source));
  };
  if (kind == FileKind::Vorn) return read_kept(nullptr, kind, std::move(open));
  auto source = open();
  if (!source) return std::unexpected(std::move(source.error()));
  return read_kept(std::move(*source), kind, nullptr);
}

io::IoResult<Content> read_memory(std::span<const std::byte> bytes, FileKind kind) {
  return read_kept(std::make_unique<io::MemorySource>(bytes), kind,
                   [bytes]() -> io::IoResult<std::unique_ptr<io::ByteSource>> {
                     return std::make_unique<io::MemorySource>(bytes);
                   });
}

}  // namespace ambrel::inspect
