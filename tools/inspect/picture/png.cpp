// PNG encoding by stb_image_write: its own deflate and CRC, no maths library, the same bytes on
// every system.
#include <cstring>
#include <new>

#include "picture.hpp"

#define STBIW_ASSERT(x) ((void)0)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace ambrel::picture {

namespace {

struct Encoded {
  std::vector<std::byte> bytes;
  bool failed = false;
};

}  // namespace

std::vector<std::byte> encode_png(const Image& image) {
  Encoded encoded;
  const int done = stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        // Nothing may be thrown through stb's code: it frees its own buffer once this returns.
        auto& out = *static_cast<Encoded*>(context);
        const auto* first = static_cast<const std::byte*>(data);
        try {
          out.bytes.insert(out.bytes.end(), first, first + size);
        } catch (const std::bad_alloc&) {
          out.failed = true;
        }
      },
      &encoded, image.width, image.height, 3, image.rgb.data(), image.width * 3);
  // stb fails only when its own allocation does.
  if (done == 0 || encoded.failed) throw std::bad_alloc();
  return std::move(encoded.bytes);
}

}  // namespace ambrel::picture
