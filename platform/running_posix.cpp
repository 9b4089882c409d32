#include "platform/running.h"

RunningMark::RunningMark() = default;
RunningMark::~RunningMark() = default;
