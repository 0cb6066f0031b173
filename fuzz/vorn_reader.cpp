// The Vorn reader on arbitrary bytes: it must refuse or accept, never crash, and whatever it
// accepts must encode back to exactly the same bytes.
#include <cstring>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/vorn/vorn_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvik;
  auto file = vorn::read_memory({reinterpret_cast<const std::byte*>(data), size});
  if (!file) return 0;
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  NORVIK_CHECK(file->encode(out) && out.flush(), "an accepted Vorn file failed to encode");
  NORVIK_CHECK(sink.bytes.size() == size && std::memcmp(sink.bytes.data(), data, size) == 0,
               "an accepted Vorn file did not encode back to its own bytes");
  return 0;
}
