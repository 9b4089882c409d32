/*
 * Starts the window, or prints why no display can hold it and exits with 1 before CMainApp exists.
 */
#include <cstdio>
#include <string>

#include "app/display.h"
#include "app/maindlg.h"
#include "platform/stdstreams.h"

int main(int argc, char** argv) {
    GuardStandardStreams();
    if (const std::string why = NoDisplayReason(argc, argv); !why.empty()) {
        std::fprintf(stderr, "pelmora: %s\n", why.c_str());
        return 1;
    }
    CMainApp theApp;
    return theApp.Run(argc, argv);
}
