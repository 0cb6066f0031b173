#pragma once
// DejaVu Sans, compiled into the program (the source file is generated from the font file at
// build time by embed_file.cmake), so that pictures need no font at run time and every system
// draws the same glyphs.
#include <cstddef>

namespace ambrel::picture {

const unsigned char* embedded_font_data() noexcept;
std::size_t embedded_font_size() noexcept;

}  // namespace ambrel::picture
