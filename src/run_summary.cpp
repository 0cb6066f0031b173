/*
 * Reduces a finished run to counters and an exit status, and renders it as a console line or a
 * JSON report. count_run tallies the inputs and results, and strict_status judges those tallies.
 * summary_line and report_json take a RunSummary and print its counts and exit status as they
 * stand, without working them out again, so both must be filled in first. The helpers in the
 * unnamed namespace each supply one value or one word of the report and rely on the caller to have
 * written the key or opened the array.
 */
#include "run_summary.hpp"

#include "ambrel/json.hpp"
#include "ambrel/paths.hpp"
#include "ambrel/version.hpp"
#include "formatting.hpp"

namespace ambrel {
namespace {

// Writes exactly one value for the key before it: an absent path becomes null, so that the key is
// still there for a reader of the report.
void path_or_null(JsonWriter& json, const std::optional<std::filesystem::path>& path) {
  path ? json.string(path_utf8(*path)) : json.null();
}

// These words are part of the report's format, so renaming an enumerator must not change them.
std::string_view input_result_key(InputResult result) {
  switch (result) {
    case InputResult::SourceFile: return "source_file";
    case InputResult::Folder: return "folder";
    case InputResult::NotFound: return "not_found";
    case InputResult::PassedOver: return "passed_over";
    case InputResult::UnreadableFolder: return "unreadable_folder";
  }
  // Reached only by a value outside the cases above; a new enumerator needs its own case or it is
  // reported as "unknown".
  return "unknown";
}

std::string_view passed_over_key(PassedOverReason reason) {
  switch (reason) {
    case PassedOverReason::Extension: return "extension";
    case PassedOverReason::LetterCase: return "letter_case";
    case PassedOverReason::TrailingDot: return "trailing_dot";
    case PassedOverReason::ShortName: return "short_name";
  }
  return "unknown";
}

void write_options(const RunOptions& options, JsonWriter& json) {
  json.begin_object();
  json.key("scale");
  json.float_number(options.scale);
  json.key("jobs");
  // The number is reported only if it was given; otherwise null, whatever options.jobs holds.
  options.jobs_given ? json.unsigned_number(options.jobs) : json.null();
  json.key("skip_pause");
  json.boolean(options.skip_pause);
  json.key("strict");
  json.boolean(options.strict);
  json.key("verbose");
  json.boolean(options.verbose);
  json.key("keep_unchanged");
  json.boolean(options.keep_unchanged);
  json.key("output");
  path_or_null(json, options.output);
  json.key("out_dir");
  path_or_null(json, options.out_dir);
  json.key("report");
  path_or_null(json, options.report);
  json.key("files_from");
  path_or_null(json, options.files_from);
  json.end_object();
}

// The keys depend on the result: an input not found has just "path" and "result", and "pattern"
// when one is set.
void write_input(const InputAccount& input, JsonWriter& json) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.key("path");
  json.string(path_utf8(input.path));
  json.key("result");
  json.string(input_result_key(input.result));
  if (input.result == InputResult::PassedOver) {
    json.key("reason");
    json.string(passed_over_key(input.reason));
  }
  // A folder listed only in part counts as unreadable but may still have yielded files, so it gets
  // a number too.
  if (input.result == InputResult::Folder || input.result == InputResult::UnreadableFolder) {
    json.key("files");
    json.unsigned_number(input.files);
  }
  if (input.pattern) {
    json.key("pattern");
    json.string(path_utf8(*input.pattern));
  }
  json.end_object();
}

// All five keys are written either way: a success has a size and a null error, a failure a null
// size and an error.
void write_file(const WorkItem& item, const ConversionResult& result, JsonWriter& json) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.key("source");
  json.string(path_utf8(item.path));
  json.key("output");
  json.string(path_utf8(item.output));
  json.key("result");
  // The failure test comes first because result->unchanged may be read only when there is a value.
  json.string(!result ? "failed" : result->unchanged ? "unchanged" : "converted");
  json.key("size");
  result ? json.unsigned_number(result->size) : json.null();
  json.key("error");
  result ? json.null() : write_error(result.error(), json);
  json.end_object();
}

}  // namespace

