#include "app/maindlg.h"

int main(int argc, char** argv) {
    CMainApp theApp;
    return theApp.Run(argc, argv);
}
