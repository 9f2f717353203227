// The result's way out: a file replaced through a temporary one, or a
// FIFO, device or open file written in place.
#include "sweep/report/output.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "sweep/text/numbers.h"
#include "sweep/machine/stop_signals.h"

namespace {

constexpr char temporary_suffix[] = ".tmp.XXXXXX";
constexpr int most_links = 40;  // the kernel's own limit on a path's links
constexpr mode_t new_file_mode = 0666;  // less the umask, as any new file
constexpr mode_t permission_bits = 07777;

// The output as a message names it: the path as given, or standard output.
std::string named(const std::string &shown) {
    return shown.empty() ? "standard output" : shown;
}

std::string cannot_write(const std::string &shown, int error) {
    return "cannot write " + named(shown) + ": " + std::strerror(error);
}

std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The type of the file system a directory is on, or 0 when it cannot be
// told (a directory that does not exist).
long file_system_of(const std::string &directory) {
    struct statfs fs;
    if (statfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return 0;
    return static_cast<long>(fs.f_type);
}

// A link on /proc (/dev/stdout ends at /proc/self/fd/1) is a handle to a
// file already open, often a pipe or one opened for appending: not a name
// to put a new file under.
bool on_proc(const std::string &directory) {
    return file_system_of(directory) == PROC_SUPER_MAGIC;
}

// The name of the kernel's own file system a directory is on, or nullptr.
// Its files are the kernel's reports and settings (root may open
// /proc/version for writing, and writing /proc/sys or /sys changes the
// system), and it takes no new file: no place for a result.
const char *kernel_file_system(const std::string &directory) {
    static const std::pair<long, const char *> kinds[] = {
        {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
        {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"},
        {DEBUGFS_MAGIC, "debugfs"},       {TRACEFS_MAGIC, "tracefs"},
        {SECURITYFS_MAGIC, "securityfs"}, {BPF_FS_MAGIC, "bpf"}};
    const long type = file_system_of(directory);
    for (const auto &[magic, name] : kinds)
        if (type == magic) return name;
    return nullptr;
}

// Where a chain of symbolic links ends, a name that need not exist yet;
// empty with errno set for too many links. Sets *handle to the first link
// of the chain that lives on /proc, if any.
std::string link_end(std::string path, std::string *handle) {
    for (int links = 0; links < most_links; ++links) {
        char to[PATH_MAX];
        ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
        if (n < 0) return path;  // not a link (or nothing there yet)
        to[n] = '\0';
        if (handle->empty() && on_proc(directory_of(path))) *handle = path;
        path = to[0] == '/' ? to : directory_of(path) + to;
    }
    errno = ELOOP;
    return "";
}

// The descriptor a handle such as /proc/self/fd/1 or /dev/fd/1 names when
// it is one of this process's own, or -1: its directory is this process's
// descriptor directory.
int own_descriptor(const std::string &handle) {
    char dir[PATH_MAX], own[PATH_MAX];
    std::string name = handle.substr(directory_of(handle).size());
    std::optional<long long> fd = whole_number(name);
    if (!fd || *fd > INT_MAX ||
        !realpath(directory_of(handle).c_str(), dir) ||
        !realpath("/proc/self/fd", own) || std::strcmp(dir, own) != 0)
        return -1;
    return static_cast<int>(*fd);
}

int write_all(int fd, const std::string &text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string open_in_place(Output &o, bool regular) {
    // Appending to an open regular file keeps what its opener meant: a
    // file just truncated by the shell gets the document, a log opened
    // with >> keeps its lines.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_APPEND : 0);
    o.in_place_fd = open(o.shown.c_str(), flags);
    return o.in_place_fd < 0 ? cannot_write(o.shown, errno) : "";
}

// A FIFO is opened at once when its reader is there, and otherwise waits
// for one until the first stop signal: waiting on, the run could only be
// ended by a second signal, with nothing written.
std::string open_fifo(Output &o) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    const std::string no_reader =
        "cannot write " + o.shown + ": no reader had opened it when the run "
        "was stopped";
    o.in_place_fd = open(o.shown.c_str(), flags | O_NONBLOCK);
    if (o.in_place_fd >= 0) {
        fcntl(o.in_place_fd, F_SETFL, fcntl(o.in_place_fd, F_GETFL) & ~O_NONBLOCK);
        return "";
    }
    if (errno != ENXIO) return cannot_write(o.shown, errno);  // ENXIO: no reader yet
    stop_signals_end_waits(true);
    if (!stop_signal_caught()) o.in_place_fd = open(o.shown.c_str(), flags);
    int error = errno;
    stop_signals_end_waits(false);
    if (o.in_place_fd >= 0) return "";
    return stop_signal_caught() ? no_reader : cannot_write(o.shown, error);
}

// Why a descriptor cannot take the result (not open, or open for reading
// only), or "".
std::string unwritable_descriptor(int fd, const std::string &shown) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return cannot_write(shown, errno);
    int mode = flags & O_ACCMODE;
    if (mode != O_WRONLY && mode != O_RDWR)
        return "cannot write " + named(shown) +
               ": open for reading only, expected a descriptor open for "
               "writing";
    return "";
}

// One of this process's descriptors is written through itself, never
// reopened: reopened for writing, a file the shell opened for reading
// (/dev/stdin < r.table) would get the document.
std::string write_through(Output &o, int fd) {
    std::string problem = unwritable_descriptor(fd, o.shown);
    if (!problem.empty()) return problem;
    o.in_place_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return o.in_place_fd < 0 ? cannot_write(o.shown, errno) : "";
}

// Why path, which leads to end, is no place for a result: a file of the
// kernel's own file system; or "".
std::string kernel_file_problem(const std::string &path, const std::string &end) {
    const char *kernel = kernel_file_system(directory_of(end));
    if (!kernel) return "";
    return "cannot write " + path + ": " +
           (end == path ? "it" : end + ", where it leads,") + " is on the "
           "kernel's " + kernel + " file system, which holds the kernel's "
           "files, not results, expected a file elsewhere";
}

// Why no temporary file could be made beside the target (errno error):
// what is wrong is its directory, not the file, which may well be
// writable. A directory that is not there is the path's own error.
std::string directory_problem(const std::string &shown,
                              const std::string &target, int error) {
    if (error == ENOENT || error == ENOTDIR) return cannot_write(shown, error);
    const std::string directory = directory_of(target);
    return "cannot write " + shown + ": no new file can be made in " +
           (directory.empty() ? "the current directory"
                              : "its directory " + directory) +
           " (" + std::strerror(error) + "), where the result is written "
           "first and then renamed, expected a directory this process may "
           "write";
}

// A temporary file beside the target, or -1 with errno set. Its name is
// the target's, cut where it would not leave room for the suffix within
// NAME_MAX.
int make_temporary(const std::string &target, std::string *tmp) {
    const std::size_t room = NAME_MAX - (sizeof temporary_suffix - 1);
    std::string directory = directory_of(target);
    *tmp = directory + target.substr(directory.size(), room) + temporary_suffix;
    return mkstemp(tmp->data());
}

// The mode (and owner) the new file gets: the old file's, or those of any
// new file here.
void take_over_mode(const std::string &target, int fd) {
    struct stat old;
    if (stat(target.c_str(), &old) == 0) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not permitted (only root may give a file away): ours.
        }
        fchmod(fd, old.st_mode & permission_bits);
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, new_file_mode & ~mask);
}

std::string replace_target(const Output &o, const std::string &text) {
    const std::string &target = o.target;
    std::string tmp;
    int fd = make_temporary(target, &tmp);
    if (fd < 0) return directory_problem(o.shown, target, errno);
    take_over_mode(target, fd);
    int e = write_all(fd, text);
    // On disk before the name moves, so a crash leaves the old file or the
    // new one, never an empty one.
    if (e == 0 && fsync(fd) != 0) e = errno;
    if (close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && std::rename(tmp.c_str(), target.c_str()) != 0) e = errno;
    if (e == 0) return "";
    unlink(tmp.c_str());
    return cannot_write(o.shown, e);
}

}  // namespace

