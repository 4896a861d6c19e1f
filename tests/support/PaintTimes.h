#pragma once

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <mutex>
#include <optional>
#include <vector>

#include "support/WatchedTransport.h"

// When a window was drawn again, while this watches: a paint of the widget,
// or an expose of its window, which Qt answers at once by putting its backing
// store back on the screen. A window whose thread blocks does neither.
// Recorded on the window's thread; asked from any.
class PaintTimes : public QObject {
public:
    explicit PaintTimes(QWidget* widget)
    {
        widget->installEventFilter(this);
        if (QWindow* window = widget->windowHandle())
            window->installEventFilter(this);
    }

    // The first after `moment`, or nothing.
    std::optional<Clock::time_point> After(Clock::time_point moment) const
    {
        std::lock_guard lock(mutex_);
        for (const Clock::time_point& t : times_)
            if (t > moment)
                return t;
        return std::nullopt;
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        times_.clear();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::Expose) {
            std::lock_guard lock(mutex_);
            times_.push_back(Clock::now());
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};
