#include <gtest/gtest.h>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/crash.hpp"

namespace ambrel::crash {
namespace {

using norvik::platform::BacktraceFrame;
using norvik::platform::FatalError;

TEST(ReportText, LocationMessageBacktraceAndVersion) {
  // The same location goes into the error and into the expected text, so moving these lines breaks
  // nothing.
  const auto where = std::source_location::current();
  const std::string at = std::string("panicked at ") + where.file_name() + ":" +
                         std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                         ":";
  const std::vector<BacktraceFrame> frames = {
      {0x1000, "ambrel::run_driver(int, char**)", "src/run_driver.cpp", 71, "/bin/ambrel", 0x10},
      {0x2000, "inlined", "src/a.cpp", 0, "/bin/ambrel", 0x20},
      {0x3000, "", "", 0, "/lib/libc.so.6", 0x2724a},
      {0x4000, "say \"x\"", "", 0, "", 0},
  };
  EXPECT_EQ(report_text(FatalError{"boom", where}, frames),
            at + "\nboom Backtrace ["
                 "{ fn: \"ambrel::run_driver(int, char**)\", file: \"src/run_driver.cpp\", "
                 "line: 71 }, "
                 "{ fn: \"inlined\", file: \"src/a.cpp\" }, "
                 "{ fn: \"<unknown>\", at: \"/lib/libc.so.6+0x2724a\" }, "
                 "{ fn: \"say \\\"x\\\"\" }] (0.1.0)");
  // An empty message takes its line break with it, and an empty list of frames still prints its
  // brackets, unlike the missing list below.
  EXPECT_EQ(report_text(FatalError{"", where}, std::vector<BacktraceFrame>{}),
            at + " Backtrace [] (0.1.0)");
  EXPECT_EQ(report_text(FatalError{"two\nlines", where}, std::nullopt),
            at + "\ntwo\nlines <unsupported> (0.1.0)");
}

// What report_text writes, parse_report reads back in its parts: frames whose quoted strings
// hold ", ", braces and escaped quotes stay whole; a message may span lines.
TEST(ParseReport, ReadsBackWhatReportTextWrites) {
  const auto where = std::source_location::current();
  // The second name holds the very text that separates two frames and ends in a backslash. That
  // backslash is written doubled just before the closing quote, so a scan must not take the quote
  // for an escaped one.
  const std::vector<BacktraceFrame> frames = {
      {0x1000, "f(a, b)", "src/x.cpp", 7, "", 0},
      {0x2000, "say \"}, {\" \\", "", 0, "/bin/ambrel", 0x10},
      {0x3000, "", "", 0, "", 0},
  };
  // The message ending in "(x)" looks like a version, so the version has to be found from the end
  // of the text.
  const struct {
    std::string message;
    std::optional<std::vector<BacktraceFrame>> frames;
    std::optional<std::vector<std::string>> expected_frames;
  } cases[] = {
      {"boom", frames,
       std::vector<std::string>{"{ fn: \"f(a, b)\", file: \"src/x.cpp\", line: 7 }",
                                "{ fn: \"say \\\"}, {\\\" \\\\\", at: \"/bin/ambrel+0x10\" }",
                                "{ fn: \"<unknown>\" }"}},
      {"two\nlines (x)", std::vector<BacktraceFrame>{}, std::vector<std::string>{}},
      {"", std::nullopt, std::nullopt},
  };
  const std::string place = std::string("panicked at ") + where.file_name() + ":" +
                            std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                            ":";
  for (const auto& c : cases) {
    const std::string text = report_text(FatalError{c.message, where}, c.frames);
    const auto parts = parse_report(text);
    ASSERT_TRUE(parts) << text;
    EXPECT_EQ(parts->place, place);
    EXPECT_EQ(parts->message, c.message);
    EXPECT_EQ(parts->version, "(0.1.0)");
    // Both sides must agree here before the frames are dereferenced below.
    ASSERT_EQ(parts->frames.has_value(), c.expected_frames.has_value()) << text;
    if (c.expected_frames) {
      EXPECT_EQ(std::vector<std::string>(parts->frames->begin(), parts->frames->end()),
                *c.expected_frames)
          << text;
    }
  }
  for (const std::string_view other :
       {"panicked at x", "panicked at x Backtrace [ (0.1.0)", "panicked at x (0.1.0)"}) {
    EXPECT_FALSE(parse_report(other)) << other;
  }
}

// In storage too small for everything, the writer leaves out the end of the message and the
// last frames, and what it writes is still a whole report: the place, a prefix of the message
// ending at a character's start, the first frames whole, the end. With room to spare it writes
// what report_text writes; frames it is told to forget are left out.
TEST(ReportWriter, LeavesOutWhatDoesNotFitAndStaysWhole) {
  const auto where = std::source_location::current();
  std::string message;
  for (int i = 0; i < 400; ++i) message += "\xC3\xA9t\xC3\xA9 ";  // two-byte characters
  std::vector<BacktraceFrame> frames;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 300; ++i) {
    names.push_back("ns::function_" + std::to_string(i) + "(int)");
  }
  for (std::size_t i = 0; i < 300; ++i) {
    frames.push_back({0x1000 + i, names[i], i % 2 ? "src/f.cpp" : "", 7, "/bin/ambrel", 0x10});
  }
  const std::string whole = report_text(FatalError{message, where}, frames);
  for (const std::size_t size : {ReportWriter::least_storage, std::size_t{1000}, std::size_t{4096},
                                 std::size_t{16384}, whole.size() + 1000}) {
    SCOPED_TRACE(size);
    std::string storage(size, '\0');
    ReportWriter writer(storage);
    writer.begin(FatalError{message, where});
    for (const auto& frame : frames) writer.frame(frame);
    const std::string text(writer.end(true));
    EXPECT_LE(text.size(), size);
    const auto parts = parse_report(text);
    ASSERT_TRUE(parts) << text;
    EXPECT_TRUE(message.starts_with(parts->message));
    EXPECT_FALSE(parts->message.empty());
    EXPECT_NE(static_cast<unsigned char>(message[parts->message.size()]) & 0xC0, 0x80);
    const auto all = parse_report(whole);
    ASSERT_TRUE(parts->frames && all->frames);
    EXPECT_LE(parts->frames->size(), all->frames->size());
    for (std::size_t i = 0; i < parts->frames->size(); ++i) {
      EXPECT_EQ((*parts->frames)[i], (*all->frames)[i]) << i;
    }
    if (size > whole.size()) {
      EXPECT_EQ(text, whole);
    } else {
      EXPECT_LT(text.size(), whole.size());
    }
  }
  // Forgotten frames are left out; without a backtrace the report says so.
  std::string storage(4096, '\0');
  ReportWriter writer(storage);
  writer.begin(FatalError{"boom", where});
  writer.frame(frames[0]);
  writer.forget_frames();
  writer.frame(frames[1]);
  EXPECT_EQ(writer.end(true),
            report_text(FatalError{"boom", where}, std::vector<BacktraceFrame>{frames[1]}));
  writer.begin(FatalError{"boom", where});
  EXPECT_EQ(writer.end(false), report_text(FatalError{"boom", where}, std::nullopt));
}

TEST(Scramble, XorWithTheKeyRepeatingEveryNineBytes) {
  const Key key = {0x5a, 0x3c, 0x96, 0xe1, 0xb7, 0x4d, 0x0f, 0x28, 0xc3};
  // Twenty bytes cover the key twice and two bytes more, and a zero byte turns into the key byte
  // itself: index 19 gets the key byte at 19 mod 9 = 1, which is 0x3c.
  std::vector<std::byte> bytes(20, std::byte{0});
  bytes[10] = std::byte{0x3c};  // equal to the key byte at 10 mod 9 = 1
  scramble(bytes, key);
  EXPECT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], std::byte{0x5a});
  EXPECT_EQ(bytes[8], std::byte{0xc3});
  EXPECT_EQ(bytes[9], std::byte{0x5a});
  EXPECT_EQ(bytes[10], std::byte{0});
  EXPECT_EQ(bytes[19], std::byte{0x3c});
  scramble(bytes, key);
  std::vector<std::byte> expected(20, std::byte{0});
  expected[10] = std::byte{0x3c};
  EXPECT_EQ(bytes, expected);
}

TEST(ParseKey, EighteenHexDigitsOnly) {
  EXPECT_EQ(parse_key("5a3c96e1b74d0f28c3"),
            (Key{0x5a, 0x3c, 0x96, 0xe1, 0xb7, 0x4d, 0x0f, 0x28, 0xc3}));
  EXPECT_EQ(parse_key("FFffFFffFFffFFff00"),
            (Key{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}));
  // Seventeen and nineteen digits are refused rather than padded or cut, and the bad digit stands
  // last so that the whole text has to be checked.
  EXPECT_EQ(parse_key("5a3c96e1b74d0f28c"), std::nullopt);
  EXPECT_EQ(parse_key("5a3c96e1b74d0f28c3a"), std::nullopt);
  EXPECT_EQ(parse_key("5a3c96e1b74d0f28cg"), std::nullopt);
  EXPECT_EQ(parse_key(""), std::nullopt);
}

}  // namespace
}  // namespace ambrel::crash
