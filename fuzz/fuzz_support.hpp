#pragma once
// Shared by every fuzz target. Internal errors (platform::fatal, NORVIK_CHECK) normally end the
// process with a plain exit status, which libFuzzer does not count as a finding: here they print
// their message and abort, so that libFuzzer records the crash and keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/run.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/vorn_node.hpp"
#include "norvik/vorn/vorn_reader.hpp"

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
  return encode([&](norvik::io::BufferedWriter& out) { return norvik::vorn::encode(file, out, source); });
}

// Both outcomes of one reader on one input, from two buffer sizes: the same failure (kind,
// offset, context and message) or both a value. True when both read a value.
template <class T>
bool same_outcome(const norvik::io::IoResult<T>& a, const norvik::io::IoResult<T>& b) {
  NORVIK_CHECK(a.has_value() == b.has_value(), "the buffer size changed the outcome");
  if (a) return true;
  NORVIK_CHECK(a.error().kind == b.error().kind && a.error().offset == b.error().offset &&
                   a.error().context == b.error().context && a.error().message == b.error().message,
               "the buffer size changed the error");
  return false;
}

// The written file read back, and checked to encode to the very bytes it was read from.
inline norvik::vorn::VornFile read_back(std::span<const std::byte> encoded) {
  auto back = norvik::vorn::read_memory(encoded);
  if (!back) {
    norvik::platform::fatal("the Vorn reader refused the written file: " +
                            norvik::io::describe(back.error()));
  }
  NORVIK_CHECK(std::ranges::equal(encode(*back), encoded),
               "the written file read back does not encode to the same bytes");
  return std::move(*back);
}

// The property a writer always makes; an internal error when it is missing.
inline const norvik::vorn::VornProperty& property(const norvik::vorn::VornNode& node,
                                                  std::string_view name) {
  for (const auto& p : node.properties) {
    if (p.name() == name) return p;
  }
  norvik::platform::fatal("a node lacks the property \"" + std::string(name) +
                          "\" the writer always makes");
}

// The entries of `run` in the input, one after the other (the input never changes, so a run the
// reader accepted always loads).
inline std::vector<std::byte> load(norvik::io::ByteSource& source, const norvik::io::Run& run) {
  auto bytes = norvik::io::load_run(source, run);
  if (!bytes) {
    norvik::platform::fatal("a run the reader accepted does not load: " +
                            norvik::io::describe(bytes.error()));
  }
  return std::move(*bytes);
}

inline std::uint32_t unsigned_at(const std::byte* at, std::size_t width) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, width);
  return value;
}

// The low `width` bytes of `value`.
inline void append_unsigned(std::vector<std::byte>& out, std::uint32_t value, std::size_t width) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + width);
}

}  // namespace ambrel::fuzz
