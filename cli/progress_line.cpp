// SPDX-License-Identifier: MIT
#include "progress_line.h"

#include <cinttypes>
#include <cstdio>

namespace cli {
namespace {

// Whole seconds, rounded to the nearest, as M:SS or H:MM:SS.
std::string clock_text(int64_t ms) {
    const int64_t s = ms < 0 ? 0 : (ms + 500) / 1000;
    char text[48];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", s / 3600, static_cast<int>(s / 60 % 60),
                      static_cast<int>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
    }
    return text;
}

std::string rate_text(size_t done, int64_t elapsed_ms) {
    const double per_second = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed_ms);
    char text[64];
    if (per_second >= 10.0) {
        std::snprintf(text, sizeof text, "%.0f files/s", per_second);
    } else if (per_second >= 1.0) {
        std::snprintf(text, sizeof text, "%.1f files/s", per_second);
    } else if (per_second * 60.0 > 1.0) {
        std::snprintf(text, sizeof text, "%.1f s/file", 1.0 / per_second);
    } else {
        std::snprintf(text, sizeof text, "%.1f min/file", 1.0 / per_second / 60.0);
    }
    return text;
}

}  // namespace

std::string progress_text(size_t done, size_t failed, size_t total, int64_t elapsed_ms) {
    std::string line = "pixtune: " + std::to_string(done) + "/" + std::to_string(total) + " done";
    if (failed) line += ", " + std::to_string(failed) + " failed";
    if (elapsed_ms < 0) elapsed_ms = 0;
    // No rate before the first file, nor from no time at all.
    if (done == 0 || elapsed_ms == 0) return line + ", " + clock_text(elapsed_ms) + " elapsed";
    line += ", " + rate_text(done, elapsed_ms) + ", " + clock_text(elapsed_ms) + " elapsed";
    if (done < total) {
        // At the rate so far: elapsed / done for each file to come (held
        // below what the clock's arithmetic can carry).
        const double left = static_cast<double>(elapsed_ms) * static_cast<double>(total - done) / static_cast<double>(done);
        line += ", " + clock_text(left < 1e15 ? static_cast<int64_t>(left) : static_cast<int64_t>(1e15)) + " left";
    }
    return line;
}

}  // namespace cli
