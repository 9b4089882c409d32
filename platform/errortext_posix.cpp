#include "platform/errortext.h"

#include <system_error>

std::string SystemErrorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}
