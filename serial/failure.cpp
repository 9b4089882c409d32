/*
 * Keeps one failure record per thread, replaced whole by each recording and read as a copy.
 */
#include "serial/failure.h"

namespace {

thread_local ComFailure t_lastFailure;

}  // namespace

void ComRecordFailure(ComFailure failure) {
    t_lastFailure = failure;
}

// Everything else in the record stays, so an earlier failure remains readable.
void ComForgetOpenFailure() {
    t_lastFailure.holder = 0;
    t_lastFailure.driverRate = 0;
}

ComFailure ComLastFailure() {
    return t_lastFailure;
}
