#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/formats.hpp"
#include "reader_test_support.hpp"
#include "scratch_folder.hpp"

namespace ambrel::test {
namespace {

using namespace asset_builder;

std::u16string u16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The kind of the source format a path names, if any.
template <class CharT>
std::optional<SourceKind> kind_of(std::basic_string_view<CharT> path) {
  const SourceFormat* format = source_format_of(path);
  return format != nullptr ? std::optional(format->kind) : std::nullopt;
}

TEST(SourceFormatOf, ExtensionRulesOnPosixPaths) {
  const struct {
    const char* path;
    std::optional<SourceKind> kind;
  } cases[] = {
      {"walk.pravex", SourceKind::Pravex},
      {"hero.stroval", SourceKind::Stroval},
      {"scene.v2.stroval", SourceKind::Stroval},
      {"dir/walk.pravex", SourceKind::Pravex},
      {"/abs/dir.d/walk.pravex", SourceKind::Pravex},
      {"..pravex", SourceKind::Pravex},
      {"walk.pravex/", SourceKind::Pravex},
      {"dir/walk.pravex/.", SourceKind::Pravex},
      {"WALK.PRAVEX", std::nullopt},
      {"walk.Pravex", std::nullopt},
      {"walk.pravex.bak", std::nullopt},
      {".pravex", std::nullopt},
      {"dir/.stroval", std::nullopt},
      {"walk.", std::nullopt},
      {"pravex", std::nullopt},
      {"old.pravex/walk", std::nullopt},
      {"dir/..", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      // A backslash is part of a POSIX file name.
      {"dir\\walk.pravex", SourceKind::Pravex},
      {"walk.pravex\\", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(std::string_view(c.path)), c.kind) << c.path;
  }
}

TEST(SourceFormatOf, ExtensionRulesOnWindowsPaths) {
  const struct {
    const char* path;
    std::optional<SourceKind> kind;
  } cases[] = {
      {R"(C:\Assets\walk.pravex)", SourceKind::Pravex},
      {R"(C:\Assets/hero.stroval)", SourceKind::Stroval},
      {R"(C:walk.pravex)", SourceKind::Pravex},
      {R"(walk.pravex\)", SourceKind::Pravex},
      {R"(old.pravex\walk)", std::nullopt},
      {R"(C:\Assets\.pravex)", std::nullopt},
      {R"(C:)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(std::u16string_view(u16(c.path))), c.kind) << c.path;
  }
}

std::vector<std::byte> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto* first = reinterpret_cast<const std::byte*>(chars.data());
  return {first, first + chars.size()};
}

// Each format of the table with a file of its own: its extension names it, its reader reads the
// file (the other readers fail on it), and its conversion writes, beside the file, what the
// matching writer makes of what was read, scaled.
//
// The readers do not check a file's identity, so each file is one the other reader cannot read:
// a Pravex file's frame rate lies where a Stroval header has its mesh count (millions of meshes
// in a file of a few hundred bytes), and a Stroval file's reserved bytes where a Pravex header
// has its bone count (billions of bones).
TEST(SourceFormats, EachFormatReadsAndConvertsItsOwnFilesOnly) {
  StrovalAsset model = rich_model();
  model.reserved = {0xFF, 0xFF, 0xFF};
  struct Row {
    SourceKind kind;
    std::string_view extension;
    std::vector<std::byte> bytes;
    bool holds_model;
  };
  const Row rows[] = {
      {SourceKind::Pravex, "pravex", build(rich_animation()), false},
      {SourceKind::Stroval, "stroval", build(model), true},
  };
  ASSERT_EQ(source_formats().size(), std::size(rows));
  constexpr float scale = 2.5f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    const SourceFormat& format = source_format(row.kind);
    EXPECT_EQ(format.kind, row.kind);
    EXPECT_EQ(format.extension, row.extension);
    EXPECT_EQ(find_source_format(row.extension), &format);

    std::optional<Asset> asset;
    for (const SourceFormat& reader : source_formats()) {
      norvik::io::MemorySource source(row.bytes);
      auto read = reader.read(source);
      if (&reader != &format) {
        EXPECT_FALSE(read.has_value()) << reader.title << " reads the file";
        continue;
      }
      ASSERT_TRUE(read.has_value()) << explain(read.error());
      EXPECT_EQ(std::holds_alternative<norvik::model::Model>(*read), row.holds_model);
      asset = std::move(*read);
    }
    ASSERT_TRUE(asset.has_value());

    norvik::io::MemorySource memory(row.bytes);
    const auto expected = std::visit(
        [&](auto& value) {
          value.scale(scale);
          return written(value, memory);
        },
        *asset);
    ASSERT_TRUE(expected.has_value()) << explain(expected.error());

    const ambrel::testing::ScratchFolder folder("formats");
    const auto path = folder / ("asset." + std::string(row.extension));
    const auto output = folder / "asset.vorn";
    ASSERT_TRUE(write_file(path, row.bytes));
    {
      auto source = norvik::io::FileSource::open(path);
      ASSERT_TRUE(source.has_value()) << explain(source.error());
      const auto converted = format.convert(output, *source, scale, {});
      EXPECT_TRUE(converted.has_value()) << explain(converted.error());
    }
    EXPECT_EQ(file_bytes(output), *expected);
  }
}

}  // namespace
}  // namespace ambrel::test
