// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "size_limits.h"

namespace pixtune::detail {
namespace {

// Fills the descriptor, then closes it. True only when the close succeeded
// too: a close can still report a deferred write error.
bool write_and_close(int fd, const output_writer& writer) {
    bool ok = writer.write(fd, writer.context);
    if (close(fd) != 0) ok = false;
    return ok;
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

// Owner, group and mode of the file being replaced, set on its replacement
// before any byte of the new image is in it.
bool take_over(int fd, const struct stat* old) {
    if (!old) return true;
    keep_owner(fd, *old);
    return fchmod(fd, old->st_mode & 07777) == 0;
}

// Where an output finally goes: a directory held open and a name in it,
// with what is there (if anything). Every step after finding it works
// relative to the directory, so only the name, never a full path, has to
// fit the kernel's limits.
struct final_place {
    int dir_fd = -1;
    char name[NAME_MAX + 1] = {};
    bool exists = false;
    struct stat existing {};

    final_place() = default;
    final_place(const final_place&) = delete;
    final_place& operator=(const final_place&) = delete;
    ~final_place() {
        if (dir_fd >= 0) close(dir_fd);
    }
};

// Opens the directory part of path (relative to base_fd when path is
// relative) and copies its last component into name. Fails on a last
// component that is empty (a trailing '/'), "." or ".." or longer than a name
// may be: none of them can be replaced by a file.
bool open_parent(int base_fd, const char* path, int* dir_fd, char* name) {
    const char* slash = std::strrchr(path, '/');
    const char* last = slash ? slash + 1 : path;
    const size_t name_len = std::strlen(last);
    if (name_len == 0 || name_len > NAME_MAX || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return false;
    int fd = -1;
    if (!slash) {
        fd = openat(base_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        // The slash stays, so that "/name" opens the root.
        char dir[PATH_MAX];
        const size_t dir_len = static_cast<size_t>(slash - path) + 1;
        if (dir_len >= sizeof dir) return false;
        std::memcpy(dir, path, dir_len);
        dir[dir_len] = '\0';
        fd = openat(base_fd, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    std::memcpy(name, last, name_len + 1);
    *dir_fd = fd;
    return true;
}

// Follows out_path through any chain of symbolic links to the name that is
// finally written: writing through a link in place would leave its target
// half-written by a failure and mixed by concurrent writers, while replacing
// the final name keeps the link a link. A relative link target is taken
// from the directory of the link that holds it. Fails on a loop or a chain
// longer than max_link_hops, or when a directory on the way cannot be opened.
bool find_final_place(const char* out_path, final_place* place) {
    if (!open_parent(AT_FDCWD, out_path, &place->dir_fd, place->name)) return false;
    for (int hop = 0;; ++hop) {
        if (fstatat(place->dir_fd, place->name, &place->existing, AT_SYMLINK_NOFOLLOW) != 0) {
            place->exists = false;
            return errno == ENOENT;  // a missing name (or a dangling link's target) is created
        }
        place->exists = true;
        if (!S_ISLNK(place->existing.st_mode)) return true;
        if (hop == max_link_hops) return false;
        char target[PATH_MAX];
        const ssize_t length = readlinkat(place->dir_fd, place->name, target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
        target[length] = '\0';
        int next_fd = -1;
        if (!open_parent(place->dir_fd, target, &next_fd, place->name)) return false;
        close(place->dir_fd);
        place->dir_fd = next_fd;
    }
}

// The random part of temporary names.
struct name_source {
    uint64_t seed;
};

name_source start_names() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return name_source{static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                       (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&now)};
}

constexpr char temp_prefix[] = ".pixtune-";
constexpr char temp_suffix[] = ".tmp";
constexpr size_t temp_tag_len = 12;
constexpr size_t temp_name_size = sizeof temp_prefix - 1 + temp_tag_len + sizeof temp_suffix;

// Writes the next name ".pixtune-XXXXXXXXXXXX.tmp" into name.
void next_temp_name(name_source* source, char* name) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    source->seed = source->seed * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
    uint64_t bits = source->seed;
    char* p = name;
    std::memcpy(p, temp_prefix, sizeof temp_prefix - 1);
    p += sizeof temp_prefix - 1;
    for (size_t k = 0; k < temp_tag_len; ++k) {
        *p++ = digits[bits % 36];
        bits = bits / 36 ^ (source->seed >> 7);
    }
    std::memcpy(p, temp_suffix, sizeof temp_suffix);
}

// Creates a new file in the directory with a name no other file has, mode
// 0666 less the umask. Returns the descriptor (and the name), or -1 with
// errno from the creation.
int create_named_temp(int dir_fd, char* name) {
    name_source source = start_names();
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_temp_name(&source, name);
        const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives a complete unnamed file a fresh name in the directory. Through /proc
// any user may; where /proc is missing, AT_EMPTY_PATH may still be allowed.
bool name_unnamed(int fd, int dir_fd, char* name) {
    char proc_path[32];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    name_source source = start_names();
    bool through_proc = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_temp_name(&source, name);
        const int linked = through_proc ? linkat(AT_FDCWD, proc_path, dir_fd, name, AT_SYMLINK_FOLLOW)
                                        : linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
        if (linked == 0) return true;
        if (errno == EEXIST) continue;
        if (!through_proc) return false;
        through_proc = false;
        --attempt;
    }
    return false;
}

enum class attempt { written, failed, unavailable };

// Writes the replacement as an unnamed file in the directory and names it
// only once complete, so a process that dies while writing leaves nothing
// behind. "unavailable" where the file system refuses unnamed files or the
// file cannot be named: then the caller writes a named temporary instead.
attempt replace_through_unnamed(const final_place& place, const output_writer& writer) {
    const int fd = openat(place.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return attempt::unavailable;
    if (!take_over(fd, place.exists ? &place.existing : nullptr)) {
        close(fd);
        return attempt::failed;
    }
    if (!writer.write(fd, writer.context)) {
        close(fd);
        return attempt::failed;
    }
    char temp_name[temp_name_size];
    if (!name_unnamed(fd, place.dir_fd, temp_name)) {
        close(fd);
        return attempt::unavailable;
    }
    // A close can still report a deferred write error: check it before the
    // rename, while the old file is still in place.
    if (close(fd) != 0 || renameat(place.dir_fd, temp_name, place.dir_fd, place.name) != 0) {
        unlinkat(place.dir_fd, temp_name, 0);
        return attempt::failed;
    }
    return attempt::written;
}

// Opens an existing name in the directory for writing in place, never
// through a link and never blocking on a FIFO, and checks that what was
// opened is still the kind of file that was found there.
int open_existing(const final_place& place, int extra_flags, bool (*kind_ok)(mode_t)) {
    const int fd = openat(place.dir_fd, place.name,
                          O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | extra_flags);
    if (fd < 0) return -1;  // a FIFO without a reader: ENXIO
    struct stat opened {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &opened) != 0 || !kind_ok(opened.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool is_regular(mode_t mode) { return S_ISREG(mode); }
bool is_device(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode); }
bool is_fifo(mode_t mode) { return S_ISFIFO(mode); }

// A FIFO takes the bytes as they come, when something reads it. A reader
// that goes away midway would raise SIGPIPE, whose default action ends the
// whole host: it is held back on this thread and the one this write raised
// is taken away before the mask is restored; the write fails with EPIPE.
int write_to_fifo(const final_place& place, const output_writer& writer) {
    const int fd = open_existing(place, 0, is_fifo);
    if (fd < 0) return 0;
    sigset_t pipe_only, saved, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_only, &saved) != 0) {
        close(fd);
        return 0;
    }
    sigemptyset(&pending);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const int written = write_and_close(fd, writer) ? 1 : 0;
    sigemptyset(&pending);
    if (!was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return written;
}


}  // namespace

int replace_output(const char* out_path, const output_writer& writer, temp_file kind) {
    final_place place;
    if (!find_final_place(out_path, &place)) return 0;
    if (place.exists) {
        const mode_t mode = place.existing.st_mode;
        // A device takes what is written to it; it cannot be replaced.
        if (is_device(mode)) {
            const int fd = open_existing(place, 0, is_device);
            return fd >= 0 && write_and_close(fd, writer) ? 1 : 0;
        }
        if (S_ISFIFO(mode)) return write_to_fifo(place, writer);
        // A directory, a socket and the like cannot become an image.
        if (!S_ISREG(mode)) return 0;
        // A file the caller may not write stays as it is, as with a plain open.
        if (faccessat(place.dir_fd, place.name, W_OK, AT_EACCESS) != 0) return 0;
    }

    // Write a new file in the final name's directory and rename it over the
    // name only when complete: a failed write leaves what was there untouched.
    if (kind == temp_file::unnamed_first) {
        const attempt unnamed = replace_through_unnamed(place, writer);
        if (unnamed != attempt::unavailable) return unnamed == attempt::written ? 1 : 0;
    }
    char temp_name[temp_name_size];
    const int fd = create_named_temp(place.dir_fd, temp_name);
    if (fd < 0) {
        // A writable file in a directory that takes no new files can only be
        // written in place: the one case where a failed write can damage the
        // file that was there. Any other reason to refuse the temporary (no
        // space, no inodes, no descriptors, a read-only file system) fails.
        if (!place.exists || (errno != EACCES && errno != EPERM)) return 0;
        const int in_place = open_existing(place, O_TRUNC, is_regular);
        return in_place >= 0 && write_and_close(in_place, writer) ? 1 : 0;
    }
    if (!take_over(fd, place.exists ? &place.existing : nullptr)) {
        close(fd);
        unlinkat(place.dir_fd, temp_name, 0);
        return 0;
    }
    if (!write_and_close(fd, writer) ||
        renameat(place.dir_fd, temp_name, place.dir_fd, place.name) != 0) {
        unlinkat(place.dir_fd, temp_name, 0);
        return 0;
    }
    return 1;
}

}  // namespace pixtune::detail

