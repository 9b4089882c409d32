#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "appcore/modelfile.h"
#include "platform/fd_posix.h"
#include "transfer/transfer.h"

namespace {

thread_local ModelFileFailure t_lastFailure;

void ClearFailure() {
    t_lastFailure = {};
}

// Records errno; returns the outcome so callers can write
// `return Fail(FILE_READ_ERROR);`.
FileOutcome Fail(FileOutcome outcome, int error = errno) {
    t_lastFailure = {MODEL_FILE_SYSTEM_ERROR, error};
    return outcome;
}

// A pipe's open without waiting fails with ENXIO when no program reads it.
FileOutcome FailNoReader() {
    t_lastFailure = {MODEL_FILE_NO_READER, ENXIO};
    return FILE_OPEN_ERROR;
}

// The temporary file of the save under way, for ModelFileAbandonSave, which
// another thread calls.
std::mutex g_pendingMutex;
std::string g_pending;

void SetPending(const std::string& path) {
    const std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending = path;
}

// The temporary file beside the target; removed unless Keep() was called.
class TempFile {
public:
    explicit TempFile(std::string pattern)
        : path_(std::move(pattern)), fd_(::mkstemp(path_.data())), created_(fd_.get() >= 0) {
        if (created_) SetPending(path_);
    }
    ~TempFile() {
        if (created_ && !kept_) ::unlink(path_.c_str());
        if (created_) SetPending("");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_.get(); }
    int Close() { return fd_.Close(); }
    const std::string& path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    UniqueFd fd_;
    bool created_;
    bool kept_ = false;
};

bool WriteAll(int fd, const std::uint8_t* data, std::uint32_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::uint32_t>(n);
    }
    return true;
}

bool WriteAllAt(int fd, const std::uint8_t* data, std::uint32_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        at += n;
        size -= static_cast<std::uint32_t>(n);
    }
    return true;
}

