// SPDX-License-Identifier: MIT
// Test fixtures: tiny images written to a temporary directory with
// stb_image_write, and results read back with stb_image.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

using rgba = std::array<unsigned char, 4>;

struct image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // RGBA, rows from the top

    rgba at(int x, int y) const;
    bool operator==(const image& other) const {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

// One row of the given pixels.
image row(const std::vector<rgba>& pixels);
// width x height pixels from a function of (x, y).
image make(int width, int height, const std::function<rgba(int, int)>& pixel);
// Every level 0..255 in R, G and B of a 256-pixel row (R = G = B = level),
// with alpha varying so that alpha's passage is checked too.
image all_levels();
// Pixels that compress badly (every channel, alpha included, from one
// linear congruential sequence), different for every seed.
image noise(int width, int height, unsigned seed);

// A directory under the system's temporary directory, removed with its
// contents when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    const std::string& root() const { return root_; }
    // The names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string root_;
};

// Writes by extension: .png, .bmp, .jpg (quality 92). Returns success.
bool write_image(const std::string& path, const image& img);
// Writes a JPEG of that quality, as stb_image_write does.
bool write_jpeg(const std::string& path, const image& img, int quality);
// Reads any file stb_image reads, as RGBA; width 0 when it cannot.
image read_image(const std::string& path);

// The names in a directory but "." and "..", sorted; empty when it cannot
// be read.
std::vector<std::string> entries_of(const std::string& dir);

bool exists(const std::string& path);
std::vector<unsigned char> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// Writes `input` as PNG, runs call(in_path, out_path) into a PNG and returns
// the pixels read back. Fails the test if the call does not return 1.
image through(const image& input, const std::function<int(const char*, const char*)>& call);

// Runs call on a new thread with a stack of stack_bytes (or the system's
// least, where that is more) and waits for it; false when the thread could
// not be started. A call that needs more stack
// than that ends the test program.
bool run_with_stack(size_t stack_bytes, const std::function<void()>& call);

// The stack a file call must fit, that of a host's small thread: 64 KiB
// (include/pixtune.h), or the system's least where that is more. The address sanitizer's frames are several times
// larger, so its build gives them four times as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t small_thread_stack = size_t{256} << 10;
#else
constexpr size_t small_thread_stack = size_t{64} << 10;
#endif

}  // namespace fixture

namespace fixture {

// Runs the program with the arguments (no shell), waits, and returns its
// exit code (or -1 if it did not exit normally); its standard error goes
// into *err when given.
int run_program(const std::string& program, const std::vector<std::string>& args, std::string* err = nullptr);

}  // namespace fixture
