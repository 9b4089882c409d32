#include "app/maindlg.h"
#include "platform/running.h"
#include "platform/stdstreams.h"

int main(int argc, char** argv) {
    GuardStandardStreams();
    // For the installer, which asks for the window to be closed first.
    const RunningMark running;
    CMainApp theApp;
    return theApp.Run(argc, argv);
}
