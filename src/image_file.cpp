#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "jpeg_guard.h"
#include "stb_codec.h"

namespace pixtune::detail {
namespace {

// The decoder takes the byte count as a signed 32-bit int.
constexpr int64_t max_input_size = INT64_C(0x7FFFFFFF);

bool same_letters(const char* ext, const char* name) {
    size_t n = std::strlen(name);
    if (std::strlen(ext) != n) return false;
    for (size_t k = 0; k < n; ++k) {
        if ((static_cast<unsigned char>(ext[k]) | 0x20) != (static_cast<unsigned char>(name[k]) | 0x20))
            return false;
    }
    return true;
}

// Where the encoders' bytes go: a stream whose first failed write is remembered.
struct file_sink {
    std::FILE* file;
    bool failed;
};

void sink_write(void* context, void* data, int size) {
    auto* sink = static_cast<file_sink*>(context);
    if (sink->failed || size <= 0) return;
    if (std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size))
        sink->failed = true;
}

// Encodes into an open stream and closes it. True only when every byte was
// accepted, flushed and the close succeeded.
bool write_and_close(std::FILE* file, const rgba_image& image, image_format format) {
    file_sink sink{file, false};
    int encoded = 0;
    if (format == FMT_JPEG)
        encoded = codec_write_jpg(sink_write, &sink, image.width, image.height, image.pixels);
    else if (format == FMT_PNG)
        encoded = codec_write_png(sink_write, &sink, image.width, image.height, image.pixels);
    else
        encoded = codec_write_bmp(sink_write, &sink, image.width, image.height, image.pixels);
    bool ok = encoded != 0 && !sink.failed && std::fflush(file) == 0;
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

int write_in_place(const char* out_path, const rgba_image& image, image_format format) {
    std::FILE* file = std::fopen(out_path, "wb");
    return file && write_and_close(file, image, format) ? 1 : 0;
}

// Gives a replacement the old file's owner and group where the caller may
// (root may; others may keep a group of theirs); otherwise the new file stays
// the caller's.
void keep_owner(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        const int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)group_only;
    }
}

// Creates a new file beside out_path with a name no other file has, mode
// 0666 less the umask. Returns the descriptor (and the name in temp_path),
// or -1.
int create_temp_beside(const char* out_path, char* temp_path, size_t temp_size) {
    const char* slash = std::strrchr(out_path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - out_path) + 1 : 0;
    static const char prefix[] = ".pixtune-";
    static const char suffix[] = ".tmp";
    constexpr size_t tag_len = 12;
    if (dir_len + sizeof prefix + tag_len + sizeof suffix > temp_size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&now);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
        uint64_t bits = seed;
        char* p = temp_path;
        std::memcpy(p, out_path, dir_len);
        p += dir_len;
        std::memcpy(p, prefix, sizeof prefix - 1);
        p += sizeof prefix - 1;
        for (size_t k = 0; k < tag_len; ++k) {
            *p++ = digits[bits % 36];
            bits = bits / 36 ^ (seed >> 7);
        }
        std::memcpy(p, suffix, sizeof suffix);
        int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

heap_block read_file(const char* path, int64_t* size) {
    // Without O_NONBLOCK a FIFO would block the open until a writer appears;
    // with it, the seek below refuses the FIFO at once.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    const int64_t length = ftello(file);
    if (length <= 0 || length > max_input_size || fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    heap_block bytes(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length))));
    if (!bytes) {
        std::fclose(file);
        return nullptr;
    }
    const size_t got = std::fread(bytes.get(), 1, static_cast<size_t>(length), file);
    std::fclose(file);
    if (got != static_cast<size_t>(length)) return nullptr;
    *size = length;
    return bytes;
}

image_format detect_format(const unsigned char* bytes, uint64_t count) {
    if (count < 2) return FMT_NONE;
    if (bytes[0] == 0xFF) return bytes[1] == 0xD8 ? FMT_JPEG : FMT_NONE;
    if (count >= 8 && bytes[0] == 0x89)
        return bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47 ? FMT_PNG : FMT_NONE;
    if (bytes[0] == 0x42 && bytes[1] == 0x4D) return FMT_BMP;
    return FMT_NONE;
}

const char* printable_reason(const char* reason, char* reason_out, size_t out_size) {
    if (!reason || !*reason) reason = "unknown error";
    size_t k = 0;
    for (; reason[k] && k + 1 < out_size; ++k) {
        const unsigned char c = static_cast<unsigned char>(reason[k]);
        reason_out[k] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    reason_out[k] = '\0';
    return reason_out;
}

heap_block decode_image(const unsigned char* bytes, int64_t count, int32_t* width, int32_t* height,
                        char* reason_out, size_t out_size) {
    int w = 0, h = 0;
    const char* reason = nullptr;
    heap_block pixels;
    if (jpeg_guard_refuses(bytes, count))
        reason = "bad DHT header";  // what stb_image 2.28 answers to such a table
    else
        pixels.reset(codec_decode_rgba(bytes, static_cast<int>(count), &w, &h, &reason));
    if (pixels && (w <= 0 || h <= 0)) {
        pixels.reset();
        reason = "0-pixel image";
    }
    if (!pixels) {
        printable_reason(reason, reason_out, out_size);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

image_format format_from_path(const char* out_path, image_format fallback) {
    const char* dot = std::strrchr(out_path, '.');
    if (!dot || !dot[1]) return fallback;
    const char* ext = dot + 1;
    if (same_letters(ext, "jpg") || same_letters(ext, "jpeg")) return FMT_JPEG;
    if (same_letters(ext, "png")) return FMT_PNG;
    if (same_letters(ext, "bmp")) return FMT_BMP;
    return fallback;
}

int encode_image(const char* out_path, const rgba_image& image, image_format format) {
    // A JPEG frame header holds the width and height in 16 bits: the encoder
    // would write a larger size cut short, a file no decoder reads.
    if (format == FMT_JPEG && (image.width > 65535 || image.height > 65535)) return 0;
    struct stat existing {};
    const bool exists = lstat(out_path, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A link, FIFO or device is written through as it is; a directory
        // fails to open.
        return write_in_place(out_path, image, format);
    }

    // A file the caller may not write stays as it is, as with a plain open.
    if (exists && faccessat(AT_FDCWD, out_path, W_OK, AT_EACCESS) != 0) return 0;

    // Write a new file beside the target and rename it over the target only
    // when complete: a failed write leaves what was there untouched.
    char temp_path[PATH_MAX];
    const int fd = create_temp_beside(out_path, temp_path, sizeof temp_path);
    if (fd < 0) {
        // A writable file in a directory that takes no new files can only be
        // written in place.
        if (!exists || (errno != EACCES && errno != EPERM)) return 0;
        return write_in_place(out_path, image, format);
    }
    if (exists) keep_owner(fd, existing);
    if (exists && fchmod(fd, existing.st_mode & 07777) != 0) {
        close(fd);
        unlink(temp_path);
        return 0;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp_path);
        return 0;
    }
    if (!write_and_close(file, image, format) || std::rename(temp_path, out_path) != 0) {
        unlink(temp_path);
        return 0;
    }
    return 1;
}

}  // namespace pixtune::detail
