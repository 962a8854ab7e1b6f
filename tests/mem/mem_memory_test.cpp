// SPDX-License-Identifier: MIT
// The memory API when memory runs out: every allocation of the decoder and
// the encoders failed in turn (the tests' hook), each call either works or
// fails with PIXTUNE_MEM_ERR_MEMORY and its message, hands out nothing, and
// frees what it took (the sanitizer build's leak check).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune_mem.h"
#include "stb_codec.h"

namespace {

// Builds a small PNG and decodes it while no failure is armed, so both table entries start from
// good input. Each entry is then run with a growing allocation count n until it first succeeds,
// which ends its loop. A failing run must give the memory error code and the entry's exact
// message.
TEST(MemMemory, EveryFailedAllocationIsAMemoryFailure) {
    fixture::temp_dir dir;
    ASSERT_TRUE(fixture::write_image(dir.path("in.png"), fixture::noise(40, 30, 9)));
    const std::vector<unsigned char> png = fixture::read_bytes(dir.path("in.png"));
    pixtune_mem_image* image = nullptr;
    ASSERT_EQ(pixtune_mem_decode(png.data(), png.size(), 0, &image, nullptr), 1);
    struct call {
        const char* what;
        std::string message;
        // A plain function pointer, so the lambdas capture nothing; each takes both inputs and
        // ignores the one it has no use for.
        int (*run)(const std::vector<unsigned char>& png, const pixtune_mem_image* image, pixtune_mem_error* err);
    };
    const std::vector<call> calls = {
        {"decode", "decode: cannot decode (outofmem)",
         [](const std::vector<unsigned char>& bytes, const pixtune_mem_image*, pixtune_mem_error* err) {
             pixtune_mem_image* out = nullptr;
             const int ok = pixtune_mem_decode(bytes.data(), bytes.size(), 0, &out, err);
             // 2 lies outside the API's 1 and 0, so the loop can tell a failure that still set an
             // output from an ordinary one.
             if (!ok && out) return 2;
             pixtune_mem_image_free(out);
             return ok;
         }},
        {"encode PNG", "encode: out of memory",
         [](const std::vector<unsigned char>&, const pixtune_mem_image* img, pixtune_mem_error* err) {
             pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
             o.compact = 1;
             unsigned char* bytes = nullptr;
             size_t count = 0;
             const int ok = pixtune_mem_encode_to_buffer(img, &o, &bytes, &count, err);
             if (!ok && (bytes || count)) return 2;
             pixtune_mem_free(bytes);
             return ok;
         }},
    };
    for (const call& c : calls) {
        SCOPED_TRACE(c.what);
        bool failed_once = false;
        for (int n = 0; n < 64; ++n) {
            pixtune_mem_error err;
            codec_fail_allocations_after(n);
            const int ok = c.run(png, image, &err);
            // Disarmed before the checks, because a failed ASSERT returns from the test and would
            // leave the hook set.
            codec_fail_allocations_after(-1);
            ASSERT_NE(ok, 2) << "handed something out on a failure";
            if (ok) {
                EXPECT_EQ(err.code, PIXTUNE_MEM_OK);
                break;
            }
            failed_once = true;
            EXPECT_EQ(err.code, PIXTUNE_MEM_ERR_MEMORY) << n;
            EXPECT_EQ(std::string(err.message), c.message) << n;
        }
        // If n = 0 already succeeded, the hook never bit and the loop proved nothing.
        EXPECT_TRUE(failed_once);
    }
    pixtune_mem_image_free(image);
}

}  // namespace
