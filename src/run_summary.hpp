#pragma once
// The run's summary: what became of every input and every file, counted, and the time. The
// console's last line and the JSON run report (--report) are two renderings of it.
#include <cstdint>
#include <string>
#include <vector>

#include "conversion_job.hpp"
#include "discovery.hpp"
#include "options.hpp"

namespace ambrel {

// The exit statuses of --strict (without it every run that ends normally exits with 0).
inline constexpr int exit_all_converted = 0;
inline constexpr int exit_some_failed = 1;     // a file failed, or an input was not found
inline constexpr int exit_usage = 2;           // options that contradict each other, or nothing
                                               // to convert

struct RunCounts {
  std::uint32_t converted = 0;  // written anew
  std::uint32_t unchanged = 0;  // an earlier output of the same bytes kept (--keep-unchanged)
  std::uint32_t failed = 0;
  std::uint32_t inputs_not_found = 0;
  std::uint32_t inputs_passed_over = 0;
  std::uint32_t folders_not_read = 0;  // could not be listed, or only in part
};

struct RunSummary {
  const RunOptions& options;
  const std::vector<InputAccount>& inputs;
  const std::vector<WorkItem>& work_list;
  const std::vector<ConversionResult>& results;  // one for each file of the work list
  RunCounts counts;
  std::uint64_t elapsed_nanoseconds = 0;
  int exit_status = 0;  // what the program ends with, --strict or not
};

RunCounts count_run(const std::vector<InputAccount>& inputs,
                    const std::vector<ConversionResult>& results);

// --strict's status: 1 when a file failed, an input was not found or a folder not read; else 2
// when there was nothing to convert; else 0.
int strict_status(const RunCounts& counts, std::size_t files);

// "Finished with 3 of 4 assets converted in 1.5ms": an unchanged output counts as converted.
std::string summary_line(const RunSummary& summary);

// The run report, JSON of schema 1 (docs/ambrel-report.schema.json).
std::string report_json(const RunSummary& summary);

}  // namespace ambrel
