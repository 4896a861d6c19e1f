#pragma once
// A connection to the X server of the test's own, as another client (the
// desktop, a window manager, the operator's keyboard and mouse) has it.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QPoint>
#include <QRect>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// One connection to the X server, as another client (the desktop) has it.
class XConnection {
public:
    XConnection() : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_))
            throw std::runtime_error("no X server");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XConnection() { xcb_disconnect(c_); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return c_; }
    xcb_window_t Root() const { return root_; }

    xcb_atom_t Atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // Waits until the server has handled everything sent so far.
    void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    void SendProtocolMessage(xcb_window_t window, xcb_atom_t protocol, uint32_t stamp)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = protocol;
        event.data.data32[1] = stamp;
        event.data.data32[2] = window;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    xcb_keycode_t Keycode(xcb_keysym_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr);
        xcb_keycode_t found = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int i = 0; i < count * reply->keysyms_per_keycode && !found; ++i)
                if (syms[i] == keysym)
                    found = static_cast<xcb_keycode_t>(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
        free(reply);
        return found;
    }

    // Real input, as from the keyboard and the mouse.
    void Type(const char* text)
    {
        for (const char* p = text; *p; ++p) {
            const xcb_keycode_t code = Keycode(static_cast<unsigned char>(*p));
            xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        Sync();
    }
    void Click(QPoint global)
    {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, global.x(), global.y(), 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }

    // The pointer drawn across `area` row by row, as a hand moving the mouse.
    void Sweep(QRect area, int rows, std::chrono::milliseconds step)
    {
        for (int row = 0; row < rows; ++row) {
            const int y = area.top() + area.height() * (2 * row + 1) / (2 * rows);
            for (int x = area.left(); x <= area.right(); x += 40) {
                xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
                Sync();
                std::this_thread::sleep_for(step);
            }
        }
    }

    // Another window over `area` for a moment, as one dragged across the form.
    void CoverAndUncover(QRect area, std::chrono::milliseconds shown)
    {
        const xcb_window_t cover = xcb_generate_id(c_);
        const uint32_t values[] = {0x00ff00ff, 1};  // magenta, override-redirect
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, cover, root_, area.x(), area.y(), area.width(),
                          area.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, cover);
        Sync();
        std::this_thread::sleep_for(shown);
        xcb_destroy_window(c_, cover);
        Sync();
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
};

