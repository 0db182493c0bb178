#include "platform/x11/common/FrontWindow.h"

#include <cstdlib>
#include <memory>

namespace platform::x11common {

namespace {

struct FreeReply {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

FrontWindow frontWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t netActiveWindow) {
    const bool ewmh = netActiveWindow != XCB_NONE;
    xcb_get_property_cookie_t propertyCookie{};
    if (ewmh)
        propertyCookie = xcb_get_property(c, 0, root, netActiveWindow, XCB_ATOM_WINDOW, 0, 1);
    const xcb_get_input_focus_cookie_t focusCookie = xcb_get_input_focus(c);
    Reply<xcb_get_property_reply_t> property(
        ewmh ? xcb_get_property_reply(c, propertyCookie, nullptr) : nullptr);
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, focusCookie, nullptr));
    if (property && property->type == XCB_ATOM_WINDOW && property->format == 32 &&
        xcb_get_property_value_length(property.get()) >= 4)
        return {*static_cast<const xcb_window_t*>(xcb_get_property_value(property.get())), true};
    return {focus ? focus->focus : xcb_window_t(XCB_NONE), false};
}

std::optional<FrameArea> topLevelFrame(xcb_connection_t* c, const FrontWindow& front) {
    // Up to the top-level frame; each step asks for the parent and the geometry at once,
    // the first also whether the window is on the screen at all. The input focus is only
    // a guess: it counts when it lies in a client's window, and a window manager parks it
    // on a window of its own (openbox: an override-redirect one of 1x1, off the screen)
    // while no client has it. Such a window, like a menu or a tooltip, overrides the
    // window manager: what the focus lies in must not.
    xcb_window_t window = front.window;
    for (bool first = true;; first = false) {
        const bool askAttributes = first || !front.named;
        xcb_get_window_attributes_cookie_t attributesCookie{};
        if (askAttributes)
            attributesCookie = xcb_get_window_attributes(c, window);
        const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, window);
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, window);
        Reply<xcb_get_window_attributes_reply_t> attributes(
            askAttributes ? xcb_get_window_attributes_reply(c, attributesCookie, nullptr)
                          : nullptr);
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!tree || !geometry || (askAttributes && !attributes))
            return std::nullopt; // it closed meanwhile
        if (first && attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return std::nullopt;
        if (tree->parent != tree->root && tree->parent != XCB_NONE) {
            window = tree->parent;
            continue;
        }
        if (!front.named && attributes->override_redirect)
            return std::nullopt;
        // The position of a child of the root is already in root coordinates; it names
        // the outer corner of the border, which width and height leave out.
        const int border = geometry->border_width;
        return FrameArea{geometry->x, geometry->y, geometry->width + 2 * border,
                         geometry->height + 2 * border};
    }
}

} // namespace platform::x11common
