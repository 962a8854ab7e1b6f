// SPDX-License-Identifier: MIT
// The system's reason behind "cannot read" and "cannot write".
//
// The library's message says what failed, not why, and errno after the call
// cannot say it alone: the library's own steps fail on purpose along the way
// (a readlink on a name that is no link, an unnamed temporary the file system
// refuses, an owner it may not keep) and some of its refusals set no errno at
// all (a directory as OUT, a JPEG too large), so errno can name an unrelated
// failure. The tool therefore asks the system again about the same path, with
// the same kind of open, and names only what it is told now. Only the failures
// that no such question can find, those of the writing itself (a full disk, a
// quota, an I/O error), are taken from errno after the call: none of the
// library's deliberate probes ends with one of those.
#include "system_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"

namespace cli {
namespace {

// Failures only the writing of the bytes meets.
bool is_write_failure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG || error == EPIPE;
}

// The directory part of a path, as the library opens it: "." for none.
std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The same message with the reason added, when it ends with what, the path.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

call_errno::call_errno() { errno = 0; }

void call_errno::taken() { value_ = errno; }

int read_errno(const std::string& in) {
    // As the library opens it: never waiting on a FIFO.
    const int fd = open(in.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (lseek(fd, 0, SEEK_END) < 0) {
        error = errno;  // a FIFO or a socket: "Illegal seek"
    } else {
        unsigned char byte = 0;
        if (pread(fd, &byte, 1, 0) < 0) error = errno;
    }
    close(fd);
    return error;
}

int write_errno(const std::string& out, int after_call) {
    struct stat st {};
    if (stat(out.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (S_ISFIFO(st.st_mode)) {
            // No reader: the library's open fails at once with ENXIO.
            const int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return errno;
            close(fd);
        } else if (faccessat(AT_FDCWD, out.c_str(), W_OK, AT_EACCESS) != 0) {
            return errno;
        }
    } else if (errno != ENOENT) {
        return errno;  // "Not a directory", "Too many levels of symbolic links", ...
    } else {
        const std::string dir = directory_of(out);
        if (stat(dir.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        if (faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    }
    if (is_write_failure(after_call)) return after_call;
    // A file system with no block or no inode left fails the next write too.
    struct statvfs fs {};
    if (!S_ISCHR(st.st_mode) && statvfs(directory_of(out).c_str(), &fs) == 0 && (fs.f_bavail == 0 || fs.f_favail == 0) &&
        fs.f_blocks > 0)
        return ENOSPC;
    return 0;
}

int system_errno(const std::string& message, const std::string& in, const std::string& out,
                 const call_errno& after_call) {
    // "NAME: cannot read IN", the path as the library prints it.
    const size_t colon = message.find(": ");
    if (colon == std::string::npos) return 0;
    const std::string what = message.substr(colon + 2);
    if (what == "cannot read " + printable(in)) return read_errno(in);
    if (what == "cannot write " + printable(out)) return write_errno(out, after_call.value());
    return 0;
}

std::string with_system_reason(const std::string& message, const std::string& in, const std::string& out,
                               const call_errno& after_call) {
    return with_system_reason(message, system_errno(message, in, out, after_call));
}

std::string with_system_reason(const std::string& message, int error) {
    if (!error) return message;
    const std::string reason = std::strerror(error);
    return ends_with(message, ": " + reason) ? message : message + ": " + reason;
}

}  // namespace cli
