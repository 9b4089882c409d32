// placeholder: replaced by the Linux port list
#include "serial/serial.h"
std::vector<std::string> ComListPorts() { return {"/dev/ttyS0"}; }
