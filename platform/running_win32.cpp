#include <windows.h>

#include "platform/running.h"

namespace {

// The session's own name and the machine-wide one: a setup elevated to
// another account, or started from another session of the same machine,
// still sees a copy that runs here. Creating a mutex in Global\ needs no
// privilege.
const wchar_t* const kNames[] = {L"" PELMORA_RUNNING_MUTEX, L"Global\\" PELMORA_RUNNING_MUTEX};

}  // namespace

struct RunningMark::Handles {
    HANDLE mutex[2] = {nullptr, nullptr};
};

RunningMark::RunningMark() : handles_(std::make_unique<Handles>()) {
    // A second copy opens the same mutex, which is just as good: the name
    // exists while any copy runs. A failure leaves the mark off, which costs
    // the setup its question and nothing else.
    for (int i = 0; i < 2; ++i) handles_->mutex[i] = CreateMutexW(nullptr, FALSE, kNames[i]);
}

RunningMark::~RunningMark() {
    for (HANDLE handle : handles_->mutex)
        if (handle) CloseHandle(handle);
}
