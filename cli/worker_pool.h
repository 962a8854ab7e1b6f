// SPDX-License-Identifier: MIT
// The worker pool of batch mode: each planned file in a worker process of
// its own, a few at a time.
#pragma once

#include <vector>

#include "batch.h"
#include "batch_plan.h"
#include "batch_words.h"

namespace cli {

// Runs the task on every job of an accepted plan, with o's workers, limits
// and progress line; reports each failure as it comes, then the summary.
// Returns the exit code.
int run_workers(const batch_task& t, const batch_options& o, const std::vector<planned_job>& plan);

}  // namespace cli
