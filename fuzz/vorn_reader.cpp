// The Vorn reader on arbitrary bytes: it must refuse or accept, never crash, and whatever it
// accepts must encode back to exactly the same bytes.
#include <algorithm>

#include "fuzz_support.hpp"
#include "norvik/vorn/vorn_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = ambrel::fuzz::as_bytes(data, size);
  auto file = norvik::vorn::read_memory(input);
  if (!file) return 0;
  const auto encoded = ambrel::fuzz::encode(*file);
  NORVIK_CHECK(std::ranges::equal(encoded, input),
               "an accepted Vorn file did not encode back to its own bytes");
  return 0;
}
