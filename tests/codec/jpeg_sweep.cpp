// SPDX-License-Identifier: MIT
// The JPEG writer's large sweep, too long for the test command: every
// photograph of mate-backgrounds' nature set, whole, at every quality from
// FIRST to LAST (default 1..100), on every kernel set this machine has,
// compared byte for byte with the reference writer. Prints one line per
// encode that differs and a summary; exits 1 if any differed.
//   pixtune_jpeg_sweep [FIRST LAST]
#include <cstdio>
#include <cstdlib>

#include "jpeg_oracle.h"

int main(int argc, char** argv) {
    using namespace jpeg_oracle;
    const int first = argc > 2 ? std::atoi(argv[1]) : 1;
    const int last = argc > 2 ? std::atoi(argv[2]) : 100;
    long compared = 0, differing = 0;
    for (const std::string& path : photo_paths()) {
        const image photo = decode_file(path);
        if (photo.width == 0) {
            std::fprintf(stderr, "pixtune_jpeg_sweep: cannot read %s (Debian: mate-backgrounds)\n", path.c_str());
            return 2;
        }
        long photo_differing = 0;
        for (int quality = first; quality <= last; ++quality) {
            const bytes expected = reference(photo, quality);
            using pixtune::detail::kernel_set;
            for (kernel_set set : {kernel_set::sse2, kernel_set::avx2, kernel_set::neon}) {  // portable: the reference
                if (!pixtune::detail::force_kernels(set)) continue;
                const bytes got = written(photo, quality);
                ++compared;
                if (got != expected) {
                    ++differing;
                    ++photo_differing;
                    std::printf("differs: %s quality %d, %s\n", path.c_str(), quality,
                                set == kernel_set::sse2 ? "sse2" : set == kernel_set::avx2 ? "avx2" : "neon");
                }
            }
            pixtune::detail::unforce_kernels();
        }
        std::printf("%s (%dx%d): %ld differing\n", path.c_str(), photo.width, photo.height, photo_differing);
        std::fflush(stdout);
    }
    std::printf("%ld encodes compared, %ld differing\n", compared, differing);
    return differing ? 1 : 0;
}
