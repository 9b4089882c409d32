// Model data files: the TX's model data as raw bytes, nothing else. A path
// is UTF-8 on Windows and the system's own bytes elsewhere.
//
// A save that fails doesn't cost what was there: wherever it can, the bytes
// go to a temporary file in the same folder, which is flushed to disk and
// then renamed over the target (keeping an existing file's permission bits
// and group); on any failure the temporary file is removed and the target is
// left as it was. Otherwise a save answers as a plain "wb" open would, and
// keeps what that keeps:
// - a file the user may not write is refused untouched;
// - a symbolic link is followed, to the file it names, which a dangling link
//   creates; but, as the kernel's open has it, a link in a sticky folder that
//   everyone may write (/tmp) only when it is the user's own or the folder
//   owner's, at the end of the path and on the way to it alike: anyone
//   else's is refused as an open error (EACCES), with nothing written,
//   whatever fs.protected_symlinks says;
// - a file that a rename would change beyond its bytes is written in place
//   (truncated, written and flushed to disk): a device or a pipe, a file
//   with more than one name (hard links), a file owned by another user, or
//   of a group the user may not give a file; so is a writable file where no
//   temporary file can be made (a folder the user may not write) or renamed
//   over (a sticky folder). A failure while writing in place can leave
//   that file short.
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
