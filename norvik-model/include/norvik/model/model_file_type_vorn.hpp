#pragma once
// The model writer: a Model becomes a Vorn tree (skeleton, materials with their texture files,
// meshes, blend shapes) written beside its source file.
#include <filesystem>

#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::model::model_file_type_vorn {

// The tree of `model`, complete and ready to write. Its large arrays (vertex attributes,
// weights, faces, blend-shape targets) are not copied: they are encoded from `model` when the
// tree is written, so `model` must stay alive and unchanged as long as the tree is used. Fails,
// naming it, when a blend shape's base mesh does not exist.
io::IoResult<vorn::VornFile> build_tree(const Model& model);
// A temporary would be gone before its tree is written.
io::IoResult<vorn::VornFile> build_tree(const Model&& model) = delete;

// Builds the tree and writes it to the source path with its extension replaced by "vorn"
// (see vorn::output_path). An earlier output file is replaced only by a complete new one.
io::IoStatus to_vorn(const std::filesystem::path& source, const Model& model);

}  // namespace norvik::model::model_file_type_vorn
