// SPDX-License-Identifier: MIT
// A JPEG's quality read back from its quantisation tables: exactly for every
// quality the library's writers produce, the nearest for tables of another
// make, and nothing for tables that do not frame.
#include "jpeg_quality.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "fixture.h"
#include "image_file.h"

namespace {

using namespace pixtune::detail;
using samples::bytes;

// Appends each chunk to the `bytes` vector that `context` points to, so an encoder may deliver its
// output in several calls and the file still ends up whole and in order. Returning true reports
// every chunk as taken.
bool to_bytes(void* context, const unsigned char* data, size_t count) {
    auto* out = static_cast<bytes*>(context);
    out->insert(out->end(), data, data + count);
    return true;
}

// Encodes `img` in memory at `quality` with the given writers; null selects the default ones. The
// view needs a mutable pixel pointer, hence the `const_cast`, although the image is shared between
// calls and has to stay unchanged. A failed encoding is recorded by `EXPECT_TRUE` and the bytes so
// far are still returned, since `ASSERT_TRUE` cannot be used in a function that returns a value.
bytes written(const fixture::image& img, int quality, const image_writers* writers) {
    bytes out;
    encode_extras extras;
    extras.jpeg_quality = quality;
    extras.writers = writers;
    rgba_image view{img.width, img.height, const_cast<unsigned char*>(img.pixels.data())};
    EXPECT_TRUE(encode_image(byte_output{to_bytes, &out}, view, FMT_JPEG, &extras));
    return out;
}

quality_estimate estimate(const bytes& b) { return estimate_jpeg_quality(b.data(), static_cast<int64_t>(b.size())); }

// The IJG scaling of a base table (natural order) to quality q, in the
// file's zigzag order: the tables a libjpeg file at q holds.
constexpr int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Stored row by row and read through `zigzag`: the third entry in the file, k = 2, is luminance[8]
// = 12.
constexpr int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// `q` must be at least 1, as 0 would divide by zero. At 50 the scale is 100 and the base table
// comes out unchanged; at 75 it is 50, so the first entry is (16 * 50 + 50) / 100 = 8.
std::vector<int> scaled_luminance(int q) {
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    std::vector<int> t(64);
    for (int k = 0; k < 64; ++k) {
        const int e = (luminance[zigzag[k]] * scale + 50) / 100;
        // The clamp matters at both ends: at quality 100 the scale is 0 and each entry would be 0,
        // and at quality 1 even the smallest base value, 10, gives 500, so that whole table is
        // 255.
        t[static_cast<size_t>(k)] = e < 1 ? 1 : e > 255 ? 255 : e;
    }
    return t;
}

// One table of a DQT payload: precision 0 (8-bit) or 1 (16-bit).
bytes table(int precision, int id, const std::vector<int>& entries) {
    // The shift binds tighter than the `|`, so precision 1 with id 2 gives 0x12. Neither value is
    // checked, which lets the cases build headers with precision 2 or id 4.
    bytes t = {static_cast<unsigned char>(precision << 4 | id)};
    for (int e : entries) {
        // Any precision but 0 writes two bytes an entry, high byte first: 510 becomes 0x01 0xFE.
        if (precision) t.push_back(static_cast<unsigned char>(e >> 8));
        t.push_back(static_cast<unsigned char>(e));
    }
    return t;
}

// A frame header of the components' table ids (8x8 pixels).
bytes frame(const std::vector<int>& table_ids) {
    // Sample precision, height and width as two bytes each, then the component count. Components
    // are numbered from 1 whatever tables they name.
    bytes p = {8, 0, 8, 0, 8, static_cast<unsigned char>(table_ids.size())};
    for (size_t c = 0; c < table_ids.size(); ++c)
        samples::append(p, {static_cast<unsigned char>(c + 1), 0x11, static_cast<unsigned char>(table_ids[c])});
    return samples::jpeg_segment(0xC0, p);
}

// SOI, the segments, then a scan's start: what the estimate reads.
bytes jpeg_of(const std::vector<bytes>& segments) {
    // Segments are joined as they are, with no check, so malformed ones reach the estimate intact.
    // The scan header's length of 8 counts its own two bytes and the six after them; no scan data
    // follows.
    bytes out = {0xFF, 0xD8};
    for (const bytes& s : segments) samples::append(out, s);
    samples::append(out, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    return out;
}

// Puts all the tables into one segment. A single 8-bit table makes 65 payload bytes, so the length
// field holds 67 (0x43) and the segment takes 69 bytes with its marker.
bytes dqt(const std::vector<bytes>& tables) {
    bytes payload;
    for (const bytes& t : tables) samples::append(payload, t);
    return samples::jpeg_segment(0xDB, payload);
}

// Every quality 1..100, written by the library's writer and by the compact
// one, is read back exactly: no two qualities share their tables.
TEST(JpegQuality, EveryQualityOfTheLibrarysWritersIsReadBackExactly) {
    const fixture::image img = fixture::noise(16, 16, 7);
    // The null needs a typed variable: a bare `nullptr` in the braced list beside a pointer would
    // leave the list's element type undeducible.
    const image_writers* const default_writers = nullptr;
    for (const image_writers* writers : {default_writers, host_stage_table.compact_writers}) {
        for (int q = 1; q <= 100; ++q) {
            const quality_estimate e = estimate(written(img, q, writers));
            EXPECT_EQ(e.from, FMT_JPEG);
            EXPECT_EQ(e.quality, q) << (writers ? "compact" : "default");
            EXPECT_TRUE(e.exact) << q;
        }
    }
}

struct framing_case {
    const char* what;
    bytes file;
    int quality;  // 0: none
    bool exact;
};

// Lets GoogleTest name a failing case by its label instead of dumping the object's bytes.
std::ostream& operator<<(std::ostream& os, const framing_case& c) { return os << c.what; }

std::vector<framing_case> framing_cases() {
    const std::vector<int> q75 = scaled_luminance(75), q50 = scaled_luminance(50), q1 = scaled_luminance(1);
    std::vector<int> nudged = q75;
    // Entry 10 is luminance[32] = 18, scaled to 9 at quality 75 and raised here to 10.
    nudged[10] += 1;  // one entry off: nearest 75
    std::vector<int> doubled(64);
    // Every entry of `q1` is 255, so each becomes 510. Quality 2 already has an entry of 250,
    // which leaves 1 as the single nearest.
    for (size_t k = 0; k < 64; ++k) doubled[k] = 2 * q1[k];  // past 255: nearest 1
    bytes cut_table = dqt({table(0, 0, q50)});
    cut_table.resize(cut_table.size() - 1);
    // Byte 3 is the low byte of the length, going from 0x43 to 0x42. Without this the segment
    // would reach into the next marker and test a different fault.
    cut_table[3] = static_cast<unsigned char>(cut_table[3] - 1);  // the length agrees: the table is short
    bytes long_segment = dqt({table(0, 0, q50)});
    long_segment[3] = static_cast<unsigned char>(long_segment[3] + 1);  // runs one byte into the next marker
    // Built by hand because `jpeg_of` would append ten bytes of scan header, enough to fill the
    // five removed below. The file ends at 66 bytes while its segment runs to 71.
    bytes past_end = {0xFF, 0xD8};
    samples::append(past_end, dqt({table(0, 0, q50)}));
    past_end.resize(past_end.size() - 5);
    // Where a case holds two tables, the one that must not be used is at quality 1, so choosing it
    // would give 1 instead of 75.
    return {
        {"one grey component", jpeg_of({dqt({table(0, 0, q50)}), frame({0})}), 50, true},
        {"16-bit tables are compared as values", jpeg_of({dqt({table(1, 0, q50)}), frame({0})}), 50, true},
        {"16-bit entries past 255: the nearest", jpeg_of({dqt({table(1, 0, doubled)}), frame({0})}), 1, false},
        {"one entry off: the nearest", jpeg_of({dqt({table(0, 0, nudged)}), frame({0})}), 75, false},
        {"the frame names the table", jpeg_of({dqt({table(0, 0, q1), table(0, 2, q75)}), frame({2})}), 75, true},
        {"the last table of an id counts",
         jpeg_of({dqt({table(0, 0, q1)}), dqt({table(0, 0, q75)}), frame({0})}), 75, true},
        {"tables after the frame header", jpeg_of({frame({0}), dqt({table(0, 0, q75)})}), 75, true},
        {"no frame header: table 0", jpeg_of({dqt({table(0, 0, q75)})}), 75, true},
        {"fill bytes before a marker", jpeg_of({bytes{0xFF, 0xFF}, dqt({table(0, 0, q75)}), frame({0})}), 75, true},
        {"no tables", jpeg_of({frame({0})}), 0, false},
        {"a component's table missing", jpeg_of({dqt({table(0, 0, q75)}), frame({1})}), 0, false},
        {"a second component's table missing", jpeg_of({dqt({table(0, 0, q75)}), frame({0, 1})}), 0, false},
        {"precision 2", jpeg_of({dqt({table(2, 0, q75)}), frame({0})}), 0, false},
        {"table id 4", jpeg_of({dqt({table(0, 4, q75)}), frame({0})}), 0, false},
        {"a table shorter than its segment says", jpeg_of({cut_table, frame({0})}), 0, false},
        {"a segment longer than its tables", jpeg_of({long_segment, frame({0})}), 0, false},
        {"a segment past the end", past_end, 0, false},
        {"a length below 2", jpeg_of({bytes{0xFF, 0xDB, 0x00, 0x01}, dqt({table(0, 0, q75)})}), 0, false},
        {"bytes between segments", jpeg_of({dqt({table(0, 0, q75)}), bytes{0x00}, frame({0})}), 0, false},
        {"a frame of no components",
         jpeg_of({dqt({table(0, 0, q75)}), samples::jpeg_segment(0xC0, {8, 0, 8, 0, 8, 0})}), 0, false},
        {"no SOI", bytes{0xFF, 0xDB, 0x00, 0x43, 0x00}, 0, false},
        {"nothing", bytes{}, 0, false},
    };
}

class JpegQualityFraming : public ::testing::TestWithParam<framing_case> {};

TEST_P(JpegQualityFraming, ReadsTheTablesOrNothing) {
    const framing_case& c = GetParam();
    const quality_estimate e = estimate(c.file);
    EXPECT_EQ(e.quality, c.quality);
    EXPECT_EQ(e.exact, c.exact);
    // The format stays JPEG even when no quality is found, which lets `kept_quality` tell
    // unreadable tables from an input of another format.
    EXPECT_EQ(e.from, FMT_JPEG);
}

// The cases are numbered rather than named, as their labels contain spaces, which test names do
// not allow.
INSTANTIATE_TEST_SUITE_P(Cases, JpegQualityFraming, ::testing::ValuesIn(framing_cases()));

TEST(JpegQuality, CutAnywhereIsNeverReadPastTheEnd) {
    const bytes whole = written(fixture::noise(8, 8, 3), 80, nullptr);
    for (size_t n = 0; n < 400 && n < whole.size(); ++n) {
        // Each prefix gets a vector of its own: a read past byte n then leaves the vector, instead
        // of quietly landing on the rest of `whole`.
        const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const quality_estimate e = estimate(cut);
        // A cut gives either no quality or the full, exact answer; a half-read table must not
        // produce a near guess.
        EXPECT_TRUE(e.quality == 0 || (e.quality == 80 && e.exact)) << n;
    }
}

void keep_note(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

// A quality of 0 falls back to 92, and `from` then decides which reason the note gives. Only an
// exact match is kept silently.
TEST(JpegQuality, KeptQualityAndItsNote) {
    struct {
        quality_estimate own;
        int quality;
        const char* note;  // null: none
    } const cases[] = {
        {{FMT_JPEG, 63, true}, 63, nullptr},
        {{FMT_JPEG, 87, false}, 87,
         "quality: the input's quantisation tables match no quality exactly; written at 87, the nearest (an "
         "estimate)"},
        {{FMT_JPEG, 0, false}, 92,
         "quality: no JPEG quality to keep (the input's quantisation tables cannot be read); written at 92"},
        {{FMT_PNG, 0, false}, 92, "quality: no JPEG quality to keep (the input is not a JPEG); written at 92"},
        {{FMT_BMP, 0, false}, 92, "quality: no JPEG quality to keep (the input is not a JPEG); written at 92"},
        {{FMT_NONE, 0, false}, 92, "quality: no JPEG quality to keep (the input is not a JPEG); written at 92"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        EXPECT_EQ(kept_quality(c.own, note_sink{keep_note, &notes}), c.quality);
        // Comparing whole vectors checks the number of notes as well as the text, so a repeated
        // note fails too.
        EXPECT_EQ(notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
        EXPECT_EQ(kept_quality(c.own, note_sink{}), c.quality);  // nowhere to say it
    }
}

}  // namespace
