# SPDX-License-Identifier: MIT
"""The system's reason behind the library's "cannot read" and "cannot write",
added once to its message, as the tool adds it: the same path asked about
again with the same kind of open, and only what the system says now named."""
import errno
import os
import stat

__all__ = []


def _printable(raw):
    return bytes(ord("?") if b < 0x20 or b == 0x7F else b for b in raw)


def _directory_of(path):
    slash = path.rfind(b"/")
    return b"." if slash < 0 else (b"/" if slash == 0 else path[:slash])


def _text(code):
    return os.strerror(code).encode()


def read_reason(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        return _text(error.errno)
    try:
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            return _text(errno.EISDIR)
        os.lseek(fd, 0, os.SEEK_END)
        os.pread(fd, 1, 0)
    except OSError as error:
        return _text(error.errno)
    finally:
        os.close(fd)
    return b""


def write_reason(path):
    try:
        st = os.stat(path)
    except OSError as error:
        if error.errno != errno.ENOENT:
            return _text(error.errno)
        directory = _directory_of(path)
        try:
            st = os.stat(directory)
        except OSError as error:
            return _text(error.errno)
        if not stat.S_ISDIR(st.st_mode):
            return _text(errno.ENOTDIR)
        if not os.access(directory, os.W_OK, effective_ids=os.access in os.supports_effective_ids):
            return _text(errno.EACCES)
    else:
        if stat.S_ISDIR(st.st_mode):
            return _text(errno.EISDIR)
        if stat.S_ISFIFO(st.st_mode):
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC))
            except OSError as error:
                return _text(error.errno)
        elif not os.access(path, os.W_OK, effective_ids=os.access in os.supports_effective_ids):
            return _text(errno.EACCES)
    try:
        fs = os.statvfs(_directory_of(path))
    except OSError:
        return b""
    if not stat.S_ISCHR(st.st_mode) and fs.f_blocks > 0 and (fs.f_bavail == 0 or fs.f_favail == 0):
        return _text(errno.ENOSPC)
    return b""


def with_system_reason(raw, in_path, out_path):
    """raw, the library's message for a call that read in_path and wrote
    out_path, with b": REASON" added to its "cannot read IN" or "cannot
    write OUT" when the system gives one."""
    name, colon, what = raw.partition(b": ")
    if not colon:
        return raw
    in_path, out_path = os.fsencode(in_path), os.fsencode(out_path)
    reason = b""
    if what == b"cannot read " + _printable(in_path):
        reason = read_reason(in_path)
    elif what == b"cannot write " + _printable(out_path):
        reason = write_reason(out_path)
    if not reason or raw.endswith(b": " + reason):
        return raw
    return raw + b": " + reason
