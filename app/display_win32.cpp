#include "app/display.h"

// A Windows session always has a desktop to show the window on.
std::string NoDisplayReason(int, char**) {
    return "";
}
