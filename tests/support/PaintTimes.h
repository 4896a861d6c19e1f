#pragma once

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "support/WatchedTransport.h"

// When a window was drawn again, while this watches: a paint of the widget,
// or an expose of its window, which Qt answers at once by putting its backing
// store back on the screen. A window whose thread blocks does neither.
class PaintTimes : public QObject {
public:
    explicit PaintTimes(QWidget* widget)
    {
        widget->installEventFilter(this);
        if (QWindow* window = widget->windowHandle())
            window->installEventFilter(this);
    }
    std::vector<Clock::time_point> times;

    // The first after `moment`, or nothing.
    const Clock::time_point* After(Clock::time_point moment) const
    {
        for (const Clock::time_point& t : times)
            if (t > moment)
                return &t;
        return nullptr;
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::Expose)
            times.push_back(Clock::now());
        return false;
    }
};
