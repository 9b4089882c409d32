// The operating system's own words for an error code.
#pragma once

#include <string>

// The system's text for code, in UTF-8: errno on POSIX, a GetLastError
// value on Windows ("No such file or directory", "Access is denied."),
// without the line break Windows ends its texts with. "error <code>" when
// the system has none.
std::string SystemErrorText(int code);
