/*
 * Builds the texts in which the program describes itself: a title, a version line and the usage
 * text. The functions return strings and print nothing. The usage text is joined from fixed
 * blocks, with variable pieces between them for the "/?" spelling, wildcards and the crash
 * report's place. The caller passes these in and nothing is looked up here, so they have to match
 * how the program really treats its arguments.
 */
#include "usage.hpp"

#include "ambrel/paths.hpp"
#include "ambrel/version.hpp"

namespace ambrel {

// Has a "v" before the number and no line end, unlike version_text.
std::string program_title() { return "Ambrel v" + std::string(version); }

// Brings its own line end, so it can be written out as it is.
std::string version_text() { return "Ambrel " + std::string(version) + "\n"; }

// slash_question and expands_wildcards each switch wording on or off; an empty crash_report gives
// a general description of the place instead of a path.
std::string usage_text(bool slash_question, bool expands_wildcards,
                       const std::optional<std::filesystem::path>& crash_report) {
  // The lines are broken by hand, and descriptions start after 17 columns. The rules are restated
  // here as plain text, so a change such as another upper limit for --jobs must be made here too.
  std::string text =
      "Usage: ambrel [--scale FACTOR] [--jobs N] [--skip-pause] FILE_OR_FOLDER...\n"
      "  or:  ambrel --strict [-o FILE | --out-dir DIR] [OPTION]... FILE_OR_FOLDER...\n"
      "\n"
      "Converts Pravex animations (.pravex) and Stroval models (.stroval) into Vorn files\n"
      "(.vorn), each written beside its source unless -o or --out-dir says otherwise; an\n"
      "earlier output is replaced only by a complete one. Files count by their extension\n"
      "alone, in lower case (another file named is passed over, with a warning); a folder is\n"
      "searched one level deep. Every file gets a line: converted or failed. The run goes on\n"
      "after a failure and ends with the number converted; then it waits for a key, so that a\n"
      "window opened by dropping files on the program stays readable.\n"
      "\n"
      "Options:\n"
      "  --scale FACTOR, --scale=FACTOR\n"
      "                 multiply every distance by FACTOR (default 1); a value that is not\n"
      "                 a number is not taken, and stays an input\n"
      "  --jobs N, --jobs=N\n"
      "                 convert up to N files at once, N from 1 to 64 (default: one for each\n"
      "                 processor the program may use); the lines and the outputs are the\n"
      "                 same as with --jobs 1, which converts one file after another\n"
      "  --skip-pause   end without waiting for a key (there is no wait either when standard\n"
      "                 input is not a terminal)\n";
  // With "/?" the option names fill 16 of the 17 columns, leaving no room for a proper gap, so the
  // description moves to the next line.
  text += slash_question ? "  -h, --help, /?\n                 show this text\n"
                         : "  -h, --help     show this text\n";
  // This block stops in mid-sentence after "With "; the next two appends finish it.
  text +=
      "  --version      show the version\n"
      "\n"
      "Options for builds and scripts:\n"
      "  --strict       the exit status tells the result: 0 when every file found converted\n"
      "                 and every input named was there; 1 when a file failed, an input was\n"
      "                 not found or a folder could not be read; 2 when the options\n"
      "                 contradict each other or there was nothing to convert\n"
      "  -o FILE, --output FILE, --output=FILE\n"
      "                 write the output of the one source file named to FILE\n"
      "  --out-dir DIR, --out-dir=DIR\n"
      "                 write each output under DIR instead of beside its source: a file\n"
      "                 named as DIR/NAME.vorn, one found in a named folder as\n"
      "                 DIR/FOLDER/NAME.vorn; a second source of one output fails\n"
      "  --verbose      under each failure, its reason: the byte, what was read there and\n"
      "                 what was wrong\n"
      "  --keep-unchanged\n"
      "                 leave an earlier output that holds exactly the new bytes as it is\n"
      "                 (its times stay), so that a build can skip the steps after it\n"
      "  --report FILE, --report=FILE\n"
      "                 write a JSON report of the run to FILE (schema 1:\n"
      "                 ambrel-report.schema.json, installed with the program)\n"
      "  --files-from FILE, --files-from=FILE\n"
      "                 more inputs after those named, one a line (or each ended by a NUL\n"
      "                 byte); \"-\" reads them from standard input\n"
      "Missing folders of -o, --out-dir and --report are made. A value that starts with \"-\"\n"
      "is not taken as a path (name such a file ./-x).\n"
      "\n"
      "Options may stand anywhere among the paths. Only these exact words are options; every\n"
      "other argument is a file or folder (a file named -h is ./-h). With ";
  // Both variants break the line before "--version", so the words after it fit the same way in
  // either case.
  text += slash_question ? "--help, -h, /? or\n--version" : "--help, -h or\n--version";
  text += " anywhere, nothing is converted: the first of them is answered.\n";
  // Left out when the flag is off, since the paragraph would then promise a matching that the
  // caller says is not done.
  if (expands_wildcards) {
    text +=
        "An argument holding * or ? is matched against the folder it names (\"*.pravex\");\n"
        "no match is an input not found.\n";
  }
  // This block also ends in an open sentence, "shows, ", which both branches below complete, line
  // end included.
  text +=
      "\n"
      "Without --strict the exit status is 0 whenever the run ends normally, also when files\n"
      "failed. To see why a file failed (the byte, what was read there, what was wrong), add\n"
      "--verbose or run \"ambrel-inspect FILE\".\n"
      "\n"
      "Environment:\n"
      "  NO_COLOR       set to anything: no colours and no escape sequences at all\n"
      "  TERM           \"dumb\": the same\n"
      "\n"
      "An internal error ends the program at once and leaves a scrambled crash report, which\n"
      "\"ambrel-inspect --crash-report\" shows, ";
  if (crash_report) {
    // The path gets a line of its own because its length is not known here. Control characters in
    // it are escaped, so that a strangely named folder cannot upset the terminal or the layout.
    text += "in\n  " + escape_controls(path_utf8(*crash_report)) + "\n";
  } else {
    // Without a path the reader still learns where to look, in general terms.
    text += "in the per-user configuration folder\n(Wexmoor/Kitbench/config/ambrel.crash).\n";
  }
  return text;
}

}  // namespace ambrel
