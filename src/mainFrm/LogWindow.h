#pragma once
// A window-side receiver for the log writer's copies: the writer's call is
// carried to this object's thread and waits there until the handler is done.

#include <QObject>
#include <functional>

#include "uSafeObj/LogThread.h"

class TLogWindow : public QObject, public ILogWindow {
    Q_OBJECT
public:
    using Handler = std::function<void(unsigned message, const char* line, long param)>;
    explicit TLogWindow(Handler handler, QObject* parent = nullptr);

    void SendMessage(unsigned message, const char* line, long param) override;

private:
    Handler handler_;
};

// Stops the writer and waits for it while still serving its copies to the
// window's thread, so a copy under way cannot block the shutdown.
void StopLogWriter(TLogThread& writer);
