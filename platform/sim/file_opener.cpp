/*
 * Makes a browsable, read-only copy of a FAT or ISO 9660 volume and opens a file manager on it.
 * OpenVolumeCopy reads the volume layout, creates a private temporary folder, and writes the used
 * ranges into a sparse image there. It then extracts the image with mtools or bsdtar run as child
 * processes, deletes the image, strips write permission and launches the file manager. TempFolder
 * removes everything on any failure and is kept only once the launch succeeds. Each call first
 * clears this user's copies that are more than a day old.
 */
#include "platform/sim/file_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace vivev::platform::sim {

namespace {

namespace fs = std::filesystem;

// mkdtemp appends six random characters to this prefix, and removeOldCopies only considers folders
// that start with it.
constexpr std::string_view kFolderPrefix = "vivev-open-";
constexpr std::size_t kCopyChunk = 1u << 20;
constexpr auto kOldCopyAge = std::chrono::hours(24);

std::string envOr(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

// Takes the first of XDG_RUNTIME_DIR and TMPDIR that names an existing directory, otherwise /tmp.
// Unset or empty variables are skipped.
fs::path tempBase() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const std::string dir = envOr(name, {});
        std::error_code ec;
        if (!dir.empty() && fs::is_directory(dir, ec)) {
            return dir;
        }
    }
    return "/tmp";
}

// The copy is read-only on purpose; it must become writable again to be removed.
void removeCopy(const fs::path& folder) {
    // Removing an entry needs write access to its directory, so owner permissions are added back
    // first. Symlinks are skipped, and every error is ignored, so removal is best effort.
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(folder, ec);
}

void makeReadOnly(const fs::path& folder) {
    // Clears the write bits for owner, group and others on every entry except symlinks, then on
    // the folder itself. Errors are ignored.
    const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
            fs::permissions(it->path(), write, fs::perm_options::remove, ec);
        }
    }
    fs::permissions(folder, write, fs::perm_options::remove, ec);
}

// Copies shown earlier stay for their file manager; a day later nobody looks at them any more.
void removeOldCopies(const fs::path& base) {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        // lstat keeps a symlink with the prefix from being followed. Only directories owned by the
        // real user are touched, so other users' folders in a shared /tmp stay.
        if (name.rfind(kFolderPrefix, 0) != 0 || ::lstat(it->path().c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            continue;
        }
        std::error_code timeEc;
        const auto written = fs::last_write_time(it->path(), timeEc);
        // The folder's own last write time counts, so one written 25 hours ago is removed.
        if (!timeEc && now - written > kOldCopyAge) {
            removeCopy(it->path());
        }
    }
}

// A folder removed with everything in it unless kept.
class TempFolder {
public:
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}
    ~TempFolder() {
        if (!kept_) {
            removeCopy(path_);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

// Owns one descriptor. reset closes it once and marks it -1 so the destructor does not close it
// again; runTool relies on this to close the pipe's write end early.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Writes at an explicit offset and continues after partial writes. For example, if 4 of 10 bytes
// are written, the next call writes 6 bytes at `at`+4. EINTR is retried; any other failure or a
// zero return gives false.
bool writeAll(int fd, const std::uint8_t* data, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

// The volume's used ranges into a sparse image file; free space stays a hole.
ErrorCode writeImage(const fs::path& image, const ReadBytes& read, const VolumeInfo& info) {
    // O_EXCL refuses an existing file. The ftruncate to the full volume size leaves every range
    // not written as a hole that reads as zeros.
    const Fd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(info.volumeBytes)) != 0) {
        return err::kAccessDenied;
    }
    std::vector<std::uint8_t> buffer(kCopyChunk);
    for (const VolumeExtent& e : info.usedExtents) {
        // Extents are clipped to the volume size; one starting at or past the end leaves `end` <=
        // `at` and is skipped.
        const std::uint64_t end = std::min(e.offset + e.length, info.volumeBytes);
        for (std::uint64_t at = e.offset; at < end; at += kCopyChunk) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, end - at));
            const std::span<std::uint8_t> part(buffer.data(), n);
            if (ErrorCode r = read(info.volumeOffset + at, part); r != err::kSuccess) {
                return r;
            }
            // An all-zero chunk would read the same from the hole, so skipping it keeps the image
            // sparse.
            if (std::all_of(part.begin(), part.end(), [](std::uint8_t b) { return b == 0; })) {
                continue;
            }
            if (!writeAll(fd.get(), part.data(), n, static_cast<off_t>(at))) {
                return err::kGenFailure;
            }
        }
    }
    // The data is flushed before the extraction tools read the image.
    return ::fsync(fd.get()) == 0 ? err::kSuccess : err::kGenFailure;
}

