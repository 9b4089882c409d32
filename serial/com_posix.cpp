// placeholder: replaced by the POSIX backend
#include "serial/serial.h"
COMPORT* ComOpen(const char*, std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) { return nullptr; }
void ComClose(COMPORT*) {}
int ComWrite(COMPORT*, const std::uint8_t*, std::uint32_t) { return -1; }
int ComRead(COMPORT*, std::uint8_t*, std::uint32_t) { return -1; }
void ComPurge(COMPORT*) {}
const std::string& ComLastError() { static std::string s; return s; }
int ComLastErrorCode() { return 0; }