// Reads until count bytes are in or the end of the file; -1 on a read error.
ssize_t ReadAll(int fd, std::uint8_t* dest, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t n = ::read(fd, dest + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

// The mode a plain fopen would give a new file. umask can only be read by
// setting it; nothing else in this program creates files meanwhile.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void SyncFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: some file systems refuse
}

// Writes the whole file through an open descriptor of the target, as a plain
// "wb" open would: truncate, write, flush to disk.
FileOutcome WriteThrough(UniqueFd& file, const std::uint8_t* data, std::uint32_t size) {
    if (::ftruncate(file.get(), 0) != 0 && errno != EINVAL) return Fail(FILE_WRITE_ERROR);
    if (!WriteAll(file.get(), data, size)) return Fail(FILE_WRITE_ERROR);
    // A device or a pipe has nothing to flush.
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS)
        return Fail(FILE_WRITE_ERROR);
    if (file.Close() != 0) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

// Claims the room for all of the new bytes in the file before a byte of its
// old content is overwritten: reserved where the file system can (glibc
// writes past the old end itself where the call is missing); where even
// that is refused, the part past the old end is written first, since it
// overwrites nothing. 0 or the system's error.
int ClaimRoom(int fd, off_t oldSize, const std::uint8_t* data, std::uint32_t size) {
    if (size == 0) return 0;
    const int error = ::posix_fallocate(fd, 0, size);
    if (error != EOPNOTSUPP && error != EINVAL && error != ENOSYS) return error;
    if (static_cast<off_t>(size) <= oldSize) return 0;
    const auto old = static_cast<std::uint32_t>(oldSize);
    return WriteAllAt(fd, data + old, size - old, oldSize) ? 0 : errno;
}

bool Flushed(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// Writes over an existing regular file through its open descriptor, as a
// plain "wb" open would, but without a moment in which the old bytes are
// gone and the new ones can't all be had: the room is claimed first (a
// full disk or a quota then refuses the save with the file as it was), the
// new bytes go over the old and are flushed to disk, and only then is the
// file cut to size.
FileOutcome OverwriteInPlace(UniqueFd& file, const struct stat& before, const std::uint8_t* data,
                             std::uint32_t size) {
    const off_t oldSize = before.st_size;
    if (const int error = ClaimRoom(file.get(), oldSize, data, size); error != 0) {
        // Whatever the claim added past the old end goes again.
        struct stat now {};
        if (::fstat(file.get(), &now) == 0 && now.st_size > oldSize &&
            ::ftruncate(file.get(), oldSize) != 0) {
            // Best effort: the old bytes are all there either way.
        }
        return Fail(FILE_WRITE_ERROR, error);
    }
    if (!WriteAllAt(file.get(), data, size, 0)) return Fail(FILE_WRITE_ERROR);
    if (!Flushed(file.get())) return Fail(FILE_WRITE_ERROR);
    if (oldSize > static_cast<off_t>(size)) {
        if (::ftruncate(file.get(), size) != 0) return Fail(FILE_WRITE_ERROR);
        if (!Flushed(file.get())) return Fail(FILE_WRITE_ERROR);
    }
    if (file.Close() != 0) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

// An existing target written in place: a regular file keeps its bytes until
// the new ones can all be had; a device or a pipe has none to keep.
FileOutcome InPlace(UniqueFd& file, const struct stat& existing, const std::uint8_t* data,
                    std::uint32_t size) {
    if (S_ISREG(existing.st_mode)) return OverwriteInPlace(file, existing, data, size);
    return WriteThrough(file, data, size);
}

// Opens for writing without waiting: a pipe that no program reads fails at
// once (ENXIO) instead of holding the save in its open, and a terminal
// doesn't wait for its carrier. The writes then wait as usual.
int OpenForWriting(const char* path, int flags) {
    const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | flags, 0666);
    if (fd < 0) return fd;
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// A failed open of a pipe without a reader, worded as such; any other failed
// open as the system words it.
FileOutcome FailOpen(const char* path) {
    const int error = errno;
    struct stat info {};
    if (error == ENXIO && ::stat(path, &info) == 0 && S_ISFIFO(info.st_mode)) return FailNoReader();
    return Fail(FILE_OPEN_ERROR, error);
}

// A new file made where no temporary file could be: removed again if it
// can't be written whole, since it held nothing before.
FileOutcome CreateInPlace(const char* path, const std::uint8_t* data, std::uint32_t size) {
    UniqueFd file(OpenForWriting(path, O_CREAT | O_EXCL));
    if (file.get() < 0) return Fail(FILE_OPEN_ERROR);
    const FileOutcome outcome = WriteThrough(file, data, size);
    if (outcome != FILE_OK) ::unlink(path);
    return outcome;
}

std::string FolderOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : target.substr(0, slash + 1);
}

// As many links in a row as the kernel follows before it answers ELOOP.
constexpr int kMaxLinks = 40;

// Whether an open would follow the link (as lstat gave it) found in folder:
// in a sticky folder that everyone may write (/tmp), only a link of the
// user's own or of the folder's owner, since anyone else's may be a trap set
// for the user. That is the kernel's rule (fs.protected_symlinks), applied
// here whatever its switch says.
bool MayFollow(const struct stat& link, const std::string& folder) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return dir.st_uid == link.st_uid;
}

// Where the bytes should land, and how to open it.
struct Target {
    std::string path;
    // The path is a link that only the kernel can follow (/dev/stdout of a
    // pipe, /proc/self/fd/N): opened through it; anything else is opened
    // without following a link, so none put in its place meanwhile counts.
    bool kernelLink = false;
};

std::string Join(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// The folder above `folder`, a path with no links in it: "" is the working
// folder.
std::string Parent(const std::string& folder) {
    if (folder.empty() || folder == ".." ||
        (folder.size() > 2 && folder.compare(folder.size() - 3, 3, "/..") == 0))
        return Join(folder, "..");
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// Puts the names of path on the stack `names` (the first on top), leaving
// out empty ones and ".".
void PushNames(const std::string& path, std::vector<std::string>* names) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        std::string name = path.substr(at, slash - at);
        if (!name.empty() && name != ".") found.push_back(std::move(name));
        at = slash + 1;
    }
    names->insert(names->end(), found.rbegin(), found.rend());
}

// The path with every symbolic link in it followed, name by name, as the
// kernel's open walks it: saving over a linked backup updates the file it
// points at (or, where the link dangles, creates it) instead of replacing
// the link. But each link only where an open would follow it (MayFollow),
// in the folders on the way as well as at the end. False with errno when a
// link may not be followed (EACCES, as the kernel answers) or there are too
// many (ELOOP).
bool ResolveTarget(const char* path, Target* target) {
    const std::string given = path;
    // A trailing slash asks for a folder, as it does of open: it stays on
    // whatever the path resolves to.
    const std::string slash = given.size() > 1 && given.back() == '/' ? "/" : "";
    std::string walked = !given.empty() && given.front() == '/' ? "/" : "";
    std::vector<std::string> names;
    PushNames(given, &names);
    int links = 0;
    const auto rest = [&](std::string at) {
        for (std::size_t i = names.size(); i-- > 0;) at = Join(at, names[i]);
        return at;
    };
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name == "..") {
            walked = Parent(walked);
            continue;
        }
        const std::string next = Join(walked, name);
        struct stat link {};
        if (::lstat(next.c_str(), &link) != 0) {
            // Missing (or not to be looked into): the open that follows
            // says why, or creates the last name.
            *target = {rest(next) + slash, false};
            return true;
        }
        if (!S_ISLNK(link.st_mode)) {
            walked = next;
            continue;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (!MayFollow(link, walked.empty() ? "." : walked)) {
            errno = EACCES;
            return false;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), text, sizeof text);
        if (n < 0) return false;
        if (n == 0 || static_cast<std::size_t>(n) == sizeof text) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        const std::string named(text, static_cast<std::size_t>(n));
        const bool absolute = named.front() == '/';
        // What a link of /proc names ("pipe:[123]") is no path, yet the link
        // leads somewhere: the kernel follows it.
        struct stat there {};
        if (::lstat(Join(absolute ? "" : walked, named).c_str(), &there) != 0 && errno == ENOENT &&
            ::stat(next.c_str(), &there) == 0) {
            *target = {rest(next) + slash, true};
            return true;
        }
        if (absolute) walked.assign(1, '/');
        PushNames(named, &names);
    }
    if (walked.empty()) walked.assign(1, '.');
    if (walked != "/") walked += slash;
    *target = {walked, false};
    return true;
}

