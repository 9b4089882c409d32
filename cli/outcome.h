// How pelmora-cli ends a command: its exit statuses, and the words on stderr
// for a failure (stdout carries only data).
#pragma once

#include <string>

#include "appcore/messages.h"

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_CANCELLED = 1,
    EXIT_PORT = 2,
    EXIT_COMM = 3,
    EXIT_SIZE = 4,
    EXIT_FILE = 5,
    EXIT_VERIFY = 6,
    EXIT_USAGE = 64,
};

// Prints the problem and the synopsis; EXIT_USAGE.
int Usage(const std::string& problem);

// A line for a person, on stderr: stdout carries only data (a backup piped
// on, the port list, a description).
void Say(const std::string& line);

// Prints a failure: the window's message, then the reason if there is one.
void Report(const char* text, const std::string& reason);

// "file open error! <name>: <reason>" and the like for a model data file;
// EXIT_FILE.
int FileFailure(FileOutcome outcome, const std::string& name);

// Data on stdout that could not all be written (a full disk, a reader that
// went away) is a failure like any other write: EXIT_FILE when status was
// EXIT_OK, else status.
int CheckStdout(int status);
