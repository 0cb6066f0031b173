#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/io/pod_vector.hpp"
#include "norvik/io/run.hpp"
#include "norvik/io/width.hpp"
#include "norvik/platform/file.hpp"
#include "scratch_folder.hpp"

#if __has_include(<sys/resource.h>)
#include <csignal>
#include <sys/resource.h>
#define HAVE_FILE_SIZE_LIMIT 1
#endif

namespace norvik::io {
namespace {

namespace fs = std::filesystem;
namespace io = norvik::io;

// Copies by length, so zero bytes inside a std::string survive. A plain literal passed here ends
// at its first zero byte.
std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every buffer size, down to one byte, must read the same fields at the same offsets.
TEST(BufferedReader, FieldsAcrossRefillsForEveryBufferSize) {
  std::string data;
  // The explicit lengths are needed because these fields contain zero bytes, at which a plain
  // literal would be cut off.
  data += std::string("\x01\x02\x03\x04", 4);                // u32 0x04030201
  data += std::string("abc\0", 4);                           // name "abc"
  data += std::string("\0", 1);                              // empty name
  data += std::string("\xff\xee", 2);                        // u16 0xEEFF
  // 3.25 has an exact binary form, so the test can compare for equality.
  const float pi = 3.25f;
  data.append(reinterpret_cast<const char*>(&pi), 4);
  data += "tail";
  const auto bytes = bytes_of(data);
  // The small sizes make fields straddle refills at different places, while 8192 holds all 19
  // bytes at once.
  for (std::size_t buffer_size : {1u, 2u, 3u, 5u, 7u, 8192u}) {
    SCOPED_TRACE(buffer_size);
    MemorySource source(bytes);
    BufferedReader in(source, buffer_size);
    EXPECT_EQ(in.read_le<std::uint32_t>().value(), 0x04030201u);
    std::string name;
    ASSERT_TRUE(in.read_name(name));
    EXPECT_EQ(name, "abc");
    ASSERT_TRUE(in.read_name(name));
    EXPECT_EQ(name, "");
    EXPECT_EQ(in.read_uint(2).value(), 0xEEFFu);
    EXPECT_EQ(in.read_le<float>().value(), 3.25f);
    // The fields so far take 4 + 4 + 1 + 2 + 4 bytes; the terminators of both names count.
    EXPECT_EQ(in.offset(), 15u);
    ASSERT_TRUE(in.skip(1));
    // Zeroed so that the three bytes read below are followed by a terminator when the array
    // becomes a string.
    char rest[8] = {};
    // Eight bytes are asked for and three are left: read_up_to reports the short count as a
    // success, and zero once nothing remains.
    EXPECT_EQ(in.read_up_to(rest, sizeof rest).value(), 3u);
    EXPECT_EQ(std::string(rest), "ail");
    EXPECT_EQ(in.read_up_to(rest, 1).value(), 0u);
  }
}

// Two of the five bytes are read first, so a 4-byte field starts at offset 2 with three bytes
// left. The error must give that start and the same counts, even when the buffer held only part of
// the field.
TEST(BufferedReader, EndOfDataNamesTheFieldStartAndWhatWasLeft) {
  const auto bytes = bytes_of("\x01\x02\x03\x04\x05");
  for (std::size_t buffer_size : {1u, 4u, 8192u}) {
    MemorySource source(bytes);
    BufferedReader in(source, buffer_size);
    ASSERT_TRUE(in.read_uint(2));
    auto value = in.read_le<std::uint32_t>();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind, IoErrorKind::EndOfData);
    EXPECT_EQ(value.error().offset, 2u);
    EXPECT_EQ(value.error().message, "end of data (needed 4 bytes, 3 left)");
  }
}

TEST(BufferedReader, NameErrors) {
  // In each case a valid "ok" with its terminator fills bytes 0 to 2 and the second name is the
  // bad one. The expected offset is therefore 3, the start of that name, even where the broken
  // byte comes later.
  struct Case {
    std::string data;
    IoErrorKind kind;
    std::uint64_t offset;
  };
  // The lengths are exact: 15 leaves out the literal's own terminator, which makes the last name
  // run into the end of the data.
  const Case cases[] = {
      {std::string("ok\0bad\xC3(\0", 10), IoErrorKind::InvalidData, 3},  // broken 2-byte sequence
      {std::string("ok\0\xED\xA0\x80\0", 8), IoErrorKind::InvalidData, 3},  // encoded surrogate
      {std::string("ok\0unterminated", 15), IoErrorKind::EndOfData, 3},
  };
  for (const Case& c : cases) {
    for (std::size_t buffer_size : {1u, 8192u}) {
      const auto bytes = bytes_of(c.data);
      MemorySource source(bytes);
      BufferedReader in(source, buffer_size);
      std::string name;
      ASSERT_TRUE(in.read_name(name));
      auto status = in.read_name(name);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().kind, c.kind);
      EXPECT_EQ(status.error().offset, c.offset);
    }
  }
}

