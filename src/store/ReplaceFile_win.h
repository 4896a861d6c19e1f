#pragma once
// ReplaceFileW behind a seam: its documented half-done failures (the old
// file moved aside, the new one not moved in) cannot be made happen under
// Wine or on a healthy disk, so the store's tests play them through this.

#include "platform/WindowsHandle_win.h"

using ReplaceFileCall = BOOL (*)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

// Tests only; nullptr puts the real call back.
void SetReplaceFileCall(ReplaceFileCall call) noexcept;
