// SPDX-License-Identifier: MIT
// The progress line of a batch on a terminal, in the tool's batch mode and
// in the distributed batch (which has the tool write it: host_records.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// "pixtune: 12/40 done, 1 failed, 3.2 files/s, 0:04 elapsed, 0:09 left":
// the files done (failed ones among them) of the total; once a file is
// done, the rate over the whole run so far ("N files/s", "N s/file" below
// one a second, "N min/file" below one a minute); the time since the batch
// began; and, until the last file, the time left at that rate. Times are
// M:SS, or H:MM:SS from an hour on; "failed" only when one has.
// elapsed_ms: since the batch began.
std::string progress_text(size_t done, size_t failed, size_t total, int64_t elapsed_ms);

}  // namespace cli