// Consuming from the buffered bytes is the same as reading them: offsets and later reads agree.
TEST(BufferedReader, BufferedBytesCanBeConsumedInPlace) {
  const auto bytes = bytes_of("abcdefg");
  MemorySource source(bytes);
  BufferedReader in(source, 4);
  EXPECT_TRUE(in.buffered().empty());  // nothing read yet
  // The first read fills the 4-byte buffer with "abcd" and takes one byte, leaving "bcd" to be
  // consumed in place.
  EXPECT_EQ(in.read_uint(1).value(), std::uint32_t{'a'});
  const auto rest = in.buffered();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(std::memcmp(rest.data(), "bcd", 3), 0);
  in.consume(2);
  EXPECT_EQ(in.offset(), 3u);
  // Only the d is still buffered, so the value joins the end of one fill with the start of the
  // next. The first byte is the low one: 0x64 and 0x65 give 0x6564.
  EXPECT_EQ(in.read_uint(2).value(), std::uint32_t{'d'} | std::uint32_t{'e'} << 8);  // across a refill
  // The refill brought in "efg", of which "fg" remains.
  ASSERT_EQ(in.buffered().size(), 2u);
  in.consume(2);
  EXPECT_EQ(in.offset(), 7u);
  char ignored = 0;
  EXPECT_EQ(in.read_up_to(&ignored, 1).value(), 0u);
}

TEST(BufferedReader, SkipPastTheEndIsEndOfData) {
  const auto bytes = bytes_of("abcdef");
  for (std::size_t buffer_size : {1u, 2u, 8192u}) {
    MemorySource source(bytes);
    BufferedReader in(source, buffer_size);
    ASSERT_TRUE(in.read_uint(1));
    // Skipping exactly to the end succeeds; only the next byte is out of reach, and the error
    // gives the end, 6, as its offset.
    ASSERT_TRUE(in.skip(5));
    auto status = in.skip(1);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, IoErrorKind::EndOfData);
    EXPECT_EQ(status.error().offset, 6u);
  }
}

TEST(FileSource, ReadsSkipsAndReportsTheSystemsErrors) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path file = dir.path / "data.bin";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is opened for reading.
  std::ofstream(file, std::ios::binary) << "0123456789";
  auto source = FileSource::open(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->size(), 10u);
  BufferedReader in(*source, 2);
  ASSERT_TRUE(in.skip(3));  // past the buffer: reads from there on
  EXPECT_EQ(in.read_uint(1).value(), static_cast<std::uint32_t>('3'));
  // Reading the 3 left the offset at 4, so this skip lands on the last byte, at 9.
  ASSERT_TRUE(in.skip(5));
  EXPECT_EQ(in.read_uint(1).value(), static_cast<std::uint32_t>('9'));
  auto status = in.skip(4);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, IoErrorKind::EndOfData);

  auto missing = FileSource::open(dir.path / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::Os);
  // The system's own code has to survive the conversion into an IoError.
  EXPECT_NE(missing.error().os_code, 0);
  EXPECT_FALSE(FileSource::open(dir.path));  // a folder is not a readable file
}

// A sink that takes at most `limit` bytes in all, then refuses by taking nothing.
class LimitedSink final : public ByteSink {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    // The sink only appends, so each write must begin where the accepted bytes end, also after it
    // took just part of a piece.
    EXPECT_EQ(offset, bytes.size());
    // The stored bytes never exceed the limit, so the subtraction cannot wrap. Once the limit is
    // reached it gives zero, which is the refusal.
    const std::size_t take = std::min(size, limit_ - bytes.size());
    const auto* first = static_cast<const std::byte*>(data);
    bytes.insert(bytes.end(), first, first + take);
    return take;
  }
  std::vector<std::byte> bytes;

 private:
  std::size_t limit_;
};

TEST(BufferedWriter, SmallAndLargePiecesKeepTheirOrder) {
  std::vector<std::byte> expected;
  MemorySink sink;
  BufferedWriter out(sink, 16);
  std::uint8_t next = 0;
  // The sizes probe the 16-byte buffer: 3 and 13 fill it exactly, 16 arrives when one byte is
  // already waiting, 40 and 17 are larger than the buffer, and 0 must change nothing.
  for (std::size_t size : {3u, 13u, 1u, 16u, 40u, 2u, 15u, 0u, 17u}) {
    std::vector<std::byte> piece(size);
    // The 107 bytes all get different values, so a lost, repeated or swapped piece shows up in the
    // comparison.
    for (auto& b : piece) b = std::byte{next++};
    expected.insert(expected.end(), piece.begin(), piece.end());
    ASSERT_TRUE(out.write(piece.data(), piece.size()));
  }
  // Checked before the flush: the position must include bytes that are still in the buffer.
  EXPECT_EQ(out.position(), expected.size());
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(sink.bytes, expected);
}

