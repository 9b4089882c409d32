// Model data files: the TX's model data as raw bytes, nothing else. A path
// is UTF-8 on Windows and the system's own bytes elsewhere.
//
// A save that fails doesn't cost what was there: wherever it can, the bytes
// go to a temporary file of a short name of its own in the same folder
// (.pelmora-XXXXXX, so it fits whatever the target's name), which is flushed
// to disk and then renamed over the target (keeping an existing file's
// permission bits and group); on any failure the temporary file is removed
// and the target is left as it was. Otherwise a save answers as a plain "wb"
// open would, and keeps what that keeps:
// - a file the user may not write is refused untouched;
// - a name that ends in "/" asks for a folder, and is refused as a plain
//   open refuses it, whether or not something of that name is there;
// - a symbolic link is followed, to the file it names, which a dangling link
//   creates; but, as the kernel's open has it, a link in a sticky folder that
//   everyone may write (/tmp) only when it is the user's own or the folder
//   owner's, at the end of the path and on the way to it alike: anyone
//   else's is refused as an open error (EACCES), with nothing written,
//   whatever fs.protected_symlinks says;
// - a file that a rename would change beyond its bytes is written in place:
//   a device or a pipe, a file with more than one name (hard links), a file
//   owned by another user, or of a group the user may not give a file; so
//   is a writable file where no temporary file can be made (a folder the
//   user may not write) or renamed over (a sticky folder). A regular file
//   written in place keeps its old bytes until the room for all of the new
//   ones is claimed (reserved, or, where the file system can't reserve,
//   written past the old end), so a full disk or a quota refuses the save
//   with the old file as it was; then the new bytes go over the old, are
//   flushed to disk, and the file is cut to size. Only a failure of the
//   disk itself while the new bytes go over the old can leave a mix.
// - a pipe is opened without waiting for a reader: one without a reader is
//   refused (FILE_OPEN_ERROR, MODEL_FILE_NO_READER), so a save never hangs
//   in its open.
//
// Loading reads the whole file and closes it before anything else happens; a
// file longer than 65,535 bytes is refused, since the TX can't hold it.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/messages.h"

// A pipe's write end that the check before a transfer opened, kept for the
// save after it: were it closed in between, the pipe's reader would see the
// end of the data before they came. Empty for any other target, and always
// on Windows.
class ModelFileKept {
public:
    ModelFileKept() = default;
    ~ModelFileKept();
    ModelFileKept(const ModelFileKept&) = delete;
    ModelFileKept& operator=(const ModelFileKept&) = delete;

    int descriptor = -1;  // the save takes it over
};

// FILE_OK, FILE_OPEN_ERROR (the target can't be written, created or
// replaced by the written temporary file) or FILE_WRITE_ERROR (writing,
// claiming the room or flushing failed). kept: what the check for this path
// kept, if anything.
FileOutcome ModelFileSave(const char* path, const std::uint8_t* data, std::uint32_t size,
                          ModelFileKept* kept = nullptr);

// Whether a save to path would be refused at its open, asked before a long
// transfer whose result would otherwise be thrown away: a missing folder, a
// folder as target (or a name ending in "/"), a file or folder the user may
// not write, a pipe that no program reads. Creates and changes nothing; a
// pipe's write end it opened goes to *kept when given (else it is closed).
// FILE_OK or FILE_OPEN_ERROR.
FileOutcome ModelFileCheckTarget(const char* path, ModelFileKept* kept = nullptr);

// For a front end that ends the program while a save is under way on another
// thread (the save blocked, and the user insists): removes that save's
// temporary file, so that nothing is left beside the target. Any thread.
void ModelFileAbandonSave();

// The model data to standard output, for a caller that pipes the backup on.
// FILE_OK or FILE_WRITE_ERROR.
FileOutcome ModelFileWriteStdout(const std::uint8_t* data, std::uint32_t size);

// Reads the file into buffer (at least 65,535 bytes) and its length into *size.
// FILE_OK, FILE_OPEN_ERROR, FILE_READ_ERROR or FILE_SIZE_ERROR (longer than
// 65,535 bytes; nothing is read then).
FileOutcome ModelFileLoad(const char* path, std::uint8_t* buffer, std::uint32_t* size);

// ModelFileLoad from standard input.
FileOutcome ModelFileLoadStdin(std::uint8_t* buffer, std::uint32_t* size);

// Why the last failed call on this thread failed, as codes for the front
// end to word, as the link's and the loader's failures are.
enum ModelFileCause : int {
    MODEL_FILE_SYSTEM_ERROR = 0,  // the system's error says it
    MODEL_FILE_NO_READER,         // a pipe that no program is reading from
};

struct ModelFileFailure {
    ModelFileCause cause = MODEL_FILE_SYSTEM_ERROR;
    // The system's error number (errno on POSIX, GetLastError on Windows);
    // 0 when no call has failed on this thread since the last one began.
    int code = 0;
};

ModelFileFailure ModelFileLastFailure();
