// Windows's side of file names (filename.h): the program's UTF-8 and the
// system's UTF-16, for the code that calls the wide functions itself.
#pragma once

#include <string>

// UTF-8 to UTF-16 and back. A bad sequence becomes U+FFFD, so a broken name
// fails as a missing file rather than naming another.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const wchar_t* wide);
