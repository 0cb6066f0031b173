// The command line of ambrel-inspect and the layout of a crash report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "arguments.hpp"
#include "ambrel/crash.hpp"

namespace ambrel::inspect {
namespace {

using Native = std::filesystem::path::string_type;

// Going through a path turns each literal into the platform's own character type, which is wide on
// Windows, so one table of arguments serves every platform.
std::vector<Native> native(std::initializer_list<const char*> arguments) {
  std::vector<Native> out;
  for (const char* argument : arguments) out.push_back(std::filesystem::path(argument).native());
  return out;
}

TEST(Arguments, FilesAndOptions) {
  // Options may stand between the files, and the inputs keep their order. The bare "--" ends the
  // options, so "--x.stroval" after it is taken as a file although it starts with dashes.
  const auto parsed = parse_arguments(
      native({"--json", "walk.pravex", "--full", "out/hero.vorn", "--", "--x.stroval"}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->mode, Invocation::Mode::Inspect);
  EXPECT_TRUE(parsed->json);
  EXPECT_TRUE(parsed->options.full);
  ASSERT_EQ(parsed->inputs.size(), 3u);
  EXPECT_EQ(parsed->inputs[0].path, "walk.pravex");
  // This compares addresses, so source_format has to return a reference to the same object each
  // time it is asked for a kind.
  EXPECT_EQ(parsed->inputs[0].kind.source, &source_format(SourceKind::Pravex));
  EXPECT_EQ(parsed->inputs[1].kind, vorn_file);
  EXPECT_EQ(parsed->inputs[2].path, "--x.stroval");
  EXPECT_EQ(parsed->inputs[2].kind.source, &source_format(SourceKind::Stroval));
}

// As a pair, width and height are compared in one expectation, and a failure prints both.
std::pair<int, int> size_of(const Invocation& invocation) {
  return {invocation.preview.size.width, invocation.preview.size.height};
}

TEST(Arguments, Pictures) {
  // "--size" takes the argument after it as its value. The count of two inputs below shows that
  // "320x240" was not also taken for a file.
  auto parsed = parse_arguments(
      native({"--preview", "--size", "320x240", "--shapes", "a.stroval", "b.vorn"}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->mode, Invocation::Mode::Preview);
  EXPECT_EQ(size_of(*parsed), (std::pair{320, 240}));
  EXPECT_TRUE(parsed->preview.shapes);
  EXPECT_FALSE(parsed->preview_out);
  EXPECT_EQ(parsed->inputs.size(), 2u);

  // "--preview-out" turns on the preview by itself, even beside "--json", and both options accept
  // their value after an equals sign. The size puts the width at its upper limit and the height at
  // its lower one, so both limits are inclusive.
  parsed = parse_arguments(
      native({"--json", "--preview-out=out/pic.png", "a.vorn", "--size=8192x120"}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->mode, Invocation::Mode::Preview);
  EXPECT_EQ(parsed->preview_out, std::filesystem::path("out/pic.png"));
  EXPECT_EQ(size_of(*parsed), (std::pair{8192, 120}));

  // With no "--size" the picture is 1024 by 768.
  parsed = parse_arguments(native({"--preview", "a.pravex"}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(size_of(*parsed), (std::pair{1024, 768}));
  // The suffix is added after the full file name instead of replacing the extension, so
  // hero.stroval and hero.vorn in one folder get pictures of different names.
  EXPECT_EQ(preview_path("in/hero.stroval"), std::filesystem::path("in/hero.stroval.preview.png"));
}

// The report's file is optional. Without it the mode is still set and crash_report stays empty,
// with no complaint about a missing input.
TEST(Arguments, CrashReport) {
  auto parsed = parse_arguments(native({"--crash-report"}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->mode, Invocation::Mode::CrashReport);
  EXPECT_FALSE(parsed->crash_report);
  // The argument after "--crash-report" becomes the report's path and does not need one of the
  // three asset extensions.
  parsed = parse_arguments(native({"--json", "--crash-report", "saved/ambrel.crash"}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->json);
  EXPECT_EQ(parsed->crash_report, std::filesystem::path("saved/ambrel.crash"));
}

// Help and version are honoured even among arguments that would fail alone, such as "--bogus" or
// "--color=pink". When both are given, the one that comes first decides.
TEST(Arguments, HelpAndVersionWinWherever) {
  const struct {
    std::vector<Native> arguments;
    Invocation::Mode mode;
  } cases[] = {
      {native({"--help"}), Invocation::Mode::Help},
      {native({"--bogus", "x.txt", "-h"}), Invocation::Mode::Help},
      {native({"--version"}), Invocation::Mode::Version},
      {native({"--color=pink", "--version", "--help"}), Invocation::Mode::Version},
      {native({"a.vorn", "--help", "--version"}), Invocation::Mode::Help},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_arguments(c.arguments);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->mode, c.mode);
  }
  // After "--" they are files.
  const auto after_dashes = parse_arguments(native({"--", "--version"}));
  // The assertion ends the test here if parsing succeeded, because the next line reads an error
  // that a successful result does not hold.
  ASSERT_FALSE(after_dashes);
  EXPECT_EQ(after_dashes.error(),
            "--version: not a .pravex, .stroval or .vorn file (the extension decides, in lower "
            "case)");
}

// Auto is the default, the value may follow an equals sign or be the next argument, and the last
// "--color" wins over earlier ones.
TEST(Arguments, Colours) {
  const struct {
    std::vector<Native> arguments;
    Invocation::Colours colours;
  } cases[] = {
      {native({"a.vorn"}), Invocation::Colours::Auto},
      {native({"--color=always", "a.vorn"}), Invocation::Colours::Always},
      {native({"a.vorn", "--color", "never"}), Invocation::Colours::Never},
      {native({"--color=never", "--color=auto", "a.vorn"}), Invocation::Colours::Auto},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_arguments(c.arguments);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->colours, c.colours);
  }
}

// Messages are compared whole, so a change of wording in the parser has to be made here too. The
// sizes 159x120 and 1024x8193 each miss a limit by one pixel, and "0000001024x768" is refused for
// its spelling although its number is in range. A name such as ".vorn" fails because a path that
// is only a leading dot and a word has no extension. An option left without its value at the end
// is reported with an empty value or as needing one.
TEST(Arguments, UsageErrorsBeforeAnyWork) {
  const struct {
    std::vector<Native> arguments;
    const char* message;
  } cases[] = {
      {native({}), "no file to inspect"},
      {native({"--json"}), "no file to inspect"},
      {native({"a.vorn", "--bogus"}), "unknown option \"--bogus\""},
      {native({"a.vorn", "notes.txt"}),
       "notes.txt: not a .pravex, .stroval or .vorn file (the extension decides, in lower case)"},
      {native({"HERO.STROVAL"}),
       "HERO.STROVAL: not a .pravex, .stroval or .vorn file (the extension decides, in lower "
       "case)"},
      {native({".vorn"}),
       ".vorn: not a .pravex, .stroval or .vorn file (the extension decides, in lower case)"},
      {native({"-"}),
       "-: not a .pravex, .stroval or .vorn file (the extension decides, in lower case)"},
      {native({"--crash-report", "a.crash", "b.crash"}),
       "--crash-report reads one report: give at most one file"},
      {native({"--preview", "--size", "159x120", "a.vorn"}),
       "--size \"159x120\": give WIDTHxHEIGHT in pixels, from 160x120 to 8192x8192 (for example "
       "1024x768)"},
      {native({"--preview", "--size=1024x8193", "a.vorn"}),
       "--size \"1024x8193\": give WIDTHxHEIGHT in pixels, from 160x120 to 8192x8192 (for example "
       "1024x768)"},
      {native({"--preview", "--size", "1024*768", "a.vorn"}),
       "--size \"1024*768\": give WIDTHxHEIGHT in pixels, from 160x120 to 8192x8192 (for example "
       "1024x768)"},
      {native({"--preview", "a.vorn", "--size"}),
       "--size \"\": give WIDTHxHEIGHT in pixels, from 160x120 to 8192x8192 (for example "
       "1024x768)"},
      {native({"--preview", "--size", "0000001024x768", "a.vorn"}),
       "--size \"0000001024x768\": give WIDTHxHEIGHT in pixels, from 160x120 to 8192x8192 (for "
       "example 1024x768)"},
      {native({"--shapes", "a.stroval"}),
       "--size and --shapes shape pictures: add --preview or --preview-out"},
      {native({"--size", "320x240", "a.stroval"}),
       "--size and --shapes shape pictures: add --preview or --preview-out"},
      {native({"--preview-out", "pic.png", "a.vorn", "b.vorn"}),
       "--preview-out names one picture: give exactly one file"},
      {native({"--preview-out", "a.vorn", "a.vorn"}),
       "--preview-out names the file itself: give another name"},
      {native({"a.vorn", "--preview-out"}), "--preview-out needs the name of the picture to write"},
      {native({"--color=Always", "a.vorn"}), "--color \"Always\": give auto, always or never"},
      {native({"a.vorn", "--color"}), "--color \"\": give auto, always or never"},
      {native({"--crash-report", "--preview"}),
       "--crash-report shows a report, not pictures: leave out --preview"},
      {native({"--preview"}), "no file to inspect"},
      {native({"a\x1b[31m.txt"}),
       "\"a\\u{1b}[31m.txt\": not a .pravex, .stroval or .vorn file (the extension decides, in "
       "lower case)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_arguments(c.arguments);
    // The loop runs many cases through one assertion, so the expected message is printed to show
    // which of them was accepted.
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// ---- Crash reports -------------------------------------------------------------------------

std::string crash_text(const norvik::io::IoResult<std::string>& report, bool* ok = nullptr) {
  // The report is laid out into memory so that tests can compare the text as a whole. The returned
  // flag is passed on only when the caller gives a place for it.
  PlainText text;
  TextOut out(text);
  const bool read = print_crash_report("ambrel.crash", report, out);
  if (ok) *ok = read;
  return text.text();
}

// A comma or closing brace inside quotes does not end a frame: "a, b}" stays within frame 0, which
// leaves two frames and not more. Each line of the message is indented under the heading, and the
// closing version gets its own line.
TEST(CrashReport, LaidOutFrameByFrame) {
  bool ok = false;
  EXPECT_EQ(
      crash_text(
          "panicked at src/job.cpp:12:5:\nboom\nagain Backtrace [{ fn: \"a, b}\", file: \"x.cpp\", "
          "line: 3 }, { fn: \"main\" }] (0.1.0)",
          &ok),
      "ambrel.crash: crash report\n"
      "  panicked at src/job.cpp:12:5:\n"
      "    boom\n"
      "    again\n"
      "  backtrace: 2 frames\n"
      "    0 { fn: \"a, b}\", file: \"x.cpp\", line: 3 }\n"
      "    1 { fn: \"main\" }\n"
      "  (0.1.0)\n");
  EXPECT_TRUE(ok);
  // A report without a message goes straight from its heading to the backtrace, and the
  // unsupported marker is shown as a word with no frame count.
  EXPECT_EQ(crash_text("panicked at a.src:1:2: <unsupported> (0.1.0)"),
            "ambrel.crash: crash report\n"
            "  panicked at a.src:1:2:\n"
            "  backtrace: unsupported\n"
            "  (0.1.0)\n");
}

// A report as the converter's hook writes it: its text, scrambled with this build's key.
TEST(CrashReport, ReadBackFromTheConvertersScrambledFile) {
  // The location is taken where the error is made. The expected text below reads file, line and
  // column back from it, so moving this code does not break the test.
  const norvik::platform::FatalError error{"vertex buffer \"full\"",
                                           std::source_location::current()};
  // The second frame has neither function nor source file, so its line falls back to "<unknown>"
  // and the module with its offset in hexadecimal, ambrel+0x7780.
  const std::vector<norvik::platform::BacktraceFrame> frames = {
      {0, "ambrel::convert_asset(a, b)", "src/job.cpp", 41, "", 0},
      {0, "", "", 0, "ambrel", 0x7780},
  };
  std::string text = crash::report_text(error, frames);
  // A name no other run uses at the same time (the test runs in several build folders).
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("ambrel-inspect-report-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Scrambling works in place, so it is done on a copy and the plain text stays for the comparison
  // after reading.
  std::string scrambled = text;
  crash::scramble(std::as_writable_bytes(std::span(scrambled.data(), scrambled.size())),
                  crash::scramble_key());
  // If scrambling changed nothing, reading the same text back would prove nothing about undoing
  // it.
  ASSERT_NE(scrambled, text);
  ASSERT_TRUE(asset_builder::write_file(
      path, std::as_bytes(std::span(scrambled.data(), scrambled.size()))));
  const auto report = read_crash_report(path);
  // The file goes before the result is checked, because a failed assertion leaves the test at once
  // and would leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(report) << norvik::io::describe(report.error());
  EXPECT_EQ(*report, text);
  // The version at the end is written out although nothing here passes it in, so this text has to
  // follow when the version that report_text adds changes.
  EXPECT_EQ(crash_text(report),
            "ambrel.crash: crash report\n"
            "  panicked at " +
                std::string(error.location.file_name()) + ":" +
                std::to_string(error.location.line()) + ":" +
                std::to_string(error.location.column()) +
                ":\n"
                "    vertex buffer \"full\"\n"
                "  backtrace: 2 frames\n"
                "    0 { fn: \"ambrel::convert_asset(a, b)\", file: \"src/job.cpp\", line: 41 }\n"
                "    1 { fn: \"<unknown>\", at: \"ambrel+0x7780\" }\n"
                "  (0.1.0)\n");
}

TEST(CrashReport, WhatIsNotAReport) {
  // It starts as true so that the check below shows the call itself set it to false.
  bool ok = true;
  EXPECT_EQ(crash_text("\x13\x5c\x0b garbage", &ok),
            "ambrel.crash: not a crash report of this build (another build's scramble key wrote "
            "it, or it "
            "is damaged)\n");
  EXPECT_FALSE(ok);
  // The shape of another version: shown as it is, control characters escaped.
  EXPECT_EQ(crash_text("panicked at x \x1b[2J"),
            "ambrel.crash: crash report\n  panicked at x \\u{1b}[2J\n");
  // A report that could not be read arrives as an error, and its message takes the place of the
  // layout after the file's name.
  norvik::io::IoError missing{norvik::io::IoErrorKind::Os, "No such file or directory", {}, {}, 2};
  EXPECT_EQ(crash_text(std::unexpected(missing), &ok), "ambrel.crash: No such file or directory\n");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace ambrel::inspect
