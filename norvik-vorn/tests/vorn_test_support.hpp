#pragma once
// Helpers for tests that build Vorn trees or check them: byte building, encoding, reading the
// encoded bytes back and looking properties up by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/vorn/vorn_node.hpp"
#include "norvik/vorn/vorn_reader.hpp"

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
  if (!vorn::encode(file, out) || !out.flush()) return {};
  return sink.bytes;
}

// One node alone, its values from runs read from `source`.
inline std::vector<std::byte> encode(const VornNode& node, io::ByteSource* source = nullptr) {
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  io::RunBuffers buffers;
  auto measured = layout(node);
  if (!measured || !vorn::encode(node, *measured, out, source, buffers) || !out.flush()) return {};
  return sink.bytes;
}

// The length the layout gives a node alone.
inline std::uint64_t length_of(const VornNode& node) {
  auto measured = layout(node);
  return measured ? measured->size : 0;
}

// What `encode_onto(out)` writes, in memory, or why it failed.
template <class Encode>
io::IoResult<std::vector<std::byte>> encoded(Encode&& encode_onto) {
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  if (auto status = encode_onto(out); !status) return std::unexpected(std::move(status.error()));
  if (auto status = out.flush(); !status) return std::unexpected(std::move(status.error()));
  return std::move(sink.bytes);
}

// The bytes a writer made, read back with the validating reader. A writer's failure, or bytes
// the reader refuses, fail the test and give an empty file.
inline VornFile read_back(const io::IoResult<std::vector<std::byte>>& bytes) {
  if (!bytes) {
    ADD_FAILURE() << io::describe(bytes.error());
    return {};
  }
  auto file = read_memory(*bytes);
  if (!file) {
    ADD_FAILURE() << "the written file does not read back: " << io::describe(file.error());
    return {};
  }
  return std::move(*file);
}

// The whole content of the file at `path` (empty when it cannot be read).
inline std::vector<std::byte> file_bytes(const std::filesystem::path& path) {
  std::vector<std::byte> bytes;
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return bytes;
  std::byte chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return bytes;
}

// Encodes `file` and reads the bytes back with the validating reader, so a test sees the tree
// as another tool would. A file the reader refuses fails the test and gives an empty file.
inline VornFile reparse(const VornFile& file) {
  auto parsed = read_memory(encode(file));
  if (!parsed) {
    ADD_FAILURE() << "the encoded tree does not read back: " << io::describe(parsed.error());
    return {};
  }
  return std::move(*parsed);
}

inline std::vector<std::string> property_names(const VornNode& node) {
  std::vector<std::string> names;
  for (const VornProperty& property : node.properties) names.emplace_back(property.name());
  return names;
}

// The first property called `name`, or null.
inline const VornProperty* find_property(const VornNode& node, std::string_view name) {
  for (const VornProperty& property : node.properties) {
    if (property.name() == name) return &property;
  }
  return nullptr;
}

// Every value of property `name`, which must exist and hold values of type T.
template <class T>
std::vector<T> values(const VornNode& node, std::string_view name) {
  std::vector<T> result;
  const VornProperty* property = find_property(node, name);
  if (property == nullptr) {
    ADD_FAILURE() << "no property \"" << name << "\"";
    return result;
  }
  for (std::size_t i = 0; i < property->count(); ++i) {
    const VornPropertyValue value = property->value(i);
    if (!std::holds_alternative<T>(value)) {
      ADD_FAILURE() << "property \"" << name << "\" is of type \"" << type_text(property->type()) << "\"";
      return {};
    }
    result.push_back(std::get<T>(value));
  }
  return result;
}

// The one value of property `name`.
template <class T>
T value(const VornNode& node, std::string_view name) {
  const std::vector<T> all = values<T>(node, name);
  if (all.size() != 1) {
    ADD_FAILURE() << "property \"" << name << "\" holds " << all.size() << " values, not one";
    return T{};
  }
  return all[0];
}

// The values of an integer property of any width, widened.
inline std::vector<std::uint64_t> integers(const VornNode& node, std::string_view name) {
  std::vector<std::uint64_t> result;
  const VornProperty* property = find_property(node, name);
  if (property == nullptr) {
    ADD_FAILURE() << "no property \"" << name << "\"";
    return result;
  }
  for (std::size_t i = 0; i < property->count(); ++i) {
    std::visit([&](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_integral_v<T>) {
        result.push_back(v);
      } else {
        ADD_FAILURE() << "property \"" << name << "\" is not an integer property";
      }
    }, property->value(i));
  }
  return result;
}

inline VornPropertyType type_of(const VornNode& node, std::string_view name) {
  const VornProperty* property = find_property(node, name);
  if (property == nullptr) {
    ADD_FAILURE() << "no property \"" << name << "\"";
    return VornPropertyType::String;
  }
  return property->type();
}

}  // namespace norvik::vorn::testing