bool output_replaces_a_file(const Output &out) {
    struct stat st;
    return !out.target.empty() && stat(out.target.c_str(), &st) == 0;
}

std::string write_standard_output(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cannot_write("", errno);
    return "";
}

std::string output_prepare(Output *out, const std::string &path) {
    // Past a file-size limit (ulimit -f) the kernel's default is to end
    // the process at the write, leaving the temporary file beside the old
    // one; ignored, the write fails with EFBIG, said in one line, and the
    // temporary file goes.
    std::signal(SIGXFSZ, SIG_IGN);
    Output &o = *out;
    o = Output{};
    o.shown = path;
    // A standard output the shell closed (>&-) or opened for reading would
    // fail only after the whole run.
    if (path.empty()) return unwritable_descriptor(STDOUT_FILENO, path);
    std::string handle;
    std::string end = link_end(path, &handle);
    if (end.empty()) return cannot_write(path, errno);
    int own = handle.empty() ? -1 : own_descriptor(handle);
    if (own >= 0) return write_through(o, own);
    struct stat st;
    bool exists = stat(end.c_str(), &st) == 0;
    if (handle.empty() && exists && S_ISFIFO(st.st_mode)) return open_fifo(o);
    const std::string kernel = handle.empty() ? kernel_file_problem(path, end) : "";
    if (!kernel.empty()) return kernel;
    if (!handle.empty() || (exists && !S_ISREG(st.st_mode)))
        return open_in_place(o, exists && S_ISREG(st.st_mode));
    // A file this process may not write is not replaced behind its back.
    if (exists && access(end.c_str(), W_OK) != 0) return cannot_write(path, errno);
    o.target = end;
    std::string tmp;
    int fd = make_temporary(end, &tmp);
    if (fd < 0) return directory_problem(path, end, errno);
    close(fd);
    unlink(tmp.c_str());
    return "";
}

std::string output_write(Output &o, const std::string &text) {
    if (o.shown.empty()) return write_standard_output(text);
    if (!o.target.empty()) return replace_target(o, text);
    int e = write_all(o.in_place_fd, text);
    if (close(o.in_place_fd) != 0 && e == 0) e = errno;
    o.in_place_fd = -1;
    return e == 0 ? "" : cannot_write(o.shown, e);
}
