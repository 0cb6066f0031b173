#include "norvik/io/file_output.hpp"

#include "norvik/io/byte_source.hpp"
#include "norvik/platform/file.hpp"

namespace norvik::io {
namespace {

class FileSink final : public ByteSink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    auto taken = file_.write_at(offset, data, size);
    if (!taken) return std::unexpected(os_error(taken.error(), "writing the output file"));
    return *taken;
  }

 private:
  platform::File& file_;
};

}  // namespace

IoStatus write_file_replacing(const std::filesystem::path& target,
                              const std::function<IoStatus(BufferedWriter&)>& body) {
  if (auto writable = platform::check_replaceable(target); !writable) {
    return std::unexpected(os_error(writable.error(), "replacing the output file"));
  }
  std::filesystem::path temp;
  auto file = platform::File::create_temp_beside(target, temp);
  if (!file) return std::unexpected(os_error(file.error(), "creating the output file"));

  auto fail = [&](IoError error) -> IoStatus {
    (void)file->close();
    platform::remove_file(temp);
    return std::unexpected(std::move(error));
  };

  FileSink sink(*file);
  BufferedWriter writer(sink);
  if (auto status = body(writer); !status) return fail(std::move(status.error()));
  if (auto status = writer.flush(); !status) return fail(std::move(status.error()));
  if (auto closed = file->close(); !closed) {
    return fail(os_error(closed.error(), "closing the output file"));
  }
  // The target may have become read-only while the file was being written.
  if (auto writable = platform::check_replaceable(target); !writable) {
    return fail(os_error(writable.error(), "replacing the output file"));
  }
  if (auto replaced = platform::replace_file(temp, target); !replaced) {
    return fail(os_error(replaced.error(), "replacing the output file"));
  }
  return {};
}

}  // namespace norvik::io
