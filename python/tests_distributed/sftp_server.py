# SPDX-License-Identifier: MIT
"""A small SFTP server over this machine's files, in threads of the test's
process (paramiko's server side): what workers that share no disk with the
caller reach the batch's files through. Password login, one user."""

import contextlib
import os
import socket
import threading

import paramiko

USER, PASSWORD = "pixtune", "pixtune-test"


def _attributes(path, name=None, follow=True):
    attributes = paramiko.SFTPAttributes.from_stat(os.stat(path) if follow else os.lstat(path))
    if name is not None:
        attributes.filename = name
    return attributes


def _answer(work):
    """work()'s value, or the SFTP code of the OSError it raised."""
    try:
        return work()
    except OSError as error:
        return paramiko.SFTPServer.convert_errno(error.errno)


class _Handle(paramiko.SFTPHandle):
    def stat(self):
        return _answer(lambda: paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno())))


class _Files(paramiko.SFTPServerInterface):
    def canonicalize(self, path):
        return os.path.normpath(path if path.startswith("/") else "/" + path)

    def list_folder(self, path):
        return _answer(lambda: [_attributes(os.path.join(path, name), name) for name in os.listdir(path)])

    def stat(self, path):
        return _answer(lambda: _attributes(path))

    def lstat(self, path):
        return _answer(lambda: _attributes(path, follow=False))

    def open(self, path, flags, attr):
        def opened():
            fd = os.open(path, flags, 0o666)
            mode = "r+b" if flags & os.O_RDWR else ("ab" if flags & os.O_APPEND else "wb") if flags & os.O_WRONLY \
                else "rb"
            handle = _Handle(flags)
            handle.filename = path
            handle.readfile = handle.writefile = os.fdopen(fd, mode)
            return handle
        return _answer(opened)

    def _done(self, work, *args):
        return _answer(lambda: (work(*args), paramiko.SFTP_OK)[1])

    def remove(self, path):
        return self._done(os.remove, path)

    def rename(self, old, new):
        return self._done(os.rename, old, new)

    def posix_rename(self, old, new):
        return self._done(os.rename, old, new)

    def mkdir(self, path, attr):
        return self._done(os.mkdir, path)

    def rmdir(self, path):
        return self._done(os.rmdir, path)


class _Login(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        ok = (username, password) == (USER, PASSWORD)
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


@contextlib.contextmanager
def serving():
    """The server, listening on a free port of 127.0.0.1: yields the URL
    prefix of its files ("sftp://USER:PASSWORD@127.0.0.1:PORT")."""
    key = paramiko.RSAKey.generate(2048)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    transports = []
    stop = threading.Event()

    def accept():
        while not stop.is_set():
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            transport = paramiko.Transport(connection)
            transport.add_server_key(key)
            transport.set_subsystem_handler("sftp", paramiko.SFTPServer, _Files)
            transports.append(transport)
            try:
                transport.start_server(server=_Login())
            except (paramiko.SSHException, EOFError, OSError):
                transport.close()

    thread = threading.Thread(target=accept, name="sftp-server", daemon=True)
    thread.start()
    try:
        yield "sftp://%s:%s@127.0.0.1:%d" % (USER, PASSWORD, listener.getsockname()[1])
    finally:
        stop.set()
        # A shutdown wakes the accept that waits; a close alone may not.
        try:
            listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        listener.close()
        thread.join()
        for transport in transports:
            transport.close()
