// The mark the installer looks for: while a RunningMark lives, the mutex is
// there under both names the setup opens; once it goes, neither is.
#include "platform/running.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

bool MutexExists(const wchar_t* name) {
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex) CloseHandle(mutex);
    return mutex != nullptr;
}

}  // namespace

TEST(WinRunning, MarkHoldsTheMutexTheSetupLooksFor) {
    const wchar_t* const names[] = {L"" PELMORA_RUNNING_MUTEX, L"Global\\" PELMORA_RUNNING_MUTEX};
    auto mark = std::make_unique<RunningMark>();
    for (const wchar_t* name : names) EXPECT_TRUE(MutexExists(name));
    mark.reset();
    for (const wchar_t* name : names) EXPECT_FALSE(MutexExists(name));
}
