// Model data files on Windows. Saving writes a temporary file in the target's
// folder, flushes it to disk and moves it over the target in one step, so the
// target is either the old file or the new one, never a part of either.
// Where that can't be done (no temporary file in the folder, a replace the
// system refuses), the file is written in place, but only once the room for
// all of the new bytes is claimed, so a full disk leaves the old file as it
// was.
//
// Names come in as UTF-8 and go to the wide calls, so that every name the
// system can hold opens, whatever its code page.
#include <windows.h>

#include <mutex>
#include <string>

#include "appcore/modelfile.h"
#include "platform/filename_win32.h"
#include "transfer/transfer.h"

namespace {

thread_local ModelFileFailure t_lastFailure;

void ClearFailure() {
    t_lastFailure = {};
}

// Records the system's code; returns the outcome so callers can write
// `return Fail(FILE_READ_ERROR);`.
FileOutcome Fail(FileOutcome outcome, DWORD code = GetLastError()) {
    t_lastFailure = {MODEL_FILE_SYSTEM_ERROR, static_cast<int>(code)};
    return outcome;
}

// The temporary file of the save under way, for ModelFileAbandonSave, which
// another thread calls.
std::mutex g_pendingMutex;
std::wstring g_pending;

void SetPending(const std::wstring& path) {
    const std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending = path;
}

class File {
public:
    explicit File(HANDLE h) : h_(h) {}
    ~File() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return h_; }
    bool Close() {
        const BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// The temporary file beside the target; deleted unless Keep() was called.
class TempFile {
public:
    explicit TempFile(const std::wstring& folder) {
        wchar_t name[MAX_PATH];
        if (GetTempFileNameW(folder.c_str(), L"pel", 0, name)) path_ = name;
        if (!path_.empty()) SetPending(path_);
    }
    ~TempFile() {
        if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
        if (!path_.empty()) SetPending(L"");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::wstring& path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::wstring path_;
    bool kept_ = false;
};

bool WriteAll(HANDLE h, const std::uint8_t* data, std::uint32_t size) {
    DWORD written = 0;
    return WriteFile(h, data, size, &written, nullptr) && written == size;
}

bool SeekTo(HANDLE h, LONGLONG at) {
    LARGE_INTEGER to{};
    to.QuadPart = at;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
}

// Claims the room for all of the new bytes before a byte of the old content
// is overwritten: the allocation is reserved where the file system can;
// where it can't, the part past the old end is written first, since it
// overwrites nothing. 0 or the system's error.
DWORD ClaimRoom(HANDLE h, LONGLONG oldSize, const std::uint8_t* data, std::uint32_t size) {
    if (size <= oldSize) return 0;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room)) return 0;
    const DWORD code = GetLastError();
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_INVALID_FUNCTION)
        return code;
    const auto old = static_cast<std::uint32_t>(oldSize);
    if (SeekTo(h, oldSize) && WriteAll(h, data + old, size - old)) return 0;
    return GetLastError();
}

// Writes over an existing file as a plain "wb" open would, but without a
// moment in which the old bytes are gone and the new ones can't all be had:
// the room is claimed first (a full disk or a quota then refuses the save
// with the file as it was), the new bytes go over the old and are flushed
// to disk, and only then is the file cut to size.
FileOutcome OverwriteInPlace(const wchar_t* path, const std::uint8_t* data, std::uint32_t size) {
    File file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return Fail(FILE_OPEN_ERROR);
    LARGE_INTEGER old{};
    if (!GetFileSizeEx(file.get(), &old)) return Fail(FILE_WRITE_ERROR);
    if (const DWORD code = ClaimRoom(file.get(), old.QuadPart, data, size); code != 0) {
        // Whatever the claim added past the old end goes again.
        if (SeekTo(file.get(), old.QuadPart)) SetEndOfFile(file.get());
        return Fail(FILE_WRITE_ERROR, code);
    }
    if (!SeekTo(file.get(), 0) || !WriteAll(file.get(), data, size) ||
        !FlushFileBuffers(file.get()))
        return Fail(FILE_WRITE_ERROR);
    if (old.QuadPart > size &&
        (!SeekTo(file.get(), size) || !SetEndOfFile(file.get()) || !FlushFileBuffers(file.get())))
        return Fail(FILE_WRITE_ERROR);
    if (!file.Close()) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

// Reads until count bytes are in or the end of the file; false on a read error.
bool ReadAll(HANDLE h, std::uint8_t* dest, DWORD count, DWORD* got) {
    *got = 0;
    while (*got < count) {
        DWORD n = 0;
        if (!ReadFile(h, dest + *got, count - *got, &n, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;  // a pipe's end
            return false;
        }
        if (n == 0) break;
        *got += n;
    }
    return true;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    return path.substr(0, slash + 1);
}

// Writes the whole file through the target itself: an existing one without
// losing its bytes to a failure (OverwriteInPlace); a new file made here is
// removed again if it can't be written whole.
FileOutcome WriteInPlace(const wchar_t* path, bool exists, const std::uint8_t* data,
                         std::uint32_t size) {
    if (exists) return OverwriteInPlace(path, data, size);
    File file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return Fail(FILE_OPEN_ERROR);
    FileOutcome outcome = FILE_OK;
    if (!WriteAll(file.get(), data, size) || !FlushFileBuffers(file.get()))
        outcome = Fail(FILE_WRITE_ERROR);
    if (!file.Close() && outcome == FILE_OK) outcome = Fail(FILE_WRITE_ERROR);
    if (outcome != FILE_OK) DeleteFileW(path);
    return outcome;
}

// A replace refused for the place rather than the data (a folder the user
// may not write, a file another program holds): the file itself may still
// be writable in place.
bool ReplaceRefused(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION || code == ERROR_NOT_SAME_DEVICE;
}

}  // namespace

// No pipe is kept on Windows: nothing to close.
ModelFileKept::~ModelFileKept() = default;

FileOutcome ModelFileCheckTarget(const char* name, ModelFileKept*) {
    ClearFailure();
    if (*name == 0) return Fail(FILE_OPEN_ERROR, ERROR_PATH_NOT_FOUND);
    const std::wstring path = WideFromUtf8(name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return Fail(FILE_OPEN_ERROR, ERROR_ACCESS_DENIED);
        if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(FILE_OPEN_ERROR, ERROR_ACCESS_DENIED);
        return FILE_OK;
    }
    const DWORD missing = GetLastError();
    if (missing != ERROR_FILE_NOT_FOUND) return Fail(FILE_OPEN_ERROR, missing);
    const DWORD folder = GetFileAttributesW(FolderOf(path).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES) return Fail(FILE_OPEN_ERROR);
    if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) return Fail(FILE_OPEN_ERROR, ERROR_PATH_NOT_FOUND);
    return FILE_OK;
}

