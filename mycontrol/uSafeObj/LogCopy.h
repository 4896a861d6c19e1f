#pragma once
// Where each written log line is copied, when set (message 2023 to a window).

// The receiver hands the line to its window's thread and returns once the
// window has handled it. The line is valid only during the call.
class ILogWindow {
public:
    static constexpr unsigned kMessage = 2023;
    virtual ~ILogWindow() = default;
    virtual void SendMessage(unsigned message, const char* line, long param) = 0;
};

// Process-wide; none is set unless a window asks for copies.
void SetLogWindow(ILogWindow* window) noexcept;
ILogWindow* LogWindow() noexcept;
