#pragma once
// Pieces shared by the Pravex and Stroval readers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/load.hpp"
#include "norvik/io/pod_vector.hpp"
#include "norvik/io/width.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/text/shared_text.hpp"

namespace ambrel::readers {

using norvik::io::load_le;
using norvik::io::width_for;
using norvik::io::with_width;
using norvik::io::short_run;

// What a declared count may reserve at most, in entries: a longer list grows as its entries are
// actually read, so a count that the data does not back (a huge count over a sparse file of
// gigabytes of zeros) never claims memory up front.
inline constexpr std::size_t max_reserved_entries = std::size_t{1} << 16;

// How many of `count` entries of at least `minimum_bytes` each to reserve: no more than the rest
// of the data could hold, and no more than max_reserved_entries.
inline std::size_t reservable(const norvik::io::BufferedReader& in, std::uint64_t count,
                              std::size_t minimum_bytes) noexcept {
  return static_cast<std::size_t>(
      std::min({count, in.remaining_bound() / minimum_bytes, std::uint64_t{max_reserved_entries}}));
}

// count × size, or the largest number when that does not fit: for adding up what counts claim.
constexpr std::uint64_t bytes_of(std::uint64_t count, std::uint64_t size) noexcept {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return size != 0 && count > most / size ? most : count * size;
}
constexpr std::uint64_t sum_of(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Up to this many bytes, data that cannot hold what its counts declare is still read up to its
// end, so that the error names the item where it ends (a file cut short); reading that much costs
// next to nothing.
inline constexpr std::uint64_t read_to_the_end_below = std::uint64_t{1} << 20;

// Fails with end of data when the rest of the data is shorter than `least`, the fewest bytes that
// what the header declares can take (each declared entry at its smallest), and is too long to be
// read to its end cheaply: a hostile count over gigabytes of zeros (a sparse file) would
// otherwise be gone through, and held, entry by entry before it failed anyway.
inline norvik::io::IoStatus expect_at_least(const norvik::io::BufferedReader& in,
                                            std::uint64_t least, std::string_view what) {
  const std::uint64_t left = in.remaining_bound();
  if (least <= left || left < read_to_the_end_below) return {};
  norvik::io::IoError error{norvik::io::IoErrorKind::EndOfData,
                            "end of data (the declared counts need at least " +
                                std::to_string(least) + " bytes, " + std::to_string(left) +
                                " left)",
                            in.offset(), std::string(what), 0};
  return std::unexpected(std::move(error));
}

// The error path: names the item that was being read ("bone name 3") around the error.
[[gnu::cold, gnu::noinline]] inline std::unexpected<norvik::io::IoError> failed(
    norvik::io::IoError& error, std::string_view what, std::uint64_t index) {
  std::string context(what);
  context += ' ';
  context += std::to_string(index);
  return std::unexpected(std::move(error.within(context)));
}
[[gnu::cold, gnu::noinline]] inline std::unexpected<norvik::io::IoError> failed(
    norvik::io::IoError& error, std::string_view what) {
  return std::unexpected(std::move(error.within(what)));
}

// An index that does not point into its list: invalid data naming the index and the count.
[[gnu::cold, gnu::noinline]] inline norvik::io::IoError index_out_of_range(
    std::string_view what, std::uint64_t index, std::string_view list, std::uint64_t count,
    std::uint64_t offset) {
  return norvik::io::invalid_data(std::string(what) + ' ' + std::to_string(index) +
                                      " is not below the " + std::string(list) + ' ' +
                                      std::to_string(count),
                                  offset);
}

// Names kept while a file is read (bone names, blend-shape names): their bytes in one block and
// the end of each in a second. An empty name costs 8 bytes instead of a std::string of 32 and
// its share of the list's growth, so a file made of empty names costs a small multiple of its
// size.
class NameList {
 public:
  void reserve(std::size_t count) { ends_.reserve(count); }

  // Reads the next name (see BufferedReader::read_name) and appends it; `scratch` is reused.
  norvik::io::IoStatus read(norvik::io::BufferedReader& in, std::string& scratch) {
    if (auto status = in.read_name(scratch); !status) return status;
    bytes_.append(scratch.data(), scratch.size());
    ends_.push_back(bytes_.size());
    return {};
  }

  std::size_t size() const noexcept { return ends_.size(); }
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }

 private:
  norvik::io::PodVector<char> bytes_;
  norvik::io::PodVector<std::size_t> ends_;
};

// The names of a NameList that the file's values carry, each made into one shared text when it
// is first needed: however many curves, overrides or blend shapes name it, a name is held once
// more (and only the names that are used).
class SharedNames {
 public:
  explicit SharedNames(const NameList& names) noexcept : names_(names) {}