TEST(BufferedWriter, ASinkThatTakesNothingIsAnError) {
  struct Case {
    std::size_t piece;
    const char* message;
  };
  // A piece of 10 fits the 16-byte buffer, so the refusal is met while emptying the buffer. A
  // piece of 64 does not fit, and its own write is cut off after 20 bytes. The two paths report
  // different messages.
  for (const Case& c : {Case{10, "failed to write the buffered data"}, Case{64, "failed to write whole buffer"}}) {
    LimitedSink sink(20);
    BufferedWriter out(sink, 16);
    std::vector<std::byte> piece(c.piece);
    auto status = out.write(piece.data(), piece.size());
    // Buffering can delay the error, so the small pieces are repeated until one fails. Eleven of
    // them make 110 bytes, far beyond the limit of 20.
    for (int i = 0; status && i < 10; ++i) status = out.write(piece.data(), piece.size());
    if (status) status = out.flush();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, c.message);
  }
}

// A sink that notes any byte written twice.
struct OnceSink final : ByteSink {
  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    if (offset + size > bytes.size()) {
      bytes.resize(offset + size);
      written.resize(offset + size);
    }
    for (std::size_t i = 0; i < size; ++i) {
      twice = twice || written[offset + i];
      written[offset + i] = true;
    }
    std::memcpy(bytes.data() + offset, data, size);
    return size;
  }
  std::vector<std::byte> bytes;
  std::vector<bool> written;
  bool twice = false;
};

// Regions left with skip() are filled with place(), in any order, around what is written after,
// in pieces, before and after the buffer is written out: each byte reaches the sink once, whether
// the buffer still held its room or not.
TEST(BufferedWriter, SkippedRegionsArePlacedAfterwardsEachByteOnce) {
  for (const std::size_t buffer : {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{64}}) {
    for (const bool flush_first : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "buffer " << buffer << (flush_first ? ", flushed first" : ""));
      OnceSink sink;
      BufferedWriter out(sink, buffer);
      ASSERT_TRUE(out.write("ab", 2));
      ASSERT_TRUE(out.skip(3));
      ASSERT_TRUE(out.write("cdefg", 5));
      ASSERT_TRUE(out.skip(2));
      ASSERT_TRUE(out.write("h", 1));
      EXPECT_EQ(out.position(), 13u);
      if (flush_first) {
        ASSERT_TRUE(out.flush());
      }
      ASSERT_TRUE(out.place(11, "Z", 1));
      ASSERT_TRUE(out.place(3, "XX", 2));
      ASSERT_TRUE(out.place(10, "Y", 1));
      ASSERT_TRUE(out.place(2, "W", 1));
      ASSERT_TRUE(out.flush());
      EXPECT_EQ(sink.bytes, bytes_of("abWXXcdefgYZh"));
      EXPECT_FALSE(sink.twice);
    }
  }
}

// Bytes written again from the buffer, only while it holds them all and has room for them.
TEST(BufferedWriter, RepeatsWhatItStillHolds) {
  MemorySink sink;
  BufferedWriter out(sink, 8);
  ASSERT_TRUE(out.write("abc", 3));
  EXPECT_TRUE(out.repeat(1, 2));         // "bc" again
  EXPECT_FALSE(out.repeat(0, 4));        // past what was written
  EXPECT_FALSE(out.repeat(0, 5));        // no room left for five
  EXPECT_TRUE(out.repeat(0, 3));         // "abc" again: the buffer is full
  ASSERT_TRUE(out.write("d", 1));        // writes the buffer out
  EXPECT_FALSE(out.repeat(0, 1));        // no longer held
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(sink.bytes, bytes_of("abcbcabcd"));
}

template <class T>
void append_value(std::vector<std::byte>& bytes, T value) {
  const std::size_t at = bytes.size();
  bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <class T>
std::vector<std::byte> bytes_of_values(std::initializer_list<T> values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::size_t at = 0;
  for (T value : values) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    at += sizeof value;
  }
  return bytes;
}

// Runs the transform into memory and returns the bytes. The checks are EXPECT because ASSERT
// returns without a value, which a function with a result does not allow.
std::vector<std::byte> written(ByteSource& source, const RunValues& values) {
  MemorySink sink;
  BufferedWriter out(sink);
  RunBuffers buffers;
  EXPECT_TRUE(write_run(source, values, out, buffers));
  // Without the flush, bytes still held by the writer would be missing from the sink.
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(sink.bytes.size(), values.out_bytes());
  return sink.bytes;
}

