// SPDX-License-Identifier: MIT
// A decoded JPEG's own quality through the memory API, and
// PIXTUNE_MEM_QUALITY_KEEP: in memory, to a file, and in one call on a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "cli_fixture.h"
#include "pixtune_mem.h"

namespace {

using samples::bytes;

struct image_holder {
    pixtune_mem_image* image = nullptr;
    ~image_holder() { pixtune_mem_image_free(image); }
};

void keep_note(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

bytes encoded(const pixtune_mem_image* image, int format, int quality, std::vector<std::string>* notes = nullptr) {
    pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    o.format = format;
    o.quality = quality;
    o.strip = 1;
    o.note = notes ? keep_note : nullptr;
    o.note_context = notes;
    unsigned char* block = nullptr;
    size_t count = 0;
    pixtune_mem_error err;
    EXPECT_EQ(pixtune_mem_encode_to_buffer(image, &o, &block, &count, &err), 1) << err.message;
    bytes b(block, block + count);
    pixtune_mem_free(block);
    return b;
}

void decode(const bytes& b, pixtune_mem_image** out, unsigned flags = 0) {
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_decode(b.data(), b.size(), flags, out, &err), 1) << err.message;
}

// The first DQT table entry of a file, moved by one: tables of no quality.
bytes with_custom_table(bytes jpeg) {
    for (size_t k = 0; k + 5 < jpeg.size(); ++k) {
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDB) {
            jpeg[k + 5 + 10] = static_cast<unsigned char>(jpeg[k + 5 + 10] + 1);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no DQT";
    return jpeg;
}

class MemQuality : public testing::Test {
protected:
    void SetUp() override {
        image_holder made;
        pixtune_mem_error err;
        ASSERT_EQ(pixtune_mem_image_new(24, 16, &made.image, &err), 1);
        unsigned char* p = pixtune_mem_image_pixels(made.image);
        for (int k = 0; k < 24 * 16 * 4; ++k) p[k] = static_cast<unsigned char>(k * 37 + (k >> 5));
        for (int q = 1; q <= 100; ++q) jpeg[q] = encoded(made.image, PIXTUNE_MEM_JPEG, q);
        png = encoded(made.image, PIXTUNE_MEM_PNG, 0);
    }
    bytes jpeg[101];
    bytes png;
};

// Each quality the library writes is what the decoded image says, exactly;
// an image that is no JPEG says 0.
TEST_F(MemQuality, ADecodedJpegGivesTheQualityItWasWrittenAt) {
    for (int q = 1; q <= 100; ++q) {
        image_holder decoded;
        decode(jpeg[q], &decoded.image, PIXTUNE_MEM_NO_METADATA);
        int exact = -1;
        EXPECT_EQ(pixtune_mem_image_quality(decoded.image, &exact), q);
        EXPECT_EQ(exact, 1) << q;
    }
    image_holder from_png, custom;
    decode(png, &from_png.image);
    int exact = -1;
    EXPECT_EQ(pixtune_mem_image_quality(from_png.image, &exact), 0);
    EXPECT_EQ(exact, 0);
    decode(with_custom_table(jpeg[70]), &custom.image);
    EXPECT_EQ(pixtune_mem_image_quality(custom.image, &exact), 70);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(pixtune_mem_image_quality(nullptr, nullptr), 0);
}

// KEEP writes a JPEG at the image's own quality (the bytes of that quality
// asked for), the nearest with a note for tables of no quality, 92 with a
// note for an image without one; a PNG the same bytes, no note.
TEST_F(MemQuality, KeepWritesAtTheImagesOwnQuality) {
    struct {
        bytes input;
        int quality;
        std::vector<std::string> notes;
    } const cases[] = {
        {jpeg[95], 95, {}},
        {jpeg[37], 37, {}},
        {with_custom_table(jpeg[70]), 70,
         {"quality: the input's quantisation tables match no quality exactly; written at 70, the nearest (an "
          "estimate)"}},
        {png, 92, {"quality: no JPEG quality to keep (the input is not a JPEG); written at 92"}},
    };
    for (const auto& c : cases) {
        image_holder decoded;
        decode(c.input, &decoded.image);
        std::vector<std::string> notes;
        EXPECT_EQ(encoded(decoded.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
                  encoded(decoded.image, PIXTUNE_MEM_JPEG, c.quality));
        EXPECT_EQ(notes, c.notes);
        notes.clear();
        EXPECT_EQ(encoded(decoded.image, PIXTUNE_MEM_PNG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
                  encoded(decoded.image, PIXTUNE_MEM_PNG, 0));
        EXPECT_TRUE(notes.empty());
    }
    image_holder made;
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_image_new(2, 2, &made.image, &err), 1);
    std::vector<std::string> notes;
    EXPECT_EQ(encoded(made.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
              encoded(made.image, PIXTUNE_MEM_JPEG, 92));
    EXPECT_EQ(notes, std::vector<std::string>{"quality: no JPEG quality to keep (the input is not a JPEG); written at 92"});
}

// A host that keeps the pixels apart from the decoded image hands its
// quality on; out of range is refused.
TEST_F(MemQuality, SetQualityGivesAnImageOneToKeep) {
    image_holder made;
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_image_new(8, 8, &made.image, &err), 1);
    ASSERT_EQ(pixtune_mem_image_set_quality(made.image, 64, 1, &err), 1) << err.message;
    int exact = 0;
    EXPECT_EQ(pixtune_mem_image_quality(made.image, &exact), 64);
    EXPECT_EQ(exact, 1);
    std::vector<std::string> notes;
    EXPECT_EQ(encoded(made.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
              encoded(made.image, PIXTUNE_MEM_JPEG, 64));
    EXPECT_TRUE(notes.empty());
    ASSERT_EQ(pixtune_mem_image_set_quality(made.image, 64, 0, &err), 1);
    encoded(made.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes);
    EXPECT_EQ(notes.size(), 1u);
    for (int bad : {-1, 101}) {
        EXPECT_EQ(pixtune_mem_image_set_quality(made.image, bad, 1, &err), 0);
        EXPECT_EQ(err.code, PIXTUNE_MEM_ERR_ARGUMENT);
        EXPECT_EQ(std::string(err.message), "set_quality: quality " + std::to_string(bad) + " out of range 0..100");
    }
    EXPECT_EQ(pixtune_mem_image_set_quality(nullptr, 50, 1, &err), 0);
    EXPECT_EQ(std::string(err.message), "set_quality: NULL image");
}

// In one call on a file, as the tool runs it: one step and a chain; -2 is
// still refused.
TEST_F(MemQuality, RunFileKeepsTheInputsQuality) {
    fixture::temp_dir dir;
    fixture::write_bytes(dir.path("in.jpg"), jpeg[81]);
    pixtune_mem_step step{};
    step.name = "invert";
    pixtune_mem_run_options o = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    pixtune_mem_error err;
    for (const char* name : {"invert", "chain"}) {
        o.quality = PIXTUNE_MEM_QUALITY_KEEP;
        ASSERT_EQ(pixtune_mem_run_file(name, dir.path("in.jpg").c_str(), dir.path("keep.jpg").c_str(), &step, 1, &o, &err), 1)
            << err.message;
        o.quality = 81;
        ASSERT_EQ(pixtune_mem_run_file(name, dir.path("in.jpg").c_str(), dir.path("81.jpg").c_str(), &step, 1, &o, &err), 1);
        EXPECT_EQ(fixture::read_bytes(dir.path("keep.jpg")), fixture::read_bytes(dir.path("81.jpg"))) << name;
    }
    o.quality = -2;
    EXPECT_EQ(pixtune_mem_run_file("chain", dir.path("in.jpg").c_str(), dir.path("x.jpg").c_str(), &step, 1, &o, &err), 0);
    EXPECT_EQ(std::string(err.message), "chain: quality -2 out of range 1..100");
    pixtune_mem_encode_options e = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    e.quality = -2;
    image_holder decoded;
    decode(jpeg[81], &decoded.image);
    EXPECT_EQ(pixtune_mem_write_file(decoded.image, dir.path("x.jpg").c_str(), &e, &err), 0);
    EXPECT_EQ(std::string(err.message), "write: quality -2 out of range 1..100");
}

}  // namespace
