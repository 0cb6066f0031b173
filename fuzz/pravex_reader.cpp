// The Pravex reader on arbitrary bytes: it must refuse or accept, never crash, and the size of
// its read buffer must not change the outcome.
#include "ambrel/pravex.hpp"
#include "fuzz_support.hpp"

#include <cstring>
#include <type_traits>
#include <variant>
#include <vector>

// Keyframes compared by their bits (a NaN value equals itself).
static bool same_keys(const std::vector<norvik::animation::Keyframe>& a,
                      const std::vector<norvik::animation::Keyframe>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].frame != b[i].frame || a[i].value.index() != b[i].value.index()) return false;
    const bool same = std::visit(
        [&](const auto& x) {
          using V = std::decay_t<decltype(x)>;
          if constexpr (std::is_empty_v<V>) {
            return true;
          } else {
            const auto& y = std::get<V>(b[i].value);
            return std::memcmp(&x, &y, sizeof x) == 0;
          }
        },
        a[i].value);
    if (!same) return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvik;
  io::MemorySource whole(data, size);
  io::MemorySource bytewise(data, size);
  const auto a = pravex::read(whole);
  const auto b = pravex::read(bytewise, 3);
  NORVIK_CHECK(a.has_value() == b.has_value(), "the buffer size changed the outcome");
  if (!a) {
    NORVIK_CHECK(a.error().kind == b.error().kind && a.error().offset == b.error().offset &&
                     a.error().context == b.error().context,
                 "the buffer size changed the error");
    return 0;
  }
  NORVIK_CHECK(a->curves.size() == b->curves.size() &&
                   a->mode_overrides.size() == b->mode_overrides.size(),
               "the buffer size changed the animation");
  for (std::size_t i = 0; i < a->curves.size(); ++i) {
    NORVIK_CHECK(a->curves[i].name == b->curves[i].name &&
                     same_keys(a->curves[i].keyframes, b->curves[i].keyframes),
                 "the buffer size changed a curve");
  }
  return 0;
}