// The pointers point into the strings of `args`, so `args` must stay alive and unchanged while the
// result is used. A null entry ends the list.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The environment of this process with `extra` ("NAME=value") set on top.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Matches on the name including '='. For example, an extra "MTOOLS_SKIP_CHECK=1" drops an
        // inherited "MTOOLS_SKIP_CHECK=0", and the extra entry is appended at the end.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [entry](const std::string& x) {
            const auto eq = x.find('=');
            return entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1);
        });
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Retries on EINTR. Returns the exit code, or -1 when the child died from a signal or waiting
// failed.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ToolResult {
    ErrorCode spawn = err::kSuccess;  // the program could not be started
    int status = -1;                  // exit status; -1 when killed
    std::string output;               // standard output
};

// Runs a tool to its end with no input and no terminal; its standard output is kept.
ToolResult runTool(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    ToolResult result;
    int pipeFds[2];
    // Both ends are close-on-exec; dup2 gives the child a stdout that survives exec, while the
    // child's stray copies of the pipe close.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.spawn = err::kGenFailure;
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = environmentWith(extraEnv);
    std::vector<char*> argv = argvOf(args);
    std::vector<char*> envp = argvOf(env);
    pid_t pid = -1;
    if (const int e = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
        e != 0) {
        // ENOENT becomes file not found, so a tool that is not installed can be told apart from
        // other spawn failures.
        result.spawn = e == ENOENT ? err::kFileNotFound : err::kGenFailure;
        return result;
    }
    // The parent's write end must close; otherwise read would never see end-of-file and the loop
    // would block forever.
    writeEnd.reset();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    // The output is drained before waiting, so a child that fills the pipe never stalls against a
    // waiting parent.
    result.status = waitFor(pid);
    return result;
}

ErrorCode extractFat(const fs::path& image, const fs::path& target) {
    // The same environment entry is passed to both mtools runs.
    const std::vector<std::string> env = {"MTOOLS_SKIP_CHECK=1"};
    // mcopy refuses a wildcard that matches nothing, so an empty volume is recognised first.
    ToolResult list = runTool({"mdir", "-a", "-b", "-i", image.string(), "::/"}, env);
    if (list.spawn != err::kSuccess) {
        return list.spawn;
    }
    // mdir failing means mtools could not read the image as FAT, which is reported as an
    // unrecognized volume.
    if (list.status != 0) {
        return err::kUnrecognizedVolume;
    }
    // A bare listing made only of whitespace means an empty volume, which succeeds with an empty
    // folder.
    if (list.output.find_first_not_of(" \r\n") == std::string::npos) {
        return err::kSuccess;
    }
    ToolResult copy =
        runTool({"mcopy", "-s", "-n", "-p", "-m", "-i", image.string(), "::/*", target.string()}, env);
    if (copy.spawn != err::kSuccess) {
        return copy.spawn;
    }
    // The listing already succeeded, so a failed copy means the contents are damaged, not an
    // unknown format.
    return copy.status == 0 ? err::kSuccess : err::kInvalidData;
}

ErrorCode extractIso(const fs::path& image, const fs::path& target) {
    // bsdtar keeps every entry inside the target (no absolute paths, no "..", no writes through
    // links), which matters for an image that came from anywhere.
    ToolResult r =
        runTool({"bsdtar", "-x", "--no-same-owner", "-f", image.string(), "-C", target.string()}, {});
    if (r.spawn != err::kSuccess) {
        return r.spawn;
    }
    return r.status == 0 ? err::kSuccess : err::kInvalidData;
}

