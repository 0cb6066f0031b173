#include "ambrel/formats.hpp"

#include <array>
#include <utility>

#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/platform/fatal.hpp"

#if AMBREL_TEST_HOOKS
#include <atomic>
#include <chrono>
#include <thread>

#include "norvik/io/file_output.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/process.hpp"
#endif

namespace ambrel {
namespace {

namespace io = norvik::io;

#if AMBREL_TEST_HOOKS
// Test builds only: AMBREL_TEST_READ_PAUSE=<path> makes the first conversion of the run, once
// its source is read and checked and before its output is written, create the file <path> and
// wait until it is gone (at most a minute), so that a test can change the source at exactly that
// moment.
void pause_after_reading_when_asked() {
  namespace platform = norvik::platform;
  static std::atomic<bool> paused = false;  // workers convert at once: one of them pauses
  auto marker = platform::environment_variable("AMBREL_TEST_READ_PAUSE");
  if (!marker || paused.exchange(true)) return;
  const std::filesystem::path path(std::u8string(marker->text.begin(), marker->text.end()));
  if (!io::write_file_replacing(path, [](io::BufferedWriter&) { return io::IoStatus{}; })) return;
  for (int waited = 0; waited < 6000; ++waited) {
    auto there = platform::stamp_of(path, platform::Links::DoNotFollow);
    if (!there || !*there) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#endif

// How a format whose reader gives a T is read and converted, with its reader and its writer.
template <class T, io::IoResult<T> (*read_value)(io::ByteSource&, std::size_t),
          io::IoResult<io::Written> (*write)(const std::filesystem::path&, const T&, io::ByteSource&,
                                             const io::WriteOptions&)>
struct Steps {
  static io::IoResult<Asset> read(io::ByteSource& source) {
    auto value = read_value(source, io::BufferedReader::default_buffer_size);
    if (!value) return std::unexpected(std::move(value.error()));
    return Asset(std::move(*value));
  }

  // The source stays open from the reading to the writing: the large arrays go from it to the
  // output then.
  static io::IoResult<io::Written> convert(const std::filesystem::path& output, io::ByteSource& source,
                                           float scale, const io::WriteOptions& options) {
    auto value = read_value(source, io::BufferedReader::default_buffer_size);
    if (!value) return std::unexpected(std::move(value.error()));
    value->scale(scale);
#if AMBREL_TEST_HOOKS
    pause_after_reading_when_asked();
#endif
    return write(output, *value, source, options);
  }
};

using PravexSteps = Steps<norvik::animation::Animation, pravex::read,
                          norvik::animation::animation_file_type_vorn::to_vorn>;
using StrovalSteps = Steps<norvik::model::Model, stroval::read, norvik::model::model_file_type_vorn::to_vorn>;

// The fields are positional, and four neighbours are all string views, so the compiler would not
// notice two of them swapped.
constexpr std::array formats{
    SourceFormat{SourceKind::Pravex, "pravex", "Pravex", "Pravex animation", "pravex",
                 PravexSteps::read, PravexSteps::convert},
    SourceFormat{SourceKind::Stroval, "stroval", "Stroval", "Stroval model", "stroval",
                 StrovalSteps::read, StrovalSteps::convert},
};

// Swapping the two rows would put kind 1 at index 0 and stop the build. A kind that has no row
// passes here and is left to the range check in source_format.
constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (std::to_underlying(formats[i].kind) != i) return false;
  }
  return true;
}
static_assert(in_kind_order(), "source_format(kind) indexes the table by kind");

}  // namespace

std::span<const SourceFormat> source_formats() noexcept { return formats; }

// The reference points into the constant table, so it stays valid for the whole run.
const SourceFormat& source_format(SourceKind kind) noexcept {
  const std::size_t index = std::to_underlying(kind);
  NORVIK_CHECK(index < formats.size(), "a source kind outside the table");
  return formats[index];
}

}  // namespace ambrel
