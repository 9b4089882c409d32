/*
 * Passes each name to the system byte for byte, since POSIX names need no conversion.
 */
#include <fcntl.h>

#include "platform/filename.h"

int FileOpenForReading(const char* path) {
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

std::FILE* FileOpenStream(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

std::filesystem::path FileSystemPath(const std::string& path) {
    return path;
}
