/*
 * Tells whether standard error is a terminal, by asking isatty.
 */
#include <unistd.h>

#include "cli/progress.h"

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