// A rename refused for the place rather than the data (a folder we may not
// write, a sticky folder, another file system): the file itself may still be
// writable in place.
bool RenameRefused(int error) {
    return error == EACCES || error == EPERM || error == EXDEV || error == EBUSY || error == EROFS;
}

bool EndsInSlash(const std::string& path) {
    return path.size() > 1 && path.back() == '/';
}

// A name that ends in "/" asks for a folder, so an open to write a file
// refuses it: EISDIR whether or not one is there, unless the way to it
// fails first (a file of that name: ENOTDIR; a missing folder: ENOENT).
FileOutcome RefuseFolderName(const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) return Fail(FILE_OPEN_ERROR, EISDIR);
    if (errno != ENOENT) return Fail(FILE_OPEN_ERROR);
    std::string name = target;
    while (EndsInSlash(name)) name.pop_back();
    if (::stat(FolderOf(name).c_str(), &info) != 0) return Fail(FILE_OPEN_ERROR);
    return Fail(FILE_OPEN_ERROR, S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR);
}

}  // namespace

ModelFileKept::~ModelFileKept() {
    if (descriptor >= 0) ::close(descriptor);
}

FileOutcome ModelFileCheckTarget(const char* path, ModelFileKept* kept) {
    ClearFailure();
    if (*path == 0) return Fail(FILE_OPEN_ERROR, ENOENT);
    Target resolved;
    if (!ResolveTarget(path, &resolved)) return Fail(FILE_OPEN_ERROR);
    const std::string& target = resolved.path;
    if (EndsInSlash(target)) return RefuseFolderName(target);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Fail(FILE_OPEN_ERROR, EISDIR);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return Fail(FILE_OPEN_ERROR);
        if (!S_ISFIFO(info.st_mode)) return FILE_OK;
        // A pipe is asked whether a program reads it; the write end then
        // stays open until the save, or the reader would see the end now.
        UniqueFd pipe(OpenForWriting(target.c_str(), 0));
        if (pipe.get() < 0) return FailOpen(target.c_str());
        if (kept) {
            if (kept->descriptor >= 0) ::close(kept->descriptor);
            kept->descriptor = pipe.release();
        }
        return FILE_OK;
    }
    if (errno != ENOENT) return Fail(FILE_OPEN_ERROR);
    const std::string folder = FolderOf(target);
    if (::stat(folder.c_str(), &info) != 0) return Fail(FILE_OPEN_ERROR);
    if (!S_ISDIR(info.st_mode)) return Fail(FILE_OPEN_ERROR, ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Fail(FILE_OPEN_ERROR);
    return FILE_OK;
}

