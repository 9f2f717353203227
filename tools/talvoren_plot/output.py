"""Writing what talvoren-plot makes, whole or not at all: a regular file
(also one a symbolic link points to) is replaced through a temporary file
beside it, so a full disk leaves the old file as it was; anything else (a
FIFO, a device, /dev/stdout, '-' for standard output) is written in
place."""

import errno
import fcntl
import os
import re
import stat
import sys
import tempfile

from .errors import PROG, one_line
from .whole_numbers import whole_or_none

MAX_LINKS = 40  # as the kernel's own limit on a path's symbolic links
TEMP_SUFFIX = ".tmp"
TEMP_RANDOM = 8  # the characters mkstemp adds
NAME_MAX = 255  # bytes in one file name, as Linux file systems allow
EXIT_WRITE = 1
STDOUT_FD = 1
# Past the kernel's own limit on a process's descriptors (fs.nr_open).
MAX_FD = (1 << 31) - 1


class WriteError(Exception):
    """An output could not be written: the message is the whole line, the
    status EXIT_WRITE."""


def say(line):
    """One line on standard error, unless it is closed."""
    if sys.stderr is not None:
        print(one_line(line), file=sys.stderr)


def write_stdout(text):
    """The text on standard output, every byte or a WriteError: written to
    the descriptor itself, as the text stream may lose what a broken pipe
    refuses."""
    _write_stdout_bytes(text.encode("utf-8", "surrogateescape"))


def _write_stdout_bytes(data):
    try:
        if sys.stdout is None:
            raise OSError(errno.EBADF, "standard output is closed")
        sys.stdout.flush()
        _write_all(sys.stdout.fileno(), data)
    except OSError as e:
        raise WriteError("%s: cannot write standard output: %s"
                         % (PROG, e.strerror or e))


def _stat(path):
    try:
        return os.stat(path)
    except FileNotFoundError:
        return None


def _own_fd(folder, base):
    """The descriptor N that folder/base names as /proc/PID/fd/N of this
    process (where /dev/stdout and /dev/fd/N lead), else None."""
    m = re.fullmatch(r"/proc/([0-9]+)(?:/task/[0-9]+)?/fd", folder)
    if m and whole_or_none(m.group(1)) == os.getpid():
        return whole_or_none(base, MAX_FD)
    return None


def _replaced_path(path):
    """The file to replace for path: the end of its symbolic links; an int
    when the path names one of this process's descriptors (/dev/stdout,
    /dev/fd/N), which is written itself; None for anything else in
    /proc, which is written in place like a device."""
    for _ in range(MAX_LINKS):
        folder = os.path.realpath(os.path.dirname(os.path.abspath(path)))
        fd = _own_fd(folder, os.path.basename(path))
        if fd is not None:
            return fd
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


def _write_descriptor(fd, data):
    """Writes to an open descriptor where it stands (appending where it
    appends), never re-opened: that would rewind or truncate it."""
    if fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_ACCMODE == os.O_RDONLY:
        raise OSError(errno.EBADF, "descriptor %d is open for reading only"
                      % fd)
    copy = os.dup(fd)
    try:
        _write_all(copy, data)
    finally:
        os.close(copy)


def _write_in_place(path, data, old):
    # No O_CREAT or O_TRUNC: the path exists and is written where it is. A
    # regular file reached through /proc is another process's open file:
    # appended to, never written over from its start.
    flags = os.O_WRONLY
    if old is not None and stat.S_ISREG(old.st_mode):
        flags |= os.O_APPEND
    fd = os.open(path, flags)
    try:
        _write_all(fd, data)
    finally:
        os.close(fd)


def _new_file_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _keep_owner(fd, old):
    try:
        os.fchown(fd, old.st_uid, old.st_gid)
    except OSError:
        pass  # only root may give a file away; the mode is kept all the same


def _replace(path, target, data, old):
    """Writes a temporary file beside target (where path leads), flushed to
    the disk with the old file's mode, and renames it over target."""
    folder, base = os.path.split(target)
    # Replacing is not writing: a file its owner made read-only stays, as
    # does one on a read-only file system, each said as such.
    if old is not None and not os.access(target, os.W_OK):
        code = errno.EROFS if os.statvfs(folder).f_flag & os.ST_RDONLY \
            else errno.EACCES
        raise OSError(code, os.strerror(code))
    # The temporary name fits NAME_MAX however long the target's is.
    room = NAME_MAX - TEMP_RANDOM - len(TEMP_SUFFIX) - 2
    prefix = os.fsencode(base)[:room].decode("utf-8", "ignore")
    try:
        fd, temp = tempfile.mkstemp(prefix="." + prefix + ".",
                                    suffix=TEMP_SUFFIX, dir=folder)
    except OSError as e:
        raise _folder_error(path, target, e)
    try:
        try:
            os.fchmod(fd, stat.S_IMODE(old.st_mode) if old
                      else _new_file_mode())
            if old is not None:
                _keep_owner(fd, old)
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


def _folder_error(path, target, e):
    """What is wrong where no temporary file can be made beside target
    (where path leads): its folder, not the file, which may well be
    writable; a folder that is not there is the path's own error (e, as it
    is)."""
    if e.errno in (errno.ENOENT, errno.ENOTDIR):
        return e
    return WriteError("%s: cannot write %s: no new file can be made in its "
                      "directory %s (%s), where the new file is written "
                      "first and then renamed over it, expected a "
                      "directory this process may write"
                      % (PROG, path, os.path.dirname(target),
                         e.strerror or e))


def is_standard_output(path):
    """Whether path is standard output: '-', or a name of this process's
    descriptor 1 (/dev/stdout, /dev/fd/1)."""
    if path == "-":
        return True
    try:
        return _replaced_path(path) == STDOUT_FD
    except OSError:
        return False


def write_outputs(text, path, data):
    """The text (None for none) on standard output, then the bytes (None
    for none) to path: a command makes both before writing either, so that
    a stop while it draws, the long part, leaves nothing written."""
    if text is not None:
        write_stdout(text)
    if data is not None:
        write_file(path, data)


def write_file(path, data):
    """Writes the bytes to path, '-' for standard output; raises WriteError
    with the line to print."""
    if path == "-":
        return _write_stdout_bytes(data)
    try:
        old = _stat(path)
        target = _replaced_path(path)
        if isinstance(target, int):
            _write_descriptor(target, data)
        elif target is None or (old is not None and
                                not stat.S_ISREG(old.st_mode)):
            _write_in_place(path, data, old)
        else:
            _replace(path, target, data, old)
    except OSError as e:
        raise WriteError("%s: cannot write %s: %s"
                         % (PROG, path, e.strerror or e))
