// Listing a Vorn file: validated whole, its nodes counted and its materials gathered, then walked
// again node by node for the report, so that what the file holds is never in memory whole,
// whatever its number of nodes, properties or values.
#include <string>

#include "vorn_walk.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;

namespace schema = norvik::model::schema;
using norvik::vorn::schema::is;
using norvik::vorn::VornNodeId;

// Counts the nodes of a file as the walk validates it, and gathers the materials of its model
// and their texture files (each "matl" of a "modl", its name and the path of each of its "file"
// children, as the schema places them).
class Listing final : public norvik::vorn::VornVisitor {
 public:
  VornListing listing;

  void file_start(std::uint32_t root_count) override { listing.roots = root_count; }
  void node_start(const norvik::vorn::VornNodeHeader& node) override {
    ++listing.nodes;
    path_.resize(node.depth);
    path_.push_back(node.identifier);
    if (at(VornNodeId::Material)) listing.materials.emplace_back();
  }
  void property(std::string_view name, norvik::vorn::VornValueReader& values) override {
    if (values.count() == 0) return;
    const bool material_name = at(VornNodeId::Material) && is(schema::material::name, name, values.type());
    const bool file_name = at(VornNodeId::File) && is(schema::file::path, name, values.type());
    if (!material_name && !file_name) return;
    auto text = values.next_string();
    if (!text) return;
    if (material_name) listing.materials.back().name = *text;
    else listing.materials.back().files.emplace_back(*text);
  }

 private:
  // The node started last is a node of this identifier where the schema puts it.
  bool at(VornNodeId id) const { return stands_where(path_, id); }
  std::vector<VornNodeId> path_;
};

}  // namespace

std::string identifier_text(norvik::vorn::VornNodeId identifier) {
  const auto value = static_cast<std::uint32_t>(identifier);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(value >> (8 * i));
    if (c <= 0x20 || c >= 0x7F) {
      text = "0x";
      for (int shift = 28; shift >= 0; shift -= 4)
        text += "0123456789ABCDEF"[(value >> shift) & 0xF];
      return text;
    }
    text += static_cast<char>(c);
  }
  return text;
}

io::IoStatus walk_again(const VornListing& file, norvik::vorn::VornVisitor& visitor) {
  return unless_out_of_memory([&]() -> io::IoStatus {
    auto source = file.open();
    if (!source) return std::unexpected(std::move(source.error()));
    return norvik::vorn::walk(**source, visitor);
  });
}

io::IoResult<VornListing> list_vorn(VornListing::Open open) {
  auto source = open();
  if (!source) return std::unexpected(std::move(source.error()));
  Listing walked;
  if (auto status = norvik::vorn::walk(**source, walked); !status)
    return std::unexpected(std::move(status.error()));
  walked.listing.open = std::move(open);
  return std::move(walked.listing);
}

}  // namespace ambrel::inspect
