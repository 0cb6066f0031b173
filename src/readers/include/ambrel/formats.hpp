#pragma once
// The source formats, in one table: the extension that names each, what it is called, how a file
// of it is read and how it is converted. Discovery, the conversion job and ambrel-inspect ask this
// table; nothing else names a source extension or chooses a reader. A path names a format by its
// extension (source_format_of).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <variant>

#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "norvik/platform/path_text.hpp"

namespace ambrel {

enum class SourceKind : std::uint8_t { Pravex, Stroval };

// What a source file holds once read. Its large arrays are runs of the source it was read from,
// which must stay open while they are used.
using Asset = std::variant<norvik::animation::Animation, norvik::model::Model>;

struct SourceFormat {
  SourceKind kind;
  std::string_view extension;  // exactly this, byte for byte: lower case, no dot
  std::string_view name;       // "Pravex"
  std::string_view title;      // "Pravex animation"
  std::string_view json_key;   // "pravex"
  // Checks a whole file and describes where its large arrays lie in `source`.
  norvik::io::IoResult<Asset> (*read)(norvik::io::ByteSource& source);
  // Reads `source`, applies `scale` to every distance and writes the Vorn file `output`
  // (norvik::io::write_file_replacing with `options`).
  norvik::io::IoResult<norvik::io::Written> (*convert)(const std::filesystem::path& output,
                                                       norvik::io::ByteSource& source, float scale,
                                                       const norvik::io::WriteOptions& options);
};

// Every source format, in the order of SourceKind.
std::span<const SourceFormat> source_formats() noexcept;
const SourceFormat& source_format(SourceKind kind) noexcept;

// The format whose extension is exactly `extension` (code units compared with its ASCII
// letters: "PRAVEX" is none; with `ignoring_case`, ASCII letter case aside), or nullptr.
template <class CharT>
const SourceFormat* find_source_format(std::basic_string_view<CharT> extension,
                                       bool ignoring_case = false) noexcept {
  for (const SourceFormat& format : source_formats()) {
    if (std::ranges::equal(extension, format.extension, [&](CharT unit, char letter) {
          if (ignoring_case && unit >= CharT('A') && unit <= CharT('Z')) {
            unit = CharT(unit - 'A' + 'a');
          }
          return unit == static_cast<CharT>(letter);
        })) {
      return &format;
    }
  }
  return nullptr;
}

// The source format whose extension the path has, exactly (see find_source_format), or nullptr.
template <class CharT>
const SourceFormat* source_format_of(std::basic_string_view<CharT> path) noexcept {
  const auto found = norvik::platform::extension(path);
  return found ? find_source_format(*found) : nullptr;
}
inline const SourceFormat* source_format_of(const std::filesystem::path& path) noexcept {
  return source_format_of(std::basic_string_view(path.native()));
}

}  // namespace ambrel
