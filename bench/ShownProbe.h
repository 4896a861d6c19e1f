#pragma once
// For the start-up benchmark: prints the monotonic time at which the first
// top-level window is exposed ("shown <ns>"), then quits unless told to idle.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <time.h>

class ShownProbe : public QObject {
public:
    ShownProbe(int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            idle_ = idle_ || std::strcmp(argv[i], "--idle") == 0;
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!reported_ && event->type() == QEvent::Expose && watched->isWindowType()) {
            reported_ = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
            std::fflush(stdout);
            if (!idle_)
                QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        }
        return false;
    }

private:
    bool idle_ = false;
    bool reported_ = false;
};
