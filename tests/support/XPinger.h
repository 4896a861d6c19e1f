#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/WatchedTransport.h"
#include "support/XConnection.h"

inline double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Pings the window every 50 ms as a window manager does, from a thread of
// its own, and keeps how long each answer took (or that none came within
// `limit`: a second, as the benchmark counts; a test on a busy machine gives
// it longer, since X events there can be seconds late).
class Pinger {
public:
    explicit Pinger(xcb_window_t window, std::chrono::milliseconds limit = std::chrono::seconds(1))
        : window_(window), limit_(limit)
    {
        // The answers go to the root, for whoever selects either of these there
        // (Qt sends with structure-notify, others with substructure-notify).
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_.get(), x_.Root(), XCB_CW_EVENT_MASK, &mask);
        ping_ = x_.Atom("_NET_WM_PING");
        x_.Sync();
        thread_ = std::thread([this] { Run(); });
    }
    ~Pinger() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    struct Ping {
        Clock::time_point sent;
        double answeredMs;  // < 0: no answer within the limit
    };
    std::vector<Ping> Pings()
    {
        std::lock_guard lock(mutex_);
        return pings_;
    }
    // Whether a ping sent after `moment` has come back: the window has then
    // handled every X event the server had for it at that moment.
    bool AnsweredAfter(Clock::time_point moment)
    {
        std::lock_guard lock(mutex_);
        return std::any_of(pings_.begin(), pings_.end(),
                           [&](const Ping& ping) { return ping.sent > moment && ping.answeredMs >= 0; });
    }

private:
    void Run()
    {
        uint32_t stamp = 1;
        while (!stop_) {
            const Clock::time_point sent = Clock::now();
            x_.SendProtocolMessage(window_, ping_, stamp);
            double answered = -1;
            // Stop() is called on the window's thread, which then answers
            // nothing: the ping in flight is given up, not counted unanswered.
            while (answered < 0 && !stop_ && Clock::now() - sent < limit_) {
                pollfd fd{xcb_get_file_descriptor(x_.get()), POLLIN, 0};
                ::poll(&fd, 1, 10);
                while (xcb_generic_event_t* event = xcb_poll_for_event(x_.get())) {
                    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                        if (message->data.data32[0] == ping_ && message->data.data32[1] == stamp)
                            answered = Milliseconds(Clock::now() - sent);
                    }
                    free(event);
                }
            }
            if (answered < 0 && stop_)
                break;
            {
                std::lock_guard lock(mutex_);
                pings_.push_back({sent, answered});
            }
            ++stamp;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    XConnection x_;
    xcb_window_t window_;
    std::chrono::milliseconds limit_;
    xcb_atom_t ping_ = XCB_NONE;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Ping> pings_;
    std::thread thread_;
};

