// SPDX-License-Identifier: MIT
// The walk over a JPEG's marker segments that finds a Huffman table of more
// than 256 symbols wherever the decoder would read one, and nowhere else.
#include "jpeg_guard.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "fixture.h"

namespace {

using pixtune::detail::jpeg_has_oversized_dht;
using samples::bytes;

bytes join(const std::vector<bytes>& parts) {
    bytes out;
    for (const bytes& p : parts) samples::append(out, p);
    return out;
}

// One table's payload: counts adding up to `symbols` (up to 255 codes of 8
// bits, then of 9 bits and so on up, then of 7 bits and so on down) and that
// many symbol bytes.
bytes table(int table_class, int id, int symbols) {
    bytes counts(16, 0);
    int left = symbols;
    for (int index : {7, 8, 9, 10, 11, 12, 13, 14, 15, 6, 5, 4, 3, 2, 1, 0}) {
        const int here = left < 255 ? left : 255;
        counts[static_cast<size_t>(index)] = static_cast<unsigned char>(here);
        left -= here;
    }
    return samples::dht_table(table_class, id, counts, bytes(static_cast<size_t>(symbols), 0x11));
}

bytes dht(const std::vector<bytes>& tables) { return samples::jpeg_segment(0xC4, join(tables)); }
bytes dht(int symbols) { return dht({table(1, 0, symbols)}); }

const bytes soi = {0xFF, 0xD8};
const bytes eoi = {0xFF, 0xD9};
const bytes sof = samples::jpeg_segment(0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
const bytes sos = samples::jpeg_segment(0xDA, {1, 1, 0x00, 0, 63, 0});
bytes dqt() {
    bytes payload = {0x00};
    payload.insert(payload.end(), 64, 1);
    return samples::jpeg_segment(0xDB, payload);
}
// Entropy-coded data with a stuffed 0xFF, restart markers and fill bytes.
const bytes scan_data = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD7, 0x00, 0xFF, 0xFF, 0x00, 0x78};

struct guard_case {
    const char* label;
    bytes content;
    bool oversized;
};

void PrintTo(const guard_case& c, std::ostream* os) { *os << c.label; }

class JpegGuard : public testing::TestWithParam<guard_case> {};

TEST_P(JpegGuard, FindsTheTablesTheDecoderWouldRead) {
    const guard_case& c = GetParam();
    EXPECT_EQ(jpeg_has_oversized_dht(c.content.data(), static_cast<int64_t>(c.content.size())), c.oversized);
}

bytes cut(bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Walk, JpegGuard,
    testing::Values(
        guard_case{"tables_of_256_and_fewer", join({soi, dqt(), dht(256), dht(12), sof, sos, scan_data, eoi}), false},
        guard_case{"257_before_the_frame", join({soi, dqt(), dht(257), sof, sos, scan_data, eoi}), true},
        guard_case{"4080_before_the_frame", join({soi, dht(4080), sof, sos, scan_data, eoi}), true},
        guard_case{"second_table_of_a_segment", join({soi, dht({table(0, 0, 12), table(1, 1, 300)}), sof, eoi}),
                   true},
        // The decoder refuses these segments at their first table, with its own
        // reason ("bad DHT header", "bad code lengths"), before the large one.
        guard_case{"after_a_bad_table_class", join({soi, dht({table(2, 0, 1), table(1, 1, 300)}), sof, eoi}),
                   false},
        guard_case{"after_a_bad_table_id", join({soi, dht({table(0, 4, 1), table(1, 1, 300)}), sof, eoi}), false},
        guard_case{"after_bad_code_lengths",
                   join({soi,
                         dht({samples::dht_table(0, 0, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}),
                              table(1, 1, 300)}),
                         sof, eoi}),
                   false},
        guard_case{"between_scans", join({soi, dht(12), sof, sos, scan_data, dht(257), sos, scan_data, eoi}), true},
        guard_case{"after_a_restart_interval",
                   join({soi, samples::jpeg_segment(0xDD, {0, 1}), sof, sos, scan_data, dht(300), eoi}), true},
        guard_case{"after_padding_before_the_frame", join({soi, dqt(), {0x00, 0x17, 0x42}, dht(257), sof, eoi}),
                   true},
        guard_case{"after_fill_bytes", join({soi, {0xFF, 0xFF, 0xFF}, dht(257), sof, eoi}), true},
        guard_case{"counts_cut_off_at_the_end", cut(join({soi, dqt(), dht(600)}), 600 + 4), true},
        // Bytes that only look like a DHT segment.
        guard_case{"inside_an_app_segment", join({soi, samples::jpeg_segment(0xE1, dht(257)), sof, eoi}), false},
        guard_case{"inside_a_comment", join({soi, samples::jpeg_segment(0xFE, dht(300)), sof, eoi}), false},
        guard_case{"stuffed_inside_scan_data", join({soi, sof, sos, {0xFF, 0x00, 0xC4, 0x00, 0x13}, table(1, 0, 300), eoi}),
                   false},
        guard_case{"after_the_end_of_image", join({soi, sof, sos, scan_data, eoi, dht(257)}), false},
        guard_case{"after_an_unknown_marker", join({soi, samples::jpeg_segment(0xC8, {1, 2}), dht(257), sof, eoi}),
                   false},
        guard_case{"after_garbage_past_the_frame", join({soi, sof, {0x00}, dht(257), eoi}), false},
        guard_case{"after_the_frame_of_an_unread_kind", join({soi, samples::jpeg_segment(0xC3, {8, 0, 1, 0, 1, 1, 1, 0x11, 0}), dht(257), eoi}),
                   false},
        guard_case{"without_start_of_image", join({{0xFF, 0xD9}, dht(257), sof, eoi}), false},
        guard_case{"png_bytes", join({samples::png_signature, {0xFF, 0xD8}, dht(257)}), false},
        guard_case{"nothing", {}, false}),
    [](const testing::TestParamInfo<guard_case>& test) { return std::string(test.param.label); });

TEST(JpegGuard, PassesWhatTheEncoderWrites) {
    fixture::temp_dir dir;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        const std::string path = dir.path(name);
        const int width = name[0] == 'a' ? 8 : 61;
        ASSERT_TRUE(fixture::write_image(path, fixture::make(width, 9, [](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 28), 200, 255};
        })));
        const bytes jpeg = fixture::read_bytes(path);
        EXPECT_FALSE(jpeg_has_oversized_dht(jpeg.data(), static_cast<int64_t>(jpeg.size()))) << name;
    }
    const bytes progressive = samples::progressive_grey_jpeg(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(jpeg_has_oversized_dht(progressive.data(), static_cast<int64_t>(progressive.size())));
}

TEST(JpegGuard, ACutFileIsJudgedByTheCountsItHolds) {
    // Bytes past the end read as 0, as the decoder reads them: a file cut
    // before its large table's counts pass 256 holds no large table, one cut
    // anywhere after holds one, even without its symbols.
    const bytes head = join({soi, dqt()});
    const bytes file = join({head, dht(257), sof, sos, scan_data, eoi});
    // 255 of the 257 are counted at 8 bits and 2 at 9 bits, so the total
    // passes 256 with the ninth count byte, after the marker, the length and
    // the table's class and id.
    const size_t oversized_from = head.size() + 4 + 1 + 9;
    for (size_t n = 0; n <= file.size(); ++n) {
        const bool expected = n >= oversized_from;
        EXPECT_EQ(jpeg_has_oversized_dht(file.data(), static_cast<int64_t>(n)), expected) << "cut to " << n;
    }
}

}  // namespace