// Each transform on a small source: entries of 6 bytes (a u16 and a float), and 12-byte faces.
TEST(Runs, EachTransformTurnsEntriesIntoItsValues) {
  std::vector<std::byte> data;
  for (std::uint16_t i = 0; i < 4; ++i) {
    append_value(data, static_cast<std::uint16_t>(0x1234 + i));
    append_value(data, 1.5f * i);
  }
  const std::size_t faces = data.size();
  for (std::uint32_t index : {1u, 2u, 3u, 70000u, 5u, 6u}) append_value(data, index);
  MemorySource source(data.data(), data.size());
  const io::Run entries{0, 4, 6, 6};

  EXPECT_EQ(written(source, RunValues::copied(entries)),
            std::vector<std::byte>(data.begin(), data.begin() + 24));
  EXPECT_EQ(written(source, RunValues::copied(entries.field(2, 4))),
            bytes_of_values<float>({0.0f, 1.5f, 3.0f, 4.5f}));
  // Factors in turn, each rounded: (1.5 * 3) * 0.1, not 1.5 * 0.3.
  const float factors[] = {3.0f, 0.1f};
  EXPECT_EQ(written(source, RunValues::scaled(entries.field(2, 4), factors)),
            bytes_of_values<float>({0.0f * 3.0f * 0.1f, 1.5f * 3.0f * 0.1f, 3.0f * 3.0f * 0.1f,
                                    4.5f * 3.0f * 0.1f}));
  EXPECT_EQ(written(source, RunValues::unsigned_integers(entries.field(0, 2), 1)),
            bytes_of_values<std::uint8_t>({0x34, 0x35, 0x36, 0x37}));
  EXPECT_EQ(written(source, RunValues::unsigned_integers(entries.field(0, 2), 4, 0xFF)),
            bytes_of_values<std::uint32_t>({0x34, 0x35, 0x36, 0x37}));
  const io::Run face_run{faces, 2, 12, 12};
  EXPECT_EQ(written(source, RunValues::reversed_triples(face_run, 4)),
            bytes_of_values<std::uint32_t>({3, 2, 1, 6, 5, 70000}));
  EXPECT_EQ(written(source, RunValues::reversed_triples(face_run, 2)),
            bytes_of_values<std::uint16_t>({3, 2, 1, 6, 5, static_cast<std::uint16_t>(70000)}));
  EXPECT_EQ(written(source, RunValues::zeros(3, 12)), std::vector<std::byte>(36));
}

// Runs of many pieces, entries far apart, arrive whole and in order; a walk in rising order
// reads each piece once.
TEST(Runs, ManyPiecesInOrder) {
  constexpr std::uint32_t stride = 20;
  // The extra 7 entries push the run beyond three full pieces, so at least one more, shorter piece
  // has to be read.
  constexpr std::uint64_t count = 3 * RunBuffers::piece_bytes / stride + 7;
  std::vector<std::byte> data;
  for (std::uint32_t i = 0; i < count; ++i) {
    append_value(data, i);
    // The filler is not zero, so a gap copied by mistake would show in the result.
    data.resize(data.size() + stride - 4, std::byte{0xEE});
  }
  // A reader that asked for the full stride of the last entry would come up short here.
  MemorySource source(data.data(), data.size() - (stride - 4));  // the last entry ends the data
  const io::Run run{0, count, stride, 4};
  auto gathered = load_run(source, run);
  ASSERT_TRUE(gathered);
  ASSERT_EQ(gathered->size(), 4 * count);
  std::uint32_t last = 0;
  std::memcpy(&last, gathered->data() + 4 * (count - 1), 4);
  EXPECT_EQ(last, count - 1);
  // Both ways of gathering the same run, into a vector and through the writer, must agree.
  EXPECT_EQ(*gathered, written(source, RunValues::copied(run)));

  RunCursor cursor(source, run);
  // The indexes rise but leave gaps, so the cursor must find entries inside the piece it holds as
  // well as load pieces further on.
  for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{1}, count / 2, count - 1}) {
    auto entry = cursor.entry(i);
    ASSERT_TRUE(entry);
    std::uint32_t value = 0;
    std::memcpy(&value, *entry, 4);
    EXPECT_EQ(value, i);
  }
}

// A source that no longer holds what a run describes (cut short, or holding a larger value than
// the output's width was chosen for) is an error of that run, never a crash or a short output.
TEST(Runs, ASourceThatChangedIsAnError) {
  std::vector<std::byte> data;
  for (std::uint32_t i = 0; i < 10; ++i) append_value(data, i);
  // 30 bytes hold seven whole entries and half of the eighth, while the run describes 40 bytes.
  // The error is expected at byte 30, the first one missing.
  MemorySource cut(data.data(), 30);
  MemorySink sink;
  BufferedWriter out(sink);
  RunBuffers buffers;
  auto status = write_run(cut, RunValues::copied({0, 10, 4, 4}), out, buffers);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, IoErrorKind::EndOfData);
  EXPECT_EQ(status.error().offset, 30u);
  EXPECT_NE(status.error().message.find("changed"), std::string::npos);

  // The buffers are reused although they last held data from the other source; they compare the
  // source as well as the offset, so the cut block is not served again.
  MemorySource whole(data.data(), data.size());
  // The largest allowed value is 8, so entries 0 to 8 pass and the tenth fails at 9 * 4 = 36.
  status = write_run(whole, RunValues::unsigned_integers({0, 10, 4, 4}, 1, 0xFFFFFFFF, 8), out, buffers);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().offset, 36u);  // the value 9
}

