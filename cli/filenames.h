// The files a pelmora-cli command names: "-" for a standard stream, how a
// message shows a name, and the names that must not meet.
#pragma once

#include <string>

// "-" as a file's name: the standard stream that the place it is given in
// means (FILE of an upload: stdin; of a download and --backup: stdout;
// --trace: stderr).
enum class Stdio { IN, OUT, ERR };

struct FileName {
    std::string path;
    Stdio dash;

    bool IsStdio() const { return path == "-"; }
    // As a message names it: "standard output", or the path with control
    // characters shown as \xNN.
    std::string Shown() const;
};

// Why the files a command names are a usage error, or "" when they aren't:
// a --backup or --trace that names FILE, a --trace that names --backup (the
// same path, a symbolic or a hard link, or the file a "-" stands for: one
// would destroy the other), or any of them that names PORT. Two "-" clash
// only when they stand for the same stream.
std::string FilesClash(const std::string& port, const FileName& file, const std::string& backup,
                       const std::string& trace);
