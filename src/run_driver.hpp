#pragma once
// The whole of one run: start-up, banner, options, discovery, conversions, summary, prompt.

namespace ambrel {

// Returns the exit code: 0 after every run that ends normally, or with --strict the result
// (run_summary.hpp: 0, 1 or 2); internal errors end the process through the crash hook instead.
int run_driver(int argc, char** argv);

}  // namespace ambrel