IoStatus write_text(BufferedWriter& out, std::string_view text) { return out.write(text.data(), text.size()); }

TEST(WriteFileReplacing, WritesAndReplacesLeavingNothingElse) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path target = dir.path / "out.vorn";
  const std::string big(20000, 'x');  // larger than the buffer, so it is written in pieces
  // The first call creates the target and the second replaces it, so both starting states are
  // covered.
  ASSERT_TRUE(write_file_replacing(target, [&](BufferedWriter& out) { return write_text(out, "first"); }));
  EXPECT_EQ(read_all(target), "first");
  ASSERT_TRUE(write_file_replacing(target, [&](BufferedWriter& out) { return write_text(out, big); }));
  EXPECT_EQ(read_all(target), big);
  // The temporary file has to be gone under its own name once it has replaced the target.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});
}

// The expected size sets room aside; the file holds exactly the bytes written, more or fewer.
TEST(WriteFileReplacing, TheExpectedSizeChangesNothingThatIsWritten) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path target = dir.path / "out.vorn";
  const std::string text(300000, 'z');  // more than the buffer holds
  for (const std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{300000},
                                       std::uint64_t{4} << 20}) {
    SCOPED_TRACE(expected);
    ASSERT_TRUE(write_file_replacing(target, [&](BufferedWriter& out) { return write_text(out, text); },
                                     {.expected_size = expected}));
    EXPECT_EQ(fs::file_size(target), text.size());
    EXPECT_EQ(read_all(target), text);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});
  }
}

TEST(WriteFileReplacing, AFailureAfterManyBytesKeepsTheEarlierFile) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path target = dir.path / "out.vorn";
  std::ofstream(target, std::ios::binary) << "earlier output";
  auto status = write_file_replacing(target, [&](BufferedWriter& out) -> IoStatus {
    // The bytes go to the temporary file, so the earlier output stays whole until the final
    // replacement, which this failure prevents.
    if (auto s = write_text(out, std::string(50000, 'y')); !s) return s;
    return std::unexpected(IoError{IoErrorKind::Os, "disk full", std::nullopt, {}, 28});
  });
  ASSERT_FALSE(status);
  // The body's own error must come through unchanged, and the cleanup must still remove the
  // temporary file.
  EXPECT_EQ(status.error().message, "disk full");
  EXPECT_EQ(read_all(target), "earlier output");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});
}

// A region left by skip() and placed afterwards is in the file; a failure of the body after
// many bytes, or of the system's writes (the file-size limit, EFBIG), keeps the earlier file and
// leaves nothing else.
TEST(WriteFileReplacing, PlacedRegionsAndFailuresPartWay) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path target = dir.path / "out.vorn";
  std::string text(5'500'000, ' ');  // many buffers
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  // In pieces smaller than a buffer, as an encoder writes.
  auto write_pieces = [](BufferedWriter& out, std::string_view bytes) -> IoStatus {
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      const std::string_view piece = bytes.substr(at, 4096);
      if (auto s = out.write(piece.data(), piece.size()); !s) return s;
    }
    return {};
  };
  auto body = [&](BufferedWriter& out) -> IoStatus {
    if (auto s = out.write(text.data(), 100); !s) return s;
    if (auto s = out.skip(8); !s) return s;
    if (auto s = write_pieces(out, std::string_view(text).substr(108)); !s) return s;
    return out.place(100, "12345678", 8);
  };
  std::string expected = text;
  expected.replace(100, 8, "12345678");
  ASSERT_TRUE(write_file_replacing(target, body, {.expected_size = text.size()}));
  EXPECT_EQ(read_all(target), expected);

  std::ofstream(target, std::ios::binary) << "earlier output";
  auto status = write_file_replacing(target, [&](BufferedWriter& out) -> IoStatus {
    if (auto s = write_pieces(out, text); !s) return s;
    return std::unexpected(IoError{IoErrorKind::Os, "disk full", std::nullopt, {}, 28});
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "disk full");
  EXPECT_EQ(read_all(target), "earlier output");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});

#ifdef HAVE_FILE_SIZE_LIMIT
  // The file-size limit makes the system's writes fail with EFBIG.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 3'000'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  status = write_file_replacing(target, body);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, IoErrorKind::Os);
  EXPECT_EQ(read_all(target), "earlier output");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});
#endif
}

