// A mark that the program is running, for the installer and the uninstaller.
#pragma once

#include <memory>

// While one of these lives, Windows holds a named mutex (PELMORA_RUNNING_MUTEX
// in cmake/Install.cmake, in the session's namespace and the global one), which
// the setup and the uninstaller look for before they touch a file: a program
// that is running can't be replaced or removed, and they ask for it to be
// closed instead. pelmora.exe and pelmora-cli.exe each make one at the start
// of main() and keep it to the end; the system lets go of it when the process
// ends, however it ends. Nothing on other systems, whose packages replace a
// running program's files without harm.
class RunningMark {
public:
    RunningMark();
    ~RunningMark();
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    struct Handles;  // the platform's own: the mutex's handles on Windows
    std::unique_ptr<Handles> handles_;
};
