#include "serial/failure.h"

#include <utility>

namespace {

thread_local ComFailure t_last;

}  // namespace

void ComRecordFailure(ComFailure failure) {
    t_last = std::move(failure);
}

void ComForgetOpenFailure() {
    t_last.holder = 0;
    t_last.driverRate = 0;
}

void ComForgetLockHolder() {
    t_last.holder = 0;
}

const std::string& ComLastError() {
    return t_last.text;
}
int ComLastErrorCode() {
    return t_last.code;
}
ComStep ComLastStep() {
    return t_last.step;
}
ComErrorKind ComLastErrorKind() {
    return t_last.kind;
}
long ComLastLockHolder() {
    return t_last.holder;
}
std::uint32_t ComLastDriverRate() {
    return t_last.driverRate;
}
