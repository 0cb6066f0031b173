#pragma once
// The conversions of a run: one after another on this thread, or on several workers while this
// thread prints every file's lines in work-list order, exactly as one after another would.
#include <vector>

#include "conversion_job.hpp"
#include "discovery.hpp"

namespace ambrel {

// Converts every file of the work list with at most `jobs` workers (1: one after another on
// this thread) and returns what became of each, in work-list order. Files whose outputs have the
// same name are converted in work-list order, never at once (see batch.cpp). `reasons`: each
// failure line is followed by the reason (print_failed).
std::vector<ConversionResult> convert_batch(const std::vector<WorkItem>& work_list,
                                            const ConversionSettings& settings, unsigned jobs,
                                            bool reasons);

}  // namespace ambrel
