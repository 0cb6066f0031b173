#pragma once
// The conversions of a run: one after another on this thread, or on several workers while this
// thread prints every file's lines in work-list order, exactly as one after another would.
#include <cstdint>
#include <vector>

#include "conversion_job.hpp"
#include "discovery.hpp"

namespace ambrel {

struct BatchCounts {
  std::uint32_t converted = 0;
  std::uint32_t failed = 0;
};

// Converts every file of the work list with at most `jobs` workers (1: one after another on
// this thread). Files whose outputs have the same name are converted in work-list order, never
// at once (see batch.cpp).
BatchCounts convert_batch(const std::vector<WorkItem>& work_list, const ConversionSettings& settings,
                          unsigned jobs);

}  // namespace ambrel
