#pragma once
// Shared by every fuzz target. Internal errors (platform::fatal, NORVIK_CHECK) normally end the
// process with a plain exit status, which libFuzzer does not count as a finding: here they print
// their message and abort, so that libFuzzer records the crash and keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace ambrel::fuzz {

inline void abort_on_fatal(const norvik::platform::FatalError& error) noexcept {
  std::fprintf(stderr, "internal error: %.*s (%s:%u)\n", static_cast<int>(error.message.size()),
               error.message.data(), error.location.file_name(),
               static_cast<unsigned>(error.location.line()));
  std::abort();
}

// Installed before the first input runs (the targets include this header once each).
inline const bool fatal_handler_installed = [] {
  norvik::platform::set_fatal_handler(abort_on_fatal);
  return true;
}();

inline std::span<const std::byte> as_bytes(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const std::byte*>(data), size};
}

// What `encode(out)` writes, in memory; an internal error when it fails (the inputs of the
// fuzz targets never change, so no encoding of what a reader accepted may fail).
template <class Encode>
  requires std::is_invocable_r_v<norvik::io::IoStatus, Encode, norvik::io::BufferedWriter&>
std::vector<std::byte> encode(Encode&& encode_onto) {
  norvik::io::MemorySink sink;
  norvik::io::BufferedWriter out(sink);
  auto status = encode_onto(out);
  if (status) status = out.flush();
  if (!status) norvik::platform::fatal("encoding in memory failed: " + norvik::io::describe(status.error()));
  return std::move(sink.bytes);
}

// The file's encoding in memory, its runs (if any) read from `source`.
inline std::vector<std::byte> encode(const norvik::vorn::VornFile& file,
                                     norvik::io::ByteSource* source = nullptr) {
  return encode([&](norvik::io::BufferedWriter& out) { return file.encode(out, source); });
}

}  // namespace ambrel::fuzz