FileOutcome ModelFileSave(const char* path, const std::uint8_t* data, std::uint32_t size,
                          ModelFileKept* kept) {
    ClearFailure();
    if (kept && kept->descriptor >= 0) {
        UniqueFd pipe(kept->descriptor);
        kept->descriptor = -1;
        return WriteThrough(pipe, data, size);
    }
    Target resolved;
    if (!ResolveTarget(path, &resolved)) return Fail(FILE_OPEN_ERROR);
    const std::string& target = resolved.path;
    path = target.c_str();
    if (EndsInSlash(target)) return RefuseFolderName(target);

    // An existing target is opened for writing first, without truncating it:
    // a file the user may not write is refused here and stays as it was, as
    // a plain "wb" open would have it.
    UniqueFd current(OpenForWriting(path, resolved.kernelLink ? 0 : O_NOFOLLOW));
    if (current.get() < 0 && errno != ENOENT) return FailOpen(path);
    const bool exists = current.get() >= 0;
    struct stat existing {};
    if (exists && ::fstat(current.get(), &existing) != 0) return Fail(FILE_OPEN_ERROR);
    // What a rename can't keep is written in place, as "wb" would write it:
    // a device or a pipe; a file with other names (hard links), which would
    // keep the old data; a file of another user's, which would become ours.
    if (exists &&
        (!S_ISREG(existing.st_mode) || existing.st_nlink > 1 || existing.st_uid != ::geteuid()))
        return InPlace(current, existing, data, size);

    // A name of our own, short whatever the target's name is; the folder's
    // own path may still be too long for it.
    const std::string folder = FolderOf(target);
    TempFile temp(Join(folder, ".pelmora-XXXXXX"));
    // No temporary file beside the target (a folder we may not write): the
    // plain open may still work.
    if (temp.fd() < 0)
        return exists ? InPlace(current, existing, data, size) : CreateInPlace(path, data, size);

    // The file's group too, where the user may give it (a member of it);
    // otherwise only writing in place keeps it.
    struct stat made {};
    if (::fstat(temp.fd(), &made) != 0) return Fail(FILE_WRITE_ERROR);
    if (exists && made.st_gid != existing.st_gid &&
        ::fchown(temp.fd(), static_cast<uid_t>(-1), existing.st_gid) != 0)
        return InPlace(current, existing, data, size);
    const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    if (::fchmod(temp.fd(), mode) != 0) return Fail(FILE_WRITE_ERROR);
    if (!WriteAll(temp.fd(), data, size)) return Fail(FILE_WRITE_ERROR);
    if (::fsync(temp.fd()) != 0) return Fail(FILE_WRITE_ERROR);
    if (temp.Close() != 0) return Fail(FILE_WRITE_ERROR);
    if (::rename(temp.path().c_str(), path) != 0) {
        const int error = errno;
        if (exists && RenameRefused(error)) return InPlace(current, existing, data, size);
        // The data are written but can't take the target's name: to the
        // user that is a target that can't be opened for writing.
        return Fail(FILE_OPEN_ERROR, error);
    }
    temp.Keep();
    SyncFolder(folder);
    return FILE_OK;
}

namespace {

FileOutcome LoadFrom(int fd, std::uint8_t* buffer, std::uint32_t* size) {
    // A regular file's length is known up front: refuse before reading a byte.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(FILE_READ_ERROR);
    if (S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(MODEL_MAX_SIZE))
        return Fail(FILE_SIZE_ERROR, EFBIG);

    const ssize_t got = ReadAll(fd, buffer, MODEL_MAX_SIZE);
    if (got < 0) return Fail(FILE_READ_ERROR);
    // Anything without a length (a pipe) or grown meanwhile is caught by
    // trying for one byte more.
    std::uint8_t extra = 0;
    const ssize_t more = ReadAll(fd, &extra, 1);
    if (more < 0) return Fail(FILE_READ_ERROR);
    if (more > 0) return Fail(FILE_SIZE_ERROR, EFBIG);
    if (S_ISREG(info.st_mode) && got != info.st_size) return Fail(FILE_READ_ERROR, EIO);
    *size = static_cast<std::uint32_t>(got);
    return FILE_OK;
}

}  // namespace

FileOutcome ModelFileLoad(const char* path, std::uint8_t* buffer, std::uint32_t* size) {
    ClearFailure();
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Fail(FILE_OPEN_ERROR);
    std::uint32_t got = 0;
    if (const FileOutcome outcome = LoadFrom(file.get(), buffer, &got); outcome != FILE_OK)
        return outcome;
    if (file.Close() != 0) return Fail(FILE_READ_ERROR);
    *size = got;
    return FILE_OK;
}

FileOutcome ModelFileLoadStdin(std::uint8_t* buffer, std::uint32_t* size) {
    ClearFailure();
    return LoadFrom(STDIN_FILENO, buffer, size);
}

FileOutcome ModelFileWriteStdout(const std::uint8_t* data, std::uint32_t size) {
    ClearFailure();
    if (!WriteAll(STDOUT_FILENO, data, size)) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

ModelFileFailure ModelFileLastFailure() {
    return t_lastFailure;
}

void ModelFileAbandonSave() {
    const std::lock_guard<std::mutex> lock(g_pendingMutex);
    if (!g_pending.empty()) ::unlink(g_pending.c_str());
    g_pending.clear();
}
