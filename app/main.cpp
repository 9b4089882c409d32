/*
 * Calls GuardStandardStreams before the application object exists, then returns Run's result.
 */
#include "app/maindlg.h"
#include "platform/stdstreams.h"

int main(int argc, char** argv) {
    GuardStandardStreams();
    CMainApp theApp;
    return theApp.Run(argc, argv);
}
