// Windows's side of file names (filename.h): the program's UTF-8 and the
// system's UTF-16, for the code that calls the wide functions itself.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 to UTF-16 and back. A bad sequence becomes U+FFFD, so a broken name
// fails as a missing file rather than naming another.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const wchar_t* wide);
// The same for `length` UTF-16 units that need not end in a NUL (a registry
// value's, a device property's); "" for none or an unreasonable length.
std::string Utf8FromWide(const wchar_t* wide, std::size_t length);
