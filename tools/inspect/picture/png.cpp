// PNG encoding by stb_image_write: its own deflate and CRC, no maths library, the same bytes on
// every system.
#include <cstring>

#include "picture.hpp"

#define STBIW_ASSERT(x) ((void)0)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace ambrel::picture {

std::vector<std::byte> encode_png(const Image& image) {
  std::vector<std::byte> bytes;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto& out = *static_cast<std::vector<std::byte>*>(context);
        const auto* first = static_cast<const std::byte*>(data);
        out.insert(out.end(), first, first + size);
      },
      &bytes, image.width, image.height, 3, image.rgb.data(), image.width * 3);
  return bytes;
}

}  // namespace ambrel::picture
