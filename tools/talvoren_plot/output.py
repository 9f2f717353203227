"""Writing what talvoren-plot makes, whole or not at all: a regular file
(also one a symbolic link points to) is replaced through a temporary file
beside it, so a full disk leaves the old file as it was; anything else (a
FIFO, a device, /dev/stdout) is written in place."""

import errno
import os
import stat
import sys
import tempfile

from .results import PROG

MAX_LINKS = 40  # as the kernel's own limit on a path's symbolic links
TEMP_SUFFIX = ".tmp"
EXIT_WRITE = 1


class WriteError(Exception):
    """An output could not be written: the message is the whole line, the
    status EXIT_WRITE."""


def say(line):
    """One line on standard error, unless it is closed."""
    if sys.stderr is not None:
        print(line, file=sys.stderr)


def write_stdout(text):
    """The text on standard output, every byte or a WriteError: written to
    the descriptor itself, as the text stream may lose what a broken pipe
    refuses."""
    try:
        if sys.stdout is None:
            raise OSError(errno.EBADF, "standard output is closed")
        sys.stdout.flush()
        _write_all(sys.stdout.fileno(), text.encode("utf-8",
                                                    "surrogateescape"))
    except OSError as e:
        raise WriteError("%s: cannot write standard output: %s"
                         % (PROG, e.strerror or e))


def _stat(path):
    try:
        return os.stat(path)
    except FileNotFoundError:
        return None


def _replaced_path(path):
    """The file to replace for path: the end of its symbolic links; None
    when the path names an open file through /proc (/dev/stdout and
    /dev/fd/N do), which is written in place like a device."""
    for _ in range(MAX_LINKS):
        folder = os.path.realpath(os.path.dirname(os.path.abspath(path)))
        if folder == "/proc" or folder.startswith("/proc/"):
            return None
        path = os.path.join(folder, os.path.basename(path))
        if not os.path.islink(path):
            return path
        path = os.path.join(folder, os.readlink(path))
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP))


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _write_in_place(path, data):
    # No O_CREAT or O_TRUNC: the path exists and is not a regular file.
    fd = os.open(path, os.O_WRONLY)
    try:
        _write_all(fd, data)
    finally:
        os.close(fd)


def _new_file_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _replace(target, data, old):
    """Writes a temporary file beside target, flushed to the disk with the
    old file's mode, and renames it over target."""
    folder, base = os.path.split(target)
    fd, temp = tempfile.mkstemp(prefix="." + base + ".", suffix=TEMP_SUFFIX,
                                dir=folder)
    try:
        try:
            os.fchmod(fd, stat.S_IMODE(old.st_mode) if old
                      else _new_file_mode())
            _write_all(fd, data)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise
    try:
        # The rename itself reaches the disk with the folder's entry.
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder_fd)
        finally:
            os.close(folder_fd)
    except OSError:
        pass  # the file is in place; some file systems refuse this sync


def write_file(path, data):
    """Writes the bytes to path, '-' for standard output; raises WriteError
    with the line to print."""
    if path == "-":
        return write_stdout(data.decode())
    try:
        old = _stat(path)
        target = None
        if old is None or stat.S_ISREG(old.st_mode):
            target = _replaced_path(path)
        if target is None:
            _write_in_place(path, data)
        else:
            _replace(target, data, old)
    except OSError as e:
        raise WriteError("%s: cannot write %s: %s"
                         % (PROG, path, e.strerror or e))
