#include "platform/running.h"

struct RunningMark::Handles {};

RunningMark::RunningMark() = default;
RunningMark::~RunningMark() = default;
