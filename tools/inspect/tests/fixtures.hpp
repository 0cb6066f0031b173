#pragma once
// Files with known contents for the tests of ambrel-inspect, made by our asset builder and our
// Vorn writer; shared by the unit tests and the end-to-end test's fixture writer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ambrel/asset_builder.hpp"

namespace ambrel::inspect::fixtures {

// One mesh of three vertices (positions only) and two faces of one-byte indices:
// header 0-28, mesh header 29-39, positions 40-75, face 0 at 76-78, face 1 at 79-81.
asset_builder::StrovalAsset small_mesh();
// small_mesh cut at byte 80, one byte into face 1.
asset_builder::StrovalAsset cut_mesh();
// small_mesh with a blend-shape block whose delta names a shape that is not there: marker
// 82-89, name count 90-97, "smile" 98-103, vertex 0's delta count 104-107, vertex 1's 108-111,
// its delta 0 at 112 naming shape 1 of 1.
asset_builder::StrovalAsset unknown_shape();

// small_mesh with one material "painted" whose textures name "tex/Found.png" (diffuse),
// "TEX\found.PNG" (normal, with a backslash) and "tex/gone.png" (specular); the end-to-end
// test makes the first file.
asset_builder::StrovalAsset textured();

// small_mesh with one material per name ("m0", "m1", ...), each naming it as its albedo.
asset_builder::StrovalAsset textured_by(std::span<const std::string> names);
// textured_by names that are never looked up: absolute ones (POSIX, a Windows drive, a Windows
// server), one that climbs above the model's folder, one too long and one too deep to look up.
// The drive's file is there on every Windows system (and under Wine).
asset_builder::StrovalAsset far_textures();

// A model with what a report must show with care: a bone whose parent is not there and one with
// a negative parent other than -1, a position that is not a number, a mesh without vertices or
// material, one whose material is not there, materials with and without textures, a blend shape.
asset_builder::StrovalAsset odd_model();
// A looping animation of every kind of curve: bones keyed with more than one mode, a
// notification at more frames than a report shows by default, blend-shape curves with and
// without keys, a modifier.
asset_builder::PravexAsset busy_animation();

// Two bones "a" and "b" without key blocks: header 0-35, names 36-39, modifiers from 40.
asset_builder::PravexAsset two_bones();
// Bone 1's name, at byte 38, is "b" and a UTF-8 lead byte without its continuation.
asset_builder::PravexAsset bad_name();
// Modifier 0 (bytes 40-41) names bone 1; modifier 1, at byte 42, names bone 5 of 2.
asset_builder::PravexAsset bad_index();

// A small Vorn file with every property type, an identifier that is not text, a property name
// that needs quotes, a list longer than the values shown by default, and an empty one.
std::vector<std::byte> small_vorn();
// A Vorn file whose root holds `count` float properties with no name and no values, 8 bytes
// each: the most properties a file of its size can hold (5 million make 40 MB).
std::vector<std::byte> empty_properties(std::uint32_t count);
// A Vorn model of one mesh whose faces are `count` one-byte indices (all 0) and no positions:
// a picture holds 4 bytes for each (the most held for a byte of a file), and draws nothing.
std::vector<std::byte> byte_faces(std::uint32_t count);
// The worst model known for a picture's time: `faces` (at most 20,000) triangles with vertex
// colours, each over half the picture and in front of the one before, so that every pixel of
// each passes the depth test (2,000 make 108 KB).
asset_builder::StrovalAsset layered_faces(std::uint32_t faces);
// A small model whose material's albedo texture is "./" `repeats` times.
asset_builder::StrovalAsset long_texture_name(std::uint32_t repeats);

}  // namespace ambrel::inspect::fixtures