// With keep_unchanged, an earlier regular file holding exactly the new bytes stays the very file
// it was (its identity and modification time); any other earlier file, a longer or a shorter
// one, one that differs in a byte that is placed, or a symbolic link to a file of those bytes, is
// replaced as without the option.
TEST(WriteFileReplacing, AnEarlierFileOfTheSameBytesIsKeptWhenAsked) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path target = dir.path / "out.vorn";
  const std::string text(400'000, 'q');  // more than a buffer
  auto body = [&](BufferedWriter& out) -> IoStatus {
    if (auto s = out.write(text.data(), 10); !s) return s;
    if (auto s = out.skip(5); !s) return s;
    if (auto s = out.write(text.data() + 15, text.size() - 15); !s) return s;
    return out.place(10, "qqqqq", 5);
  };
  struct Case {
    const char* what;
    std::string earlier;
    bool link;
    bool kept;
  };
  std::string placed_differs = text;
  placed_differs[12] = 'x';
  const Case cases[] = {
      {"the same bytes", text, false, true},
      {"one byte more", text + "q", false, false},
      {"one byte fewer", text.substr(1), false, false},
      {"another byte where a room was placed", placed_differs, false, false},
      {"a symbolic link to the same bytes", text, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    const fs::path earlier = c.link ? dir.path / "elsewhere" : target;
    std::ofstream(earlier, std::ios::binary) << c.earlier;
    if (c.link) {
      std::error_code refused;
      fs::create_symlink("elsewhere", target, refused);
      if (refused) continue;  // a system that makes none (Wine)
    }
    const auto before = platform::stamp_of(target, platform::Links::DoNotFollow).value();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's coarsest step
    auto written = write_file_replacing(target, body, {.keep_unchanged = true});
    ASSERT_TRUE(written) << describe(written.error());
    EXPECT_EQ(written->size, text.size());
    EXPECT_EQ(written->unchanged, c.kept);
    EXPECT_EQ(read_all(target), text);
    const auto after = platform::stamp_of(target, platform::Links::DoNotFollow).value();
    EXPECT_EQ(before == after, c.kept);
    EXPECT_EQ(fs::is_symlink(target), false);
    EXPECT_EQ(dir.names().size(), c.link ? 2u : 1u) << "nothing else left";
  }
  // Without the option the same bytes are written again.
  auto written = write_file_replacing(target, body);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->unchanged);
}

// An exception out of the body (memory running out in the middle of a write) removes the new
// file as a failure does, and frees what it took: many such writes, in test builds with named
// temporary files too (whose room in the table an interrupt reads is limited), and a later write
// still succeeds with nothing else left.
TEST(WriteFileReplacing, AnExceptionFromTheBodyLeavesNothingAndTakesNothing) {
  for (const bool named : {false, true}) {
#if AMBREL_TEST_HOOKS && !defined(_WIN32)
    if (named) ::setenv("AMBREL_TEST_NAMED_TEMPORARIES", "1", 1);
#else
    if (named) continue;
#endif
    SCOPED_TRACE(named ? "named" : "the system's way");
    ambrel::testing::ScratchFolder dir("io");
    const fs::path target = dir.path / "out.vorn";
    std::ofstream(target, std::ios::binary) << "earlier output";
    for (int round = 0; round < 200; ++round) {
      EXPECT_THROW((void)write_file_replacing(target, [&](BufferedWriter& out) -> IoStatus {
        if (auto s = write_text(out, std::string(300000, 'y')); !s) return s;
        throw std::bad_alloc();
      }, {.expected_size = 600000}), std::bad_alloc);
    }
    EXPECT_EQ(read_all(target), "earlier output");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});
    ASSERT_TRUE(write_file_replacing(target, [&](BufferedWriter& out) { return write_text(out, "new"); }));
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.vorn"});
#if AMBREL_TEST_HOOKS && !defined(_WIN32)
    ::unsetenv("AMBREL_TEST_NAMED_TEMPORARIES");
#endif
  }
}

// Outputs written into a group take their targets' places only when it is committed, in the order
// they were added (the later of two for one target stays); one whose target can no longer be
// replaced fails alone and leaves its target as it was; a group dropped uncommitted leaves nothing.
TEST(WriteFileReplacing, OutputsOfAGroupTakeTheirPlacesTogether) {
  ambrel::testing::ScratchFolder dir("io");
  std::ofstream(dir.path / "b.vorn", std::ios::binary) << "earlier b";
  std::ofstream(dir.path / "locked.vorn", std::ios::binary) << "earlier locked";
  auto text = [](std::string words) {
    return [words](BufferedWriter& out) { return write_text(out, words); };
  };
  OutputGroup group;
  const std::pair<const char*, const char*> outputs[] = {
      {"a.vorn", "new a"}, {"b.vorn", "new b"}, {"locked.vorn", "new locked"}, {"a.vorn", "newer a"}};
  for (const auto& [name, words] : outputs) {
    auto written = write_file_replacing(dir.path / name, text(words), {.group = &group});
    ASSERT_TRUE(written) << describe(written.error());
    EXPECT_TRUE(written->pending);
  }
  EXPECT_EQ(group.size(), 4u);
  EXPECT_FALSE(fs::exists(dir.path / "a.vorn"));
  EXPECT_EQ(read_all(dir.path / "b.vorn"), "earlier b");
  // What a commit cannot replace any more: a folder where the file was.
  fs::remove(dir.path / "locked.vorn");
  fs::create_directory(dir.path / "locked.vorn");
  std::vector<IoStatus> statuses;
  group.commit([&](std::size_t index, IoStatus status) {
    EXPECT_EQ(index, statuses.size());
    statuses.push_back(std::move(status));
  });
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_TRUE(statuses[0] && statuses[1] && statuses[3]);
  EXPECT_FALSE(statuses[2]);
  EXPECT_TRUE(group.empty());
  EXPECT_EQ(read_all(dir.path / "a.vorn"), "newer a");
  EXPECT_EQ(read_all(dir.path / "b.vorn"), "new b");
  EXPECT_TRUE(fs::is_directory(dir.path / "locked.vorn"));
  auto names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.vorn", "b.vorn", "locked.vorn"}));

  {
    OutputGroup dropped;
    ASSERT_TRUE(write_file_replacing(dir.path / "c.vorn", text("never"), {.group = &dropped}));
  }
  names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.vorn", "b.vorn", "locked.vorn"}));
}

