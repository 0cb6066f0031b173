#pragma once
// Helpers shared by the reader tests: reading built bytes, and two small assets that use every
// part of their format.
#include <cstddef>
#include <span>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/io/byte_source.hpp"

namespace ambrel::test {

inline norvik::io::IoResult<norvik::animation::Animation> read_pravex(
    std::span<const std::byte> bytes,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size) {
  norvik::io::MemorySource source(bytes);
  return pravex::read(source, buffer_size);
}

inline norvik::io::IoResult<norvik::model::Model> read_stroval(
    std::span<const std::byte> bytes,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size) {
  norvik::io::MemorySource source(bytes);
  return stroval::read(source, buffer_size);
}

// Three bones with every key block, modifiers, repeated notifications and a blend-shape block.
asset_builder::PravexAsset rich_animation();
// Three bones with every transform, meshes with and without layers, weights, colours and
// vertices, three materials and a blend-shape block touching two meshes.
asset_builder::StrovalAsset rich_model();

// Every field of a model or animation as text (floats by their bits), for whole-value comparisons.
std::string dump(const norvik::model::Model& model);
std::string dump(const norvik::animation::Animation& animation);

std::vector<std::byte> bytes_of(std::string_view text);

// A path in the temporary folder that no other test run uses.
std::filesystem::path unique_temp_path(std::string_view name);

// "kind at offset: context: message" for failure messages.
std::string explain(const norvik::io::IoError& error);

}  // namespace ambrel::test
