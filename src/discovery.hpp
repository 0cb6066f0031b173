#pragma once
// Asset discovery: the inputs of the command line become the work list of source files, each
// with the Vorn file it becomes; every input is accounted for.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ambrel/formats.hpp"
#include "norvik/io/io_error.hpp"

namespace ambrel {

// Where the outputs go: beside each source; under one folder (--out-dir), a file named
// directly as DIR/NAME.vorn and one found in a named folder as DIR/FOLDER/NAME.vorn (FOLDER the
// folder's own name, its last component; a folder that has none, such as "." or a root, puts its
// files in DIR itself); or, for the one source of the run, the output named (-o).
struct OutputPlan {
  enum class Place : std::uint8_t { Beside, UnderFolder, Named };
  Place place = Place::Beside;
  std::filesystem::path path;  // the folder (UnderFolder) or the output (Named)
};

// What became of one input.
enum class InputResult : std::uint8_t {
  SourceFile,        // named by a source extension: converted (or failed) in its turn
  Folder,            // listed one level deep
  NotFound,          // not there, or it cannot be examined
  PassedOver,        // there, but no source file by its extension
  UnreadableFolder,  // a folder that could not be listed (or only in part)
};

// Why an input was passed over.
enum class PassedOverReason : std::uint8_t {
  Extension,   // another extension, or none
  LetterCase,  // a source extension in other letters: "WALK.PRAVEX"
  TrailingDot, // a source name with dots after it: "walk.pravex."
  ShortName,   // a Windows short name such as "WALK~1.PRA"
};

struct InputAccount {
  std::filesystem::path path;  // as given; a match of a Windows pattern, as found
  InputResult result = InputResult::NotFound;
  PassedOverReason reason = PassedOverReason::Extension;  // for PassedOver
  std::size_t files = 0;  // source files found in a folder
  std::optional<std::filesystem::path> pattern;  // the Windows pattern that matched this one
};

// One source file to convert, its format as its extension names it, and the Vorn file it
// becomes.
struct WorkItem {
  std::filesystem::path path;
  const SourceFormat* format = nullptr;
  std::filesystem::path output;
  // Known to fail before it is read: its output is another source's (under --out-dir), or the
  // output's folder could not be made.
  std::optional<norvik::io::IoError> refused;
};

// The first step: each input examined once (its extension first; only a path that names a
// source format, or an input, is asked whether it is a folder). Prints a line for each input
// that is not there and for each one passed over, in input order. On Windows an input holding
// "*" or "?" is matched against the folder it names: each match is an input of its own; no
// match is an input not found.
std::vector<InputAccount> examine_inputs(const std::vector<std::filesystem::path>& inputs);

// The second step: the source files named directly, in input order, then those directly inside
// each input folder, in the system's listing order (sub-folders are not searched), each with its
// output by `plan`. Prints an error line for each folder that cannot be listed and, last, how
// many source files were found. Under a folder, the later of two different sources of one
// output is refused, naming the other.
std::vector<WorkItem> gather_work(std::vector<InputAccount>& inputs, const OutputPlan& plan);

// Makes the folders the outputs go into when they are missing (for an output plan other than
// Beside), each once; the files whose folder could not be made are refused with the reason.
void make_output_folders(std::vector<WorkItem>& work_list);

}  // namespace ambrel