// A commit in its three steps, the outputs put in place by several threads at once (as the
// workers of a batch do): every target, new or replaced, holds its new bytes, and nothing else is
// left in the folder.
TEST(WriteFileReplacing, OutputsOfAGroupPlacedOnSeveralThreads) {
  ambrel::testing::ScratchFolder dir("io");
  constexpr std::size_t outputs = 40;
  const auto name = [](std::size_t i) { return std::to_string(i) + ".vorn"; };
  for (std::size_t i = 0; i < outputs; i += 2) std::ofstream(dir.path / name(i), std::ios::binary) << "earlier";
  OutputGroup group;
  for (std::size_t i = 0; i < outputs; ++i) {
    const std::string words = "new " + std::to_string(i);
    auto body = [&](BufferedWriter& out) { return write_text(out, words); };
    ASSERT_TRUE(write_file_replacing(dir.path / name(i), body, {.group = &group}));
  }
  const std::size_t places = group.begin_commit();
  ASSERT_TRUE(places == outputs || places == 0) << places;  // 0: each committed on its own
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < places; i += 4) group.place(i);
      });
    }
  }
  std::vector<bool> committed;
  group.finish_commit([&](std::size_t, IoStatus status) { committed.push_back(status.has_value()); });
  EXPECT_EQ(committed, std::vector<bool>(outputs, true));
  EXPECT_TRUE(group.empty());
  for (std::size_t i = 0; i < outputs; ++i) EXPECT_EQ(read_all(dir.path / name(i)), "new " + std::to_string(i));
  EXPECT_EQ(dir.names().size(), outputs) << "nothing else left";
}

TEST(WriteFileReplacing, ReadOnlyTargetAndMissingFolderFail) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path target = dir.path / "locked.vorn";
  std::ofstream(target, std::ios::binary) << "keep";
  // On POSIX systems a rename needs write access to the folder, not to the file it replaces. The
  // refusal therefore depends on write_file_replacing checking the target itself.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto body = [](BufferedWriter& out) { return write_text(out, "new"); };
  auto status = write_file_replacing(target, body);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, IoErrorKind::Os);
  EXPECT_EQ(read_all(target), "keep");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"locked.vorn"});

  const fs::path nowhere = dir.path / "missing" / "out.vorn";
  ASSERT_FALSE(write_file_replacing(nowhere, body));
  // A missing folder is an error and must not be created along the way.
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

// The file an output is made from: never its own output (another name of it, a hard link),
// and a change to it while the output is written (the same size, in place) keeps the earlier
// output. A source in memory never changes.
TEST(WriteFileReplacing, NeverOverItsOwnSourceNorFromAChangedOne) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path model = dir.path / "model.src";
  const fs::path linked = dir.path / "model.vorn";
  const fs::path target = dir.path / "out.vorn";
  std::ofstream(model, std::ios::binary) << "model bytes";
  std::ofstream(target, std::ios::binary) << "earlier output";
  fs::create_hard_link(model, linked);
  auto source = FileSource::open(model);
  ASSERT_TRUE(source) << describe(source.error());
  auto copy = [&](BufferedWriter& out) { return write_text(out, "converted"); };
  auto status = write_file_replacing(linked, copy, {.source = &*source});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "the output would replace its own source");
  EXPECT_EQ(read_all(model), "model bytes");

  auto replaced = write_file_replacing(target, copy, {.source = &*source});
  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_EQ(read_all(target), "converted");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock's coarsest step
  status = write_file_replacing(target, [&](BufferedWriter& out) {
    std::fstream rewrite(model, std::ios::in | std::ios::out | std::ios::binary);
    rewrite.write("MODEL", 5);
    return write_text(out, "mixed");
  }, {.source = &*source});
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("the file changed while it was converted"), std::string::npos)
      << describe(status.error());
  EXPECT_EQ(read_all(target), "converted");
  EXPECT_EQ(read_all(model), "MODEL bytes");
  auto names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"model.src", "model.vorn", "out.vorn"}));

  MemorySource memory("bytes", 5);
  EXPECT_TRUE(write_file_replacing(target, copy, {.source = &memory}));
}

