// How pelmora-cli's text reaches a person, one file per platform
// (console_posix.cpp, console_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

// Writes text (UTF-8, as the program holds every name) to stdout or stderr.
// On Windows a console is written with its wide call, so that every
// character shows as itself whatever the console's code page; redirected to
// a file or a pipe, and on other systems, the UTF-8 goes as it is. A failed
// write leaves the stream's error indicator set, as fwrite does.
void WriteText(std::FILE* stream, const std::string& text);
