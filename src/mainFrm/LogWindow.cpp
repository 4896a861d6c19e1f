/*
 * Runs the handler for log lines on the receiver's own thread, whichever thread sends them, and
 * keeps that delivery going during shutdown.
 */
#include "mainFrm/LogWindow.h"

#include <QCoreApplication>
#include <QThread>

TLogWindow::TLogWindow(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

void TLogWindow::SendMessage(unsigned message, const char* line, long param)
{
    // A blocking queued call to the current thread would deadlock, so the handler runs directly.
    if (QThread::currentThread() == thread()) {
        handler_(message, line, param);
        return;
    }
    // The line stays valid: the writer waits here until the handler returns.
    QMetaObject::invokeMethod(this, [&] { handler_(message, line, param); }, Qt::BlockingQueuedConnection);
}

void StopLogWriter(TLogThread& writer)
{
    writer.Terminate();
    while (!writer.Finished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the sleep keeps this loop from
        // spinning.
        QThread::msleep(1);
    }
}
