#include "appcore/modelfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/errortext.h"
#include "transfer/transfer.h"

namespace {

thread_local std::string g_lastError;

// Records errno's text; returns the outcome so callers can write
// `return Fail(FILE_READ_ERROR);`.
FileOutcome Fail(FileOutcome outcome, int error = errno) {
    g_lastError = SystemErrorText(error);
    return outcome;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result: close can be where a deferred write
    // error (NFS, quotas) finally shows up.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The temporary file beside the target; removed unless Keep() was called.
class TempFile {
public:
    explicit TempFile(std::string pattern)
        : path_(std::move(pattern)), fd_(::mkstemp(path_.data())), created_(fd_.get() >= 0) {}
    ~TempFile() {
        if (created_ && !kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_.get(); }
    int Close() { return fd_.Close(); }
    const std::string& path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    Fd fd_;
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
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: some file systems refuse
}

// Writes the whole file through an open descriptor of the target, as a plain
// "wb" open would: truncate, write, flush to disk.
FileOutcome WriteThrough(Fd& file, const std::uint8_t* data, std::uint32_t size) {
    if (::ftruncate(file.get(), 0) != 0 && errno != EINVAL) return Fail(FILE_WRITE_ERROR);
    if (!WriteAll(file.get(), data, size)) return Fail(FILE_WRITE_ERROR);
    // A device or a pipe has nothing to flush.
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS)
        return Fail(FILE_WRITE_ERROR);
    if (file.Close() != 0) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

// A new file made where no temporary file could be: removed again if it
// can't be written whole, since it held nothing before.
FileOutcome CreateInPlace(const char* path, const std::uint8_t* data, std::uint32_t size) {
    Fd file(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) return Fail(FILE_OPEN_ERROR);
    const FileOutcome outcome = WriteThrough(file, data, size);
    if (outcome != FILE_OK) ::unlink(path);
    return outcome;
}

// Where the bytes should land: a symbolic link is followed, so saving over a
// linked backup updates the file it points at instead of replacing the link.
std::string ResolveTarget(const char* path) {
    struct stat link {};
    if (::lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* real = ::realpath(path, nullptr);
    if (!real) return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::string FolderOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : target.substr(0, slash + 1);
}

// A rename refused for the place rather than the data (a folder we may not
// write, a sticky folder, another file system): the file itself may still be
// writable in place.
bool RenameRefused(int error) {
    return error == EACCES || error == EPERM || error == EXDEV || error == EBUSY || error == EROFS;
}

}  // namespace

FileOutcome ModelFileCheckTarget(const char* path) {
    g_lastError.clear();
    if (*path == 0) return Fail(FILE_OPEN_ERROR, ENOENT);
    const std::string target = ResolveTarget(path);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Fail(FILE_OPEN_ERROR, EISDIR);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return Fail(FILE_OPEN_ERROR);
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

FileOutcome ModelFileSave(const char* path, const std::uint8_t* data, std::uint32_t size) {
    g_lastError.clear();
    const std::string target = ResolveTarget(path);
    path = target.c_str();

    // An existing target is opened for writing first, without truncating it:
    // a file the user may not write is refused here and stays as it was, as
    // a plain "wb" open would have it. A target that isn't a regular file (a
    // device, a pipe) can't be replaced by renaming and is written in place.
    struct stat existing {};
    const bool exists = ::stat(path, &existing) == 0;
    Fd current(exists ? ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1);
    if (exists && current.get() < 0) return Fail(FILE_OPEN_ERROR);
    if (exists && !S_ISREG(existing.st_mode)) return WriteThrough(current, data, size);

    const std::string folder = FolderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    TempFile temp(folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX");
    // No temporary file beside the target (a folder we may not write, a name
    // too long to extend): the plain open may still work.
    if (temp.fd() < 0)
        return exists ? WriteThrough(current, data, size) : CreateInPlace(path, data, size);

    const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    if (::fchmod(temp.fd(), mode) != 0) return Fail(FILE_WRITE_ERROR);
    if (!WriteAll(temp.fd(), data, size)) return Fail(FILE_WRITE_ERROR);
    if (::fsync(temp.fd()) != 0) return Fail(FILE_WRITE_ERROR);
    if (temp.Close() != 0) return Fail(FILE_WRITE_ERROR);
    if (::rename(temp.path().c_str(), path) != 0) {
        const int error = errno;
        if (exists && RenameRefused(error)) return WriteThrough(current, data, size);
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
    g_lastError.clear();
    Fd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Fail(FILE_OPEN_ERROR);
    std::uint32_t got = 0;
    if (const FileOutcome outcome = LoadFrom(file.get(), buffer, &got); outcome != FILE_OK)
        return outcome;
    if (file.Close() != 0) return Fail(FILE_READ_ERROR);
    *size = got;
    return FILE_OK;
}

FileOutcome ModelFileLoadStdin(std::uint8_t* buffer, std::uint32_t* size) {
    g_lastError.clear();
    return LoadFrom(STDIN_FILENO, buffer, size);
}

FileOutcome ModelFileWriteStdout(const std::uint8_t* data, std::uint32_t size) {
    g_lastError.clear();
    if (!WriteAll(STDOUT_FILENO, data, size)) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

const std::string& ModelFileLastError() {
    return g_lastError;
}
