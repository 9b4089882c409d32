/*
 * Looks the code up as an errno value in the generic category.
 */
#include <system_error>

#include "platform/errortext.h"

std::string SystemErrorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}