FileOutcome ModelFileSave(const char* name, const std::uint8_t* data, std::uint32_t size,
                          ModelFileKept*) {
    ClearFailure();
    const std::wstring wide = WideFromUtf8(name);
    const wchar_t* path = wide.c_str();
    // An existing target must be writable, as for a plain "wb" open: a
    // read-only file or a folder is refused and left as it was.
    const DWORD attributes = GetFileAttributesW(path);
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return Fail(FILE_OPEN_ERROR, ERROR_ACCESS_DENIED);

    TempFile temp(FolderOf(wide));
    if (temp.path().empty()) return WriteInPlace(path, exists, data, size);
    {
        File file(CreateFileW(temp.path().c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return WriteInPlace(path, exists, data, size);
        if (!WriteAll(file.get(), data, size)) return Fail(FILE_WRITE_ERROR);
        if (!FlushFileBuffers(file.get())) return Fail(FILE_WRITE_ERROR);
        if (!file.Close()) return Fail(FILE_WRITE_ERROR);
    }
    if (!MoveFileExW(temp.path().c_str(), path,
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (exists && ReplaceRefused(code)) return WriteInPlace(path, exists, data, size);
        // The data are written but can't take the target's name: to the
        // user that is a target that can't be opened for writing.
        return Fail(FILE_OPEN_ERROR, code);
    }
    temp.Keep();
    return FILE_OK;
}

namespace {

FileOutcome LoadFrom(HANDLE h, std::uint8_t* buffer, std::uint32_t* size) {
    // A disk file's length is known up front: refuse before reading a byte.
    LARGE_INTEGER length{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    if (disk && !GetFileSizeEx(h, &length)) return Fail(FILE_READ_ERROR);
    if (disk && length.QuadPart > MODEL_MAX_SIZE)
        return Fail(FILE_SIZE_ERROR, ERROR_FILE_TOO_LARGE);

    DWORD got = 0;
    if (!ReadAll(h, buffer, MODEL_MAX_SIZE, &got)) return Fail(FILE_READ_ERROR);
    // Anything without a length (a pipe) or grown meanwhile is caught by
    // trying for one byte more.
    std::uint8_t extra = 0;
    DWORD more = 0;
    if (!ReadAll(h, &extra, 1, &more)) return Fail(FILE_READ_ERROR);
    if (more > 0) return Fail(FILE_SIZE_ERROR, ERROR_FILE_TOO_LARGE);
    if (disk && got != length.QuadPart) return Fail(FILE_READ_ERROR, ERROR_READ_FAULT);
    *size = got;
    return FILE_OK;
}

}  // namespace

FileOutcome ModelFileLoad(const char* path, std::uint8_t* buffer, std::uint32_t* size) {
    ClearFailure();
    // Shared for writing, as a plain "rb" open is: a file another program
    // holds open for writing can still be sent.
    File file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return Fail(FILE_OPEN_ERROR);
    std::uint32_t got = 0;
    if (const FileOutcome outcome = LoadFrom(file.get(), buffer, &got); outcome != FILE_OK)
        return outcome;
    if (!file.Close()) return Fail(FILE_READ_ERROR);
    *size = got;
    return FILE_OK;
}

FileOutcome ModelFileLoadStdin(std::uint8_t* buffer, std::uint32_t* size) {
    ClearFailure();
    return LoadFrom(GetStdHandle(STD_INPUT_HANDLE), buffer, size);
}

FileOutcome ModelFileWriteStdout(const std::uint8_t* data, std::uint32_t size) {
    ClearFailure();
    if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), data, size)) return Fail(FILE_WRITE_ERROR);
    return FILE_OK;
}

ModelFileFailure ModelFileLastFailure() {
    return t_lastFailure;
}

void ModelFileAbandonSave() {
    const std::lock_guard<std::mutex> lock(g_pendingMutex);
    if (!g_pending.empty()) DeleteFileW(g_pending.c_str());
    g_pending.clear();
}
