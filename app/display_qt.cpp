#include <cstdlib>
#include <cstring>

#include "app/display.h"

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

std::string NoDisplayReason(int argc, char** argv) {
    // A platform named on the command line or in QT_QPA_PLATFORM (offscreen,
    // say) is the caller's choice, and Qt's to judge.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return "";
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return "";
    return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset): run "
           "pelmora from a desktop session, or try it headless with: xvfb-run pelmora";
}
