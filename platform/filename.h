// File names. The program holds every name as UTF-8 on Windows and as the
// system's own bytes elsewhere. Windows hands names over as UTF-16 (the
// file dialogs, the command line), and only its wide calls reach every one
// of them: the ANSI calls see only names in the system's code page and the
// rest with "?" in them. The Windows code converts a name at the call that
// takes it, here or with filename_win32.h.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// Opens the file for reading as a C runtime descriptor: binary, not handed
// to child programs. -1 with errno set when it can't be opened.
int FileOpenForReading(const char* path);

// std::fopen for such a name.
std::FILE* FileOpenStream(const char* path, const char* mode);

// The name as the standard library's path.
std::filesystem::path FileSystemPath(const std::string& path);
