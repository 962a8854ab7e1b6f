// SPDX-License-Identifier: MIT
// The metadata copier when memory runs out: each allocation of reading and
// splicing fails in turn (the codec's hook), and what is dropped for it is
// said to be dropped for lack of memory, never called malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "metadata.h"
#include "stb_codec.h"

namespace {

using namespace pixtune::detail;
using samples::bytes;

void keep_note(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

// The notes of one file's metadata read and spliced into `to`, with every
// allocation after the first `allowed` failing.
std::vector<std::string> notes_with(const bytes& file, image_format from, image_format to, int allowed) {
    std::vector<std::string> notes;
    const note_sink sink{keep_note, &notes};
    codec_fail_allocations_after(allowed);
    {
        metadata m;
        collect_metadata(file.data(), file.size(), from, &m);
        byte_buffer out;
        output_splice splice;
        metadata_splice(&m, to, &out, &splice);
        tell_notes(&m, sink);
    }
    codec_fail_allocations_after(-1);
    return notes;
}

TEST(MetadataMemory, WhatIsDroppedForLackOfMemoryIsSaidSo) {
    const bytes profile = samples::icc_profile("memory", 3000);
    bytes iccp = {'p', 0, 0};
    samples::append(iccp, samples::zlib_stored(profile));
    const bytes itxt = samples::xmp_itxt(samples::xmp_packet());
    const bytes png = samples::png_file(2, 2, 8, 2, 0, samples::png_rows(2, 6, [](int, int) { return 7; }),
                                        {{"iCCP", iccp}, {"eXIf", samples::exif_tiff(6, true, {1, 2})}, {"iTXt", itxt}});
    bytes segments = samples::icc_segments(samples::grey_icc_profile(1.0, true));
    samples::append(segments, samples::jpeg_segment(0xE1, std::string("Exif\0\0", 6), samples::exif_tiff(3, false, {})));
    bytes jpeg = {0xFF, 0xD8};
    samples::append(jpeg, segments);
    samples::append(jpeg, {0xFF, 0xD9});

    const struct {
        const bytes* file;
        image_format from;
    } inputs[] = {{&png, FMT_PNG}, {&jpeg, FMT_JPEG}};
    for (const auto& input : inputs) {
        for (image_format to : {FMT_PNG, FMT_JPEG}) {
            SCOPED_TRACE(std::to_string(input.from) + " to " + std::to_string(to));
            ASSERT_EQ(notes_with(*input.file, input.from, to, -1), std::vector<std::string>{});
            bool said = false;
            for (int allowed = 0; allowed < 24; ++allowed) {
                for (const std::string& text : notes_with(*input.file, input.from, to, allowed)) {
                    EXPECT_EQ(text.find("malformed"), std::string::npos) << allowed << ": " << text;
                    EXPECT_NE(text.find("out of memory"), std::string::npos) << allowed << ": " << text;
                    said = true;
                }
            }
            EXPECT_TRUE(said);
        }
    }
}

}  // namespace
