#include "platform/RunningMark.h"

void MarkProgramRunning() noexcept {}
