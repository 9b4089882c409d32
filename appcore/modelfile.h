// Model data files: the TX's model data as raw bytes, nothing else. A path
// is UTF-8 on Windows and the system's own bytes elsewhere.
//
// Saving never destroys what was there: the bytes go to a temporary file in
// the same folder, which is flushed to disk and then renamed over the target
// (keeping an existing file's permission bits). On any failure the temporary
// file is removed and the target is left as it was. Otherwise a save answers
// as a plain "wb" open would: a file the user may not write is refused
// untouched, and a writable file where no temporary file can be made (a
// folder the user may not write, a sticky folder) is written in place.
//
// Loading reads the whole file and closes it before anything else happens; a
// file longer than 65,535 bytes is refused, since the TX can't hold it.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/messages.h"

// FILE_OK, FILE_OPEN_ERROR (the target can't be written, created or
// replaced by the written temporary file) or FILE_WRITE_ERROR (writing or
// flushing failed).
FileOutcome ModelFileSave(const char* path, const std::uint8_t* data, std::uint32_t size);

// Whether a save to path would be refused at its open, asked before a long
// transfer whose result would otherwise be thrown away: a missing folder, a
// folder as target, a file or folder the user may not write. Creates and
// changes nothing. FILE_OK or FILE_OPEN_ERROR.
FileOutcome ModelFileCheckTarget(const char* path);

// The model data to standard output, for a caller that pipes the backup on.
// FILE_OK or FILE_WRITE_ERROR.
FileOutcome ModelFileWriteStdout(const std::uint8_t* data, std::uint32_t size);

// Reads the file into buffer (at least 65,535 bytes) and its length into *size.
// FILE_OK, FILE_OPEN_ERROR, FILE_READ_ERROR or FILE_SIZE_ERROR (longer than
// 65,535 bytes; nothing is read then).
FileOutcome ModelFileLoad(const char* path, std::uint8_t* buffer, std::uint32_t* size);

// ModelFileLoad from standard input.
FileOutcome ModelFileLoadStdin(std::uint8_t* buffer, std::uint32_t* size);

// The operating system's text for the last failure on this thread, "" if none.
const std::string& ModelFileLastError();
