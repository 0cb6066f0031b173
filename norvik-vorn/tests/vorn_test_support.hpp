#pragma once
// Byte-building helpers for the Vorn tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn::testing {

struct Bytes {
  std::vector<std::byte> data;
  template <class T>
  Bytes& le(T value) {
    const auto* p = reinterpret_cast<const std::byte*>(&value);
    data.insert(data.end(), p, p + sizeof value);
    return *this;
  }
  Bytes& text(std::string_view s) {
    const auto* p = reinterpret_cast<const std::byte*>(s.data());
    data.insert(data.end(), p, p + s.size());
    return *this;
  }
};

inline std::vector<std::byte> encode(const VornFile& file) {
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  if (!file.encode(out) || !out.flush()) return {};
  return sink.bytes;
}

inline std::vector<std::byte> encode(const VornNode& node) {
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  if (!node.write(out) || !out.flush()) return {};
  return sink.bytes;
}

}  // namespace norvik::vorn::testing
