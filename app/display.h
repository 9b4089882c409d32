// Whether the window has a display to open on, asked before the toolkit
// starts: Qt's X11 platform ends the process with an abort when it finds
// none, after a message that blames the installation.
#pragma once

#include <string>

// "" when the window may start; otherwise what is missing and what to do, as
// one line for the error output.
std::string NoDisplayReason(int argc, char** argv);
