// Listing a Vorn file: validated whole and its nodes counted, then walked again node by node for
// the report, so that what the file holds is never in memory whole, whatever its number of
// nodes, properties or values.
#include <string>

#include "vorn_walk.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;

// Counts the nodes of a file as the walk validates it.
class NodeCounter final : public norvik::vorn::VornVisitor {
 public:
  std::uint32_t roots = 0;
  std::uint64_t nodes = 0;
  void file_start(std::uint32_t root_count) override { roots = root_count; }
  void node_start(const norvik::vorn::VornNodeHeader&) override { ++nodes; }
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
  auto source = file.open();
  if (!source) return std::unexpected(std::move(source.error()));
  return norvik::vorn::walk(**source, visitor);
}

io::IoResult<VornListing> list_vorn(VornListing::Open open) {
  auto source = open();
  if (!source) return std::unexpected(std::move(source.error()));
  NodeCounter counter;
  if (auto status = norvik::vorn::walk(**source, counter); !status)
    return std::unexpected(std::move(status.error()));
  return VornListing{counter.roots, counter.nodes, std::move(open)};
}

}  // namespace ambrel::inspect
