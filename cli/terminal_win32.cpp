#include <io.h>

#include <cstdio>

#include "cli/progress.h"

// A console, not a pipe or a file (Wine's own redirections included).
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
