// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fixture {

// The index is worked out in size_t, since width * height * 4 can pass the range of int. In an
// image 10 wide, (3, 2) is pixel 23, whose bytes start at 92. x and y must lie inside the image;
// nothing here checks them.
rgba image::at(int x, int y) const {
    const size_t k = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {pixels[k], pixels[k + 1], pixels[k + 2], pixels[k + 3]};
}

image row(const std::vector<rgba>& pixels) {
    image img;
    img.width = static_cast<int>(pixels.size());
    img.height = 1;
    for (const rgba& p : pixels) img.pixels.insert(img.pixels.end(), p.begin(), p.end());
    return img;
}

// Calls pixel row by row, x running fastest. noise depends on that order, because its function
// carries state from one pixel to the next.
image make(int width, int height, const std::function<rgba(int, int)>& pixel) {
    image img;
    img.width = width;
    img.height = height;
    img.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const rgba p = pixel(x, y);
            img.pixels.insert(img.pixels.end(), p.begin(), p.end());
        }
    }
    return img;
}

image all_levels() {
    return make(256, 1, [](int x, int) {
        const auto v = static_cast<unsigned char>(x);
        return rgba{v, v, v, static_cast<unsigned char>(255 - x)};
    });
}

// mkdtemp writes the final name over the six X's, so it needs a writable copy ending in a NUL. An
// empty TMPDIR counts as unset.
temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pixtune-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buffer.data();
}

// Works depth first, because rmdir removes only an empty directory. lstat keeps a symbolic link
// from being followed: the link goes, its target stays. Failures are passed over, as the
// destructor calls this.
static void remove_tree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") remove_tree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

temp_dir::~temp_dir() { remove_tree(root_); }

std::vector<std::string> temp_dir::entries() const { return entries_of(root_); }

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting makes lists comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

image noise(int width, int height, unsigned seed) {
    // The sequence advances the by-value parameter through the captured reference, wrapping modulo
    // 2^32. Seed 0 becomes 12345 (0x3039), so the first pixel is {48, 0, 0, 3}.
    return make(width, height, [&seed](int, int) {
        seed = seed * 1103515245u + 12345u;
        return rgba{static_cast<unsigned char>(seed >> 8), static_cast<unsigned char>(seed >> 16),
                    static_cast<unsigned char>(seed >> 24), static_cast<unsigned char>(seed >> 4)};
    });
}

static bool ends_with(const std::string& s, const std::string& tail) {
    // The size test comes first, or the unsigned subtraction would wrap for a short s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The extension is matched with its case: ".PNG" or ".jpeg" writes nothing and gives false.
bool write_image(const std::string& path, const image& img) {
    const char* p = path.c_str();
    if (ends_with(path, ".png")) return stbi_write_png(p, img.width, img.height, 4, img.pixels.data(), img.width * 4) != 0;
    if (ends_with(path, ".bmp")) return stbi_write_bmp(p, img.width, img.height, 4, img.pixels.data()) != 0;
    if (ends_with(path, ".jpg")) return stbi_write_jpg(p, img.width, img.height, 4, img.pixels.data(), 92) != 0;
    return false;
}

bool write_jpeg(const std::string& path, const image& img, int quality) {
    return stbi_write_jpg(path.c_str(), img.width, img.height, 4, img.pixels.data(), quality) != 0;
}

image read_image(const std::string& path) {
    image img;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &img.width, &img.height, &channels, 4);
    if (!data) {
        // The load was given the addresses of both sizes, so they are reset whatever it left
        // there.
        img.width = img.height = 0;
        return img;
    }
    img.pixels.assign(data, data + static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4);
    stbi_image_free(data);
    return img;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a dangling symbolic link exists too.
    return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives the same empty result as an empty file; exists tells them
// apart.
std::vector<unsigned char> read_bytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    // An empty vector's data() may be null. Opening with "wb" has already made the file empty.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

image through(const image& input, const std::function<int(const char*, const char*)>& call) {
    temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    if (!write_image(in, input)) throw std::runtime_error("cannot write fixture");
    // A failed call gives an image of width 0, which the caller has to test for, as map_levels
    // does.
    if (call(in.c_str(), out.c_str()) != 1) return image{};
    return read_image(out);
}

namespace {

// The entry point pthread_create asks for: its argument is the address of the caller's function
// object, which is not copied.
void* run_call(void* call) {
    (*static_cast<const std::function<void()>*>(call))();
    return nullptr;
}

}  // namespace

bool run_with_stack(size_t stack_bytes, const std::function<void()>& call) {
    // No thread has less than the system's least stack (128 KiB on 64-bit
    // ARM, whose pages may be 64 KiB): a host's smallest thread has that.
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    // sysconf gives -1 where it has no limit to tell; the requested size then stands.
    if (least > 0) stack_bytes = std::max(stack_bytes, static_cast<size_t>(least));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                         pthread_create(&thread, &attr, run_call, const_cast<std::function<void()>*>(&call)) == 0;
    pthread_attr_destroy(&attr);
    // Joined only if started, as thread is not set otherwise. The wait also keeps call alive while
    // the new thread uses it.
    if (started) pthread_join(thread, nullptr);
    return started;
}

}  // namespace fixture

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fixture {

int run_program(const std::string& program, const std::vector<std::string>& args, std::string* err) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer. The others point into
    // program and args, which outlive the call.
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the loop below would never see the
    // end of the pipe.
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid: a child that fills it would block, and waiting first
    // would hang both.
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    // Tested only now, so that both pipe ends are closed on this path too. *err is left as it was.
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (err) *err = text;
    // A program ended by a signal gives -1, with what it wrote still in *err.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fixture
