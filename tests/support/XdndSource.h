#pragma once
// Another program dragging text over a window and dropping it, over an X
// connection of its own, the way a file manager or browser does (XDND 5):
// what the window tells the drag's source is what the source acts on.

#include <xcb/xcb.h>

#include <QPoint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/XConnection.h"

class XdndSource {
public:
    // Fields keep these defaults when the matching message did not come, so look at statusSeen or
    // finished before reading an action or an accepted flag.
    struct Result {
        bool statusSeen = false;
        bool accepted = false;            // XdndStatus: the window would take the drop
        xcb_atom_t statusAction = 0;      // ... with this action
        bool dataAsked = false;           // the window asked for the text
        bool finished = false;            // XdndFinished came
        bool finishAccepted = false;      // ... saying the drop was taken
        xcb_atom_t finishAction = 0;      // ... with this action: Move has the source delete its copy
    };

    XdndSource() : c_(x_.get())
    {
        // An unmapped input-only window is enough: it has to own the selection and be the address
        // for the target's replies, not be seen.
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, x_.Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        for (int i = 0; i < kAtoms; ++i)
            atoms_[i] = x_.Atom(kNames[i]);
        x_.Sync();
    }
    // This body runs before x_ is destroyed, so the connection is still open for the request.
    ~XdndSource() { xcb_destroy_window(c_, window_); xcb_flush(c_); }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    xcb_atom_t Move() const { return atoms_[Index("XdndActionMove")]; }

    // Drags `text` onto `target` at the root position `at`, offering Move,
    // then drops it whatever the status said (a careless source).
    Result DragAndDrop(xcb_window_t target, QPoint at, const std::string& text)
    {
        Result result;
        // Ownership comes before the first message, because the server sends the target's request
        // for the text to the owner of XdndSelection.
        xcb_set_selection_owner(c_, window_, atoms_[Index("XdndSelection")], XCB_CURRENT_TIME);
        // The protocol version sits in the top byte, 5 << 24. The low bit stays clear because the
        // types offered fit in the three slots of the message.
        Send(target, "XdndEnter", {window_, 5u << 24, atoms_[Index("text/plain;charset=utf-8")],
                                   atoms_[Index("UTF8_STRING")], XCB_ATOM_NONE});
        // x goes in the high 16 bits and y in the low ones: (3, 5) becomes 0x00030005. Neither may
        // be negative, or the halves would run into each other.
        Send(target, "XdndPosition", {window_, 0, static_cast<uint32_t>(at.x() << 16 | at.y()), XCB_CURRENT_TIME, Move()});
        Pump(target, text, result, [&] { return result.statusSeen; });
        Send(target, "XdndDrop", {window_, 0, XCB_CURRENT_TIME, 0, 0});
        Pump(target, text, result, [&] { return result.finished; });
        return result;
    }

private:
    static constexpr const char* kNames[] = {"XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                                             "XdndSelection", "XdndActionMove", "UTF8_STRING",
                                             "text/plain;charset=utf-8"};
    // Must equal the number of names above: it sizes atoms_ and bounds the loops over both arrays.
    static constexpr int kAtoms = 9;
    static int Index(const char* name)
    {
        for (int i = 0; i < kAtoms; ++i)
            if (std::strcmp(kNames[i], name) == 0)
                return i;
        // An unknown name is a slip in this class, so it ends the program rather than yield a
        // wrong index.
        std::abort();
    }

    // A format-32 client message holds five values, so `data` may have no more; those left out
    // stay zero.
    void Send(xcb_window_t target, const char* type, std::initializer_list<uint32_t> data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = atoms_[Index(type)];
        int i = 0;
        for (uint32_t value : data)
            event.data.data32[i++] = value;
        xcb_send_event(c_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    // Answers the window's requests for the text until `done` or a minute
    // (generous: on a busy machine the window's answer can be seconds late).
    template <class Done>
    void Pump(xcb_window_t target, const std::string& text, Result& result, Done done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until) {
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const uint8_t kind = event->response_type & 0x7f;
            if (kind == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == atoms_[Index("XdndStatus")] && message->data.data32[0] == target) {
                    result.statusSeen = true;
                    result.accepted = message->data.data32[1] & 1;
                    result.statusAction = message->data.data32[4];
                } else if (message->type == atoms_[Index("XdndFinished")] && message->data.data32[0] == target) {
                    result.finished = true;
                    result.finishAccepted = message->data.data32[1] & 1;
                    result.finishAction = message->data.data32[2];
                }
            } else if (kind == XCB_SELECTION_REQUEST) {
                auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                result.dataAsked = true;
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                    request->target, 8, static_cast<uint32_t>(text.size()), text.data());
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = request->property;
                notify.time = request->time;
                xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
                xcb_flush(c_);
            }
            free(event);
        }
    }

    XConnection x_;
    // Borrowed from x_, which has to stay declared above it so that it is constructed first.
    xcb_connection_t* c_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t atoms_[kAtoms] = {};
};
