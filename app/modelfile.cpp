// placeholder: replaced by the model data file module
#include "app/modelfile.h"
FileOutcome ModelFileSave(const char*, const std::uint8_t*, std::uint32_t) { return FILE_OPEN_ERROR; }
FileOutcome ModelFileLoad(const char*, std::uint8_t*, std::uint32_t*) { return FILE_OPEN_ERROR; }
const std::string& ModelFileLastError() { static std::string s; return s; }
