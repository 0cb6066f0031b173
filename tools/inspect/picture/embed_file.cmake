# Writes a C++ source file holding the bytes of a file:
#   cmake -DINPUT=font.ttf -DOUTPUT=embedded_font.cpp -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.part"
  "// Generated from ${name} by embed_file.cmake; not edited by hand.\n"
  "#include \"embedded_font.hpp\"\n\n"
  "namespace ambrel::picture {\n"
  "namespace {\n"
  "const unsigned char bytes[${size}] = {\n${bytes}};\n"
  "}  // namespace\n\n"
  "const unsigned char* embedded_font_data() noexcept { return bytes; }\n"
  "std::size_t embedded_font_size() noexcept { return sizeof bytes; }\n\n"
  "}  // namespace ambrel::picture\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