// Each result lands in exactly one counter, so converted, unchanged and failed add up to
// results.size(). Source files and readable folders add nothing in the second loop.
RunCounts count_run(const std::vector<InputAccount>& inputs,
                    const std::vector<ConversionResult>& results) {
  RunCounts counts;
  for (const auto& result : results) {
    if (!result) ++counts.failed;
    else if (result->unchanged) ++counts.unchanged;
    else ++counts.converted;
  }
  for (const auto& input : inputs) {
    if (input.result == InputResult::NotFound) ++counts.inputs_not_found;
    if (input.result == InputResult::PassedOver) ++counts.inputs_passed_over;
    if (input.result == InputResult::UnreadableFolder) ++counts.folders_not_read;
  }
  return counts;
}

// Trouble outranks emptiness: one input not found and no files gives 1, not 2. Passed-over inputs
// are not tested: alone they give 2 through files == 0, beside a converted file 0.
int strict_status(const RunCounts& counts, std::size_t files) {
  if (counts.failed != 0 || counts.inputs_not_found != 0 || counts.folders_not_read != 0) {
    return exit_some_failed;
  }
  return files == 0 ? exit_usage : exit_all_converted;
}

std::string summary_line(const RunSummary& summary) {
  const RunCounts& counts = summary.counts;
  return "Finished with " + std::to_string(counts.converted + counts.unchanged) + " of " +
         std::to_string(summary.results.size()) + " assets converted in " +
         format_elapsed(summary.elapsed_nanoseconds);
}

std::string report_json(const RunSummary& summary) {
  StringSink sink;
  {
    // The inner block ends the writer's life before the sink's text is read, so anything it does
    // on destruction is already in.
    JsonWriter json(sink);
    json.begin_object();
    json.key("schema");
    json.unsigned_number(1);
    json.key("program");
    json.begin_object(JsonWriter::Layout::Inline);
    json.key("name");
    json.string("ambrel");
    json.key("version");
    json.string(version);
    json.end_object();
    json.key("options");
    write_options(summary.options, json);
    json.key("inputs");
    json.begin_array();
    for (const InputAccount& input : summary.inputs) write_input(input, json);
    json.end_array();
    json.key("files");
    json.begin_array();
    // The two lists are walked in step: results[i] must belong to work_list[i], and there must be
    // a result for each item.
    for (std::size_t i = 0; i < summary.work_list.size(); ++i) {
      write_file(summary.work_list[i], summary.results[i], json);
    }
    json.end_array();
    const RunCounts& counts = summary.counts;
    json.key("counts");
    json.begin_object(JsonWriter::Layout::Inline);
    // One 64-bit type lets container sizes and 32-bit counters share the array; the order here is
    // the order in the report.
    const std::pair<std::string_view, std::uint64_t> numbers[] = {
        {"inputs", summary.inputs.size()},
        {"files", summary.results.size()},
        {"converted", counts.converted},
        {"unchanged", counts.unchanged},
        {"failed", counts.failed},
        {"inputs_not_found", counts.inputs_not_found},
        {"inputs_passed_over", counts.inputs_passed_over},
        {"folders_not_read", counts.folders_not_read},
    };
    for (const auto& [name, value] : numbers) {
      json.key(name);
      json.unsigned_number(value);
    }
    json.end_object();
    json.key("elapsed_seconds");
    // Written in seconds: 1,500,000 nanoseconds become 0.0015.
    json.double_number(static_cast<double>(summary.elapsed_nanoseconds) / 1e9);
    json.key("exit_status");
    json.signed_number(summary.exit_status);
    json.end_object();
  }
  return sink.text();
}

}  // namespace ambrel