  const norvik::text::SharedText& operator[](std::size_t i) {
    auto [entry, added] = made_.try_emplace(i);
    if (added) entry->second = norvik::text::SharedText(names_[i]);
    return entry->second;
  }

 private:
  const NameList& names_;
  std::unordered_map<std::size_t, norvik::text::SharedText> made_;
};

// Reads a record of fixed size (a header) in one piece; an error names it as `what`.
template <std::size_t Size>
norvik::io::IoResult<std::array<std::byte, Size>> read_record(norvik::io::BufferedReader& in,
                                                              std::string_view what) {
  std::array<std::byte, Size> bytes;
  if (auto status = in.read(bytes.data(), Size); !status) return failed(status.error(), what);
  return bytes;
}

// Reads `count` names (bone names, blend-shape names); an error names the entry as `what` and
// its index ("bone name 3").
inline norvik::io::IoResult<NameList> read_names(norvik::io::BufferedReader& in, std::uint64_t count,
                                                 std::string_view what) {
  NameList names;
  names.reserve(reservable(in, count, 1));  // a name takes at least its 0 byte
  std::string scratch;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto status = names.read(in, scratch); !status) return failed(status.error(), what, i);
  }
  return names;
}

inline constexpr std::array<char, 8> blend_shape_marker{'D', 'r', 'a', 'v', 'o', 'l', 'n', '\n'};

// The opening of the optional blend-shape block that may follow a file's sections: the 8-byte
// marker, the name count (u64) and the names. Nothing when the data ends before 8 bytes or they
// are not the marker; a failure of the system is still an error (the file may go on, and
// dropping its blend shapes silently would be wrong). Each name stands for at least
// `bytes_per_name` bytes of the block, its 0 byte among them, and the rest of the block for
// `bytes_besides`: a name count that the data cannot back fails before the names are read.
inline norvik::io::IoResult<std::optional<NameList>> read_blend_shape_names(
    norvik::io::BufferedReader& in, std::uint64_t bytes_per_name, std::uint64_t bytes_besides) {
  std::array<char, 8> marker{};
  auto read = in.read_up_to(marker.data(), marker.size());
  if (!read) return failed(read.error(), "blend-shape marker");
  if (*read != marker.size() || marker != blend_shape_marker) return std::nullopt;
  auto count = in.read_le<std::uint64_t>();
  if (!count) return failed(count.error(), "blend-shape block, name count");
  const std::uint64_t least = sum_of(bytes_of(*count, bytes_per_name), bytes_besides);
  if (auto status = expect_at_least(in, least, "blend-shape block, names"); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return read_names(in, *count, "blend-shape block, name");
}

// The largest entry read_entries takes with a size known only at run time: 255 texture
// coordinate pairs.
inline constexpr std::size_t max_runtime_entry = 255 * 8;

// Reads `count` entries of `Size` bytes each (`size` bytes when `Size` is 0) and hands each to
// `decode(const std::byte*)`, in file order. Entries are decoded straight from the read buffer;
// only one that straddles a refill is copied first. On failure returns `fail(error, i)` for the
// entry i that could not be read.
template <std::size_t Size, class Decode, class Fail>
norvik::io::IoStatus read_entries(norvik::io::BufferedReader& in, std::size_t count,
                                  std::size_t size, Decode&& decode, Fail&& fail) {
  const std::size_t entry = Size != 0 ? Size : size;
  if constexpr (Size == 0) {
    NORVIK_CHECK(entry != 0 && entry <= max_runtime_entry, "entry size out of range");
  }
  std::size_t done = 0;
  while (done < count) {
    const auto bytes = in.buffered();
    const std::size_t whole = std::min(count - done, bytes.size() / entry);
    if (whole != 0) [[likely]] {
      const std::byte* next = bytes.data();
      for (std::size_t k = 0; k < whole; ++k, next += entry) decode(next);
      in.consume(whole * entry);
      done += whole;
      continue;
    }
    std::array<std::byte, Size != 0 ? Size : max_runtime_entry> scratch;
    if (auto status = in.read(scratch.data(), entry); !status) [[unlikely]] {
      return fail(status.error(), done);
    }
    decode(scratch.data());
    ++done;
  }
  return {};
}

}  // namespace ambrel::readers
