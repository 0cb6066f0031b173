#pragma once
// The model writer: a Model becomes a Vorn tree (skeleton, materials with their texture files,
// meshes, blend shapes) written beside its source file. The model's large arrays go from its
// source to the output in pieces: the source stays open until the output is written.
#include <filesystem>
#include <memory_resource>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::model::model_file_type_vorn {

// The rooms of one blend shape's values, placed after the tree is encoded.
struct ShapeRooms {
  vorn::Room vertices, targets;
};

// The tree of a model, complete: the small values held, the vertex attributes, weights and faces
// as runs of the model's source, the blend-shape vertices and targets as placed values (see
// encode), one ShapeRooms per blend shape.
struct Tree {
  vorn::VornFile file;
  std::vector<ShapeRooms> shapes;
};

// Fails, naming what, when the model is not one the writer can write (validate). The tree's nodes
// and small values are allocated from `arena`, which must outlive it.
io::IoResult<Tree> build_tree(const Model& model,
                              std::pmr::memory_resource* arena = std::pmr::get_default_resource());

// Encodes `tree`, the tree of `model`, onto `out` as `layout` measured it: its runs read from
// `source` (the source the model was read from), then each blend shape's vertices and target
// positions placed, one walk over each mesh's targets (walk_targets).
io::IoStatus encode(const Tree& tree, const vorn::VornLayout& layout, const Model& model,
                    io::ByteSource& source, io::BufferedWriter& out);
// The same, measuring the tree first.
io::IoStatus encode(const Tree& tree, const Model& model, io::ByteSource& source, io::BufferedWriter& out);

// Builds the tree and writes it to `output`. An earlier output file is replaced only by a
// complete new one, never the source itself, and only while the source stays as it was when
// opened (io::write_file_replacing; `options` as there, its source and size set here).
io::IoResult<io::Written> to_vorn(const std::filesystem::path& output, const Model& model,
                                  io::ByteSource& source, const io::WriteOptions& options = {});

}  // namespace norvik::model::model_file_type_vorn
