// The Pravex reader on arbitrary bytes: it must refuse or accept, never crash, and the size of
// its read buffer must not change the outcome: the same error, or the same animation with its
// keys found at the same places.
#include "ambrel/pravex.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace norvik;

bool same_curve(const animation::Curve& a, const animation::Curve& b) {
  return a.name == b.name && a.attribute == b.attribute && a.mode == b.mode && a.keys == b.keys &&
         a.frame_width == b.frame_width && a.value_offset == b.value_offset &&
         a.frames == b.frames && a.first_frame == b.first_frame && a.last_frame == b.last_frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::MemorySource whole(data, size);
  io::MemorySource bytewise(data, size);
  const auto a = pravex::read(whole);
  const auto b = pravex::read(bytewise, 3);
  if (!ambrel::fuzz::same_outcome(a, b)) return 0;
  NORVIK_CHECK(a->curves.size() == b->curves.size() &&
                   a->mode_overrides.size() == b->mode_overrides.size(),
               "the buffer size changed the animation");
  for (std::size_t i = 0; i < a->curves.size(); ++i) {
    NORVIK_CHECK(same_curve(a->curves[i], b->curves[i]), "the buffer size changed a curve");
  }
  return 0;
}
