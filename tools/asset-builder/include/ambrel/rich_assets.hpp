#pragma once
// Two small assets that use every part of their format: the readers' tests check every value of
// them, the end-to-end fault tests convert and inspect them (ambrel-e2e-assets).
#include "ambrel/asset_builder.hpp"

namespace asset_builder {

// Three bones with every key block, modifiers, repeated notifications and a blend-shape block.
PravexAsset rich_animation();
// Three bones with every transform, meshes with and without layers, weights, colours and
// vertices, three materials and a blend-shape block touching two meshes.
StrovalAsset rich_model();

}  // namespace asset_builder