// The width rule at each of its steps, and the dispatcher giving each width its own constant.
TEST(Width, OneTwoOrFourBytesByTheLargestValue) {
  struct Case {
    std::uint64_t largest;
    std::uint32_t width;
  };
  for (const Case& c : {Case{0, 1}, Case{255, 1}, Case{256, 2}, Case{65535, 2}, Case{65536, 4},
                        Case{0xFFFFFFFF, 4}, Case{std::uint64_t{1} << 40, 4}}) {
    EXPECT_EQ(width_for(c.largest), c.width) << c.largest;
    EXPECT_EQ(with_width(c.width, [](auto width) { return decltype(width)::value; }), c.width);
  }
}

TEST(WidthDeathTest, AnyOtherWidthIsAnInternalError) {
  EXPECT_EXIT((void)with_width(3, [](auto width) { return decltype(width)::value; }),
              ::testing::ExitedWithCode(101), "");
}

// A small file is read whole when it is opened, in one read: its bytes are those it held then,
// from read_at and in place, whatever is written to it afterwards; the change is still found.
TEST(FileSource, ASmallFileIsReadOnceWhenOpened) {
  ambrel::testing::ScratchFolder dir("io");
  const fs::path path = dir.path / "small.src";
  std::ofstream(path, std::ios::binary) << "twelve bytes";
  auto source = FileSource::open(path);
  ASSERT_TRUE(source) << describe(source.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's coarsest step
  {
    std::fstream rewrite(path, std::ios::in | std::ios::out | std::ios::binary);
    rewrite.write("TWELVE", 6);
  }
  ASSERT_EQ(source->held().size(), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(source->held().data()), 12), "twelve bytes");
  char read[20] = {};
  EXPECT_EQ(source->read_at(6, read, sizeof read).value(), 6u);
  EXPECT_EQ(std::string(read), " bytes");
  BufferedReader in(*source);
  std::string first(6, '\0');
  ASSERT_TRUE(in.read(first.data(), first.size()));
  EXPECT_EQ(first, "twelve");
  EXPECT_FALSE(source->check_unchanged());

  // Past the limit a file is read where it lies, as it is then.
  const fs::path large = dir.path / "large.src";
  std::ofstream(large, std::ios::binary) << std::string(FileSource::held_limit + 1, 'x');
  auto big = FileSource::open(large);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->held().data(), nullptr);
}

TEST(PodVector, GrowsKeepingValues) {
  PodVector<std::uint32_t> values;
  const std::size_t count = std::size_t{3} << 20;  // 12 MiB, grown in many steps
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(i * 7u);
  // The copy is made after all the growth, so it shows whether values survived each move to a
  // larger room.
  PodVector<std::uint32_t> copy = values;
  ASSERT_EQ(copy.size(), count);
  // Samples the values first, so a fault is reported at its index; the comparison below then
  // covers all of them.
  for (std::size_t i = 0; i < count; i += 4099) ASSERT_EQ(copy[i], static_cast<std::uint32_t>(i * 7u));
  EXPECT_EQ(copy, values);
  copy.resize(count + 10);
  // Elements added by resize() start at zero.
  EXPECT_EQ(copy[count + 9], 0u);
}

// Zeroed elements read as zero however the room was used before: fresh, after clear(), after
// shrinking, after growing; small and large.
TEST(PodVector, ZeroedElementsAreZeroWhateverTheRoomHeldBefore) {
  // The two counts, 100 bytes and 8 MiB, cover small and large allocations.
  for (const std::size_t count : {std::size_t{100}, std::size_t{8} << 20}) {
    PodVector<std::uint8_t> bytes;
    auto zeros_from = [&](std::size_t first) {
      return static_cast<std::size_t>(std::count(bytes.begin() + first, bytes.end(), 0));
    };
    bytes.append_zeroed(count);
    EXPECT_EQ(zeros_from(0), count);
    // Leaves a visible pattern in the room, so that stale bytes brought back by the next append
    // would be counted as missing zeros.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xAB});
    bytes.clear();
    bytes.append_zeroed(count);
    EXPECT_EQ(zeros_from(0), count) << count;
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xCD});
    bytes.resize(1);
    bytes.resize(count);
    // The first byte survived the shrinking and still holds 0xCD, so counting starts at 1.
    EXPECT_EQ(zeros_from(1), count - 1) << count;
    bytes.reserve(3 * count);
    bytes.append_zeroed(2 * count);
    // The reserve and the append must keep the earlier zeros and add new ones: for 100 this makes
    // 300 elements, of which 299 are zero.
    EXPECT_EQ(zeros_from(1), 3 * count - 1) << count;
  }
}

}  // namespace
}  // namespace norvik::io