// Starts the file manager on `folder`. A missing program shows as a spawn error (glibc reports the
// failed exec to posix_spawnp). A launcher such as xdg-open hands the folder to the desktop and ends
// at once; when it ends with a failure (no desktop, nothing to open folders with) within a short
// while, that is reported rather than taken for success. A launcher still running after that is
// reaped by a detached thread, so no zombie stays and the caller never blocks for long.
ErrorCode startFileManagerOn(const fs::path& folder) {
    std::vector<std::string> args = {envOr("VIVEV_FILE_MANAGER", "xdg-open"), folder.string()};
    std::vector<char*> argv = argvOf(args);
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // The launcher gets this process's environment unchanged, and its stdout and stderr are
    // inherited.
    if (const int e = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ); e != 0) {
        return e == ENOENT ? err::kFileNotFound : err::kGenFailure;
    }
    constexpr auto kLauncherVerdict = std::chrono::seconds(3);
    constexpr auto kPoll = std::chrono::milliseconds(20);
    // Polls every 20 ms for up to 3 s. If the launcher exits 0 after 100 ms, that is success; a
    // non-zero exit is a general failure; if it is still running at 3 s, that counts as success.
    const auto until = std::chrono::steady_clock::now() + kLauncherVerdict;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? err::kSuccess : err::kGenFailure;
        }
        // EINTR just leads to another poll; any other waitpid error ends the attempt.
        if (done < 0 && errno != EINTR) {
            return err::kGenFailure;
        }
        std::this_thread::sleep_for(kPoll);
    }
    std::thread([pid] { waitFor(pid); }).detach();
    return err::kSuccess;
}

}  // namespace

ErrorCode OpenVolumeCopy(VolumeFormat format, const ReadBytes& read, std::uint64_t deviceBytes,
                         const std::string& name, OpenedCopy* opened) {
    VolumeInfo info;
    ErrorCode r = format == VolumeFormat::Fat ? readFatVolume(read, deviceBytes, info)
                                              : readIsoVolume(read, deviceBytes, info);
    if (r != err::kSuccess) {
        return r;
    }
    // The name becomes one folder under the temporary folder, so it must be a single non-empty
    // component other than "." or "..".
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return err::kInvalidName;
    }

    const fs::path base = tempBase();
    removeOldCopies(base);
    std::string pattern = (base / (std::string(kFolderPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in `pattern` and creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return err::kAccessDenied;
    }
    TempFolder folder(pattern);
    const fs::path image = folder.path() / "volume.img";
    const fs::path copy = folder.path() / name;
    if ((r = writeImage(image, read, info)) != err::kSuccess) {
        return r;
    }
    if (::mkdir(copy.c_str(), 0700) != 0) {
        return err::kAccessDenied;
    }
    r = format == VolumeFormat::Fat ? extractFat(image, copy) : extractIso(image, copy);
    std::error_code ec;
    // The image is deleted whether extraction succeeded or not, so a kept folder holds only the
    // copy.
    fs::remove(image, ec);
    if (r != err::kSuccess) {
        return r;
    }
    // Write permission is stripped before the file manager sees the folder.
    makeReadOnly(copy);
    if ((r = startFileManagerOn(copy)) != err::kSuccess) {
        return r;
    }
    // The folder is kept only after the launch succeeds; any earlier return removes it.
    folder.keep();
    if (opened != nullptr) {
        opened->folder = copy;
    }
    return err::kSuccess;
}

// Switches the configuration to showing volumes. A CD-ROM is read as ISO 9660 and anything else as
// FAT, and the folder is named after the single drive letter. The copy's folder is not reported
// back.
void ShowExtractedCopies(MachineConfig& config) {
    config.fileManager = FileManagerMode::Show;
    config.showVolume = [](const ShownVolume& v) {
        return OpenVolumeCopy(v.cdrom ? VolumeFormat::Iso9660 : VolumeFormat::Fat, v.read, v.deviceBytes,
                              std::string(1, v.letter));
    };
}

}  // namespace vivev::platform::sim
