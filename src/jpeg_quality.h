// SPDX-License-Identifier: MIT
// A JPEG's quality as its quantisation tables tell it, for a host that
// writes a JPEG "at the input's own quality" (the tool's --quality keep).
//
// The tables are read by framing only: the marker segments up to the first
// scan, each length checked against the bytes and against what the segment
// must hold; nothing else of the file is decoded. The quality is the IJG
// scaling's: quality q gives the scale s = q < 50 ? 5000 / q : 200 - 2q, and
// each entry of the standard luminance and chrominance tables (ITU-T T.81,
// Annex K) becomes clamp((base * s + 50) / 100, 1, 255): the tables this
// library's own JPEG writer puts in its files, and libjpeg's.
#pragma once

#include <cstdint>

#include "metadata.h"

namespace pixtune::detail {

// The quality whose scaled tables equal the file's: those of the first
// component (luminance) and, when there is one, of the second
// (chrominance), as the frame header assigns them (tables 0 and 1 without
// one). When no quality gives them exactly, the nearest: the least sum,
// over the compared entries, of the absolute differences; of equally near
// ones, the higher quality. 16-bit tables are compared as their values.
// quality 0 when there is nothing to compare: no tables, tables that do not
// frame, a table a component names but the file lacks.
quality_estimate estimate_jpeg_quality(const unsigned char* bytes, int64_t count);

// The quality a JPEG output is written at for a host that asked to keep
// the input's: the estimate's; 92, the library's own, for an input that
// has none (not a JPEG, or its tables unread). Says in a note what it
// chose when it is not an exact match.
int kept_quality(const quality_estimate& own, const note_sink& notes);

}  // namespace pixtune::detail
