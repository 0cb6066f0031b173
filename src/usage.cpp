#include "usage.hpp"

#include "ambrel/paths.hpp"
#include "ambrel/version.hpp"

namespace ambrel {

std::string program_title() { return "Ambrel v" + std::string(version); }

std::string version_text() { return "Ambrel " + std::string(version) + "\n"; }

std::string usage_text(bool slash_question,
                       const std::optional<std::filesystem::path>& crash_report) {
  std::string text =
      "Usage: ambrel [--scale FACTOR] [--jobs N] [--skip-pause] FILE_OR_FOLDER...\n"
      "\n"
      "Converts Pravex animations (.pravex) and Stroval models (.stroval) into Vorn files\n"
      "(.vorn), each written beside its source; an earlier output is replaced only by a\n"
      "complete one. Files count by their extension alone, in lower case; a folder is\n"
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
  text += slash_question ? "  -h, --help, /?\n                 show this text\n"
                         : "  -h, --help     show this text\n";
  text +=
      "  --version      show the version\n"
      "\n"
      "Options may stand anywhere among the paths. Only these exact words are options; every\n"
      "other argument is a file or folder (a file named -h is ./-h). With ";
  text += slash_question ? "--help, -h, /? or\n--version" : "--help, -h or\n--version";
  text +=
      " anywhere, nothing is converted: the first of them is answered.\n"
      "\n"
      "The exit status is 0 whenever the run ends normally, also when files failed.\n"
      "To see why a file failed (the byte, what was read there, what was wrong), run\n"
      "\"ambrel-inspect FILE\".\n"
      "\n"
      "Environment:\n"
      "  NO_COLOR       set to anything: no colours and no escape sequences at all\n"
      "  TERM           \"dumb\": the same\n"
      "\n"
      "An internal error ends the program at once and leaves a scrambled crash report, which\n"
      "\"ambrel-inspect --crash-report\" shows, ";
  if (crash_report) {
    text += "in\n  " + escape_controls(path_utf8(*crash_report)) + "\n";
  } else {
    text += "in the per-user configuration folder\n(Wexmoor/Kitbench/config/ambrel.crash).\n";
  }
  return text;
}

}  // namespace ambrel
