// The standard descriptors kept from being taken by anything the program opens.
#pragma once

// A program started with stdin, stdout or stderr closed would give that number
// to the next file or port it opens, and its data or messages would then go
// there: a backup appended to a trace, a notice sent to the TX. Each of the
// three that is closed is opened here on /dev/null, the other way round from
// its use (stdin for writing, stdout and stderr for reading), so that no file
// or port can take its number and using it still fails with "Bad file
// descriptor", as it would closed. Call first thing in main(), before any
// thread starts. Nothing to do on Windows, which hands out no handle by a
// standard stream's number.
void GuardStandardStreams();
