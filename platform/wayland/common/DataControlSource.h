#pragma once
// The clipboard for a process with no window and no focus: a source set through the
// compositor's data-control interface (wlroots' zwlr_data_control_manager_v1 or its
// successor ext_data_control_manager_v1), on a connection of its own, without the toolkit.
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_proxy;

namespace platform::wayland {

// One type of the clipboard's contents: its MIME type and how to make its bytes (asked on
// the first request, then kept).
struct ClipboardType {
    std::string mimeType;
    std::function<std::string()> bytes;
};

// Whether the compositor the environment names (WAYLAND_DISPLAY) lets a program without
// a window set the clipboard: it offers a data-control manager and a seat.
bool dataControlOffered();

class DataControlClient;

class ClipboardSource {
public:
    explicit ClipboardSource(std::vector<ClipboardType> types);
    ~ClipboardSource();
    ClipboardSource(const ClipboardSource&) = delete;
    ClipboardSource& operator=(const ClipboardSource&) = delete;

    // Sets the clipboard to the contents; true once the compositor has made them the
    // clipboard (false: no compositor, no data-control, or already replaced).
    bool take();

    // After take(): serves the contents until another program sets the clipboard or the
    // compositor goes, then the readers that asked before to the end of their bytes.
    void serve();

    // The connection's descriptor (-1 before take()): a process that serves from a fork
    // keeps it open.
    int descriptor() const;

private:
    struct Transfer {
        int fd;
        std::shared_ptr<const std::string> bytes;
        std::size_t written = 0;
    };
    static void send(void* data, wl_proxy*, const char* mimeType, int32_t fd);
    static void cancelled(void* data, wl_proxy*);
    static void dataOffer(void*, wl_proxy*, wl_proxy* offer);
    static void ignoreOffer(void*, wl_proxy*, wl_proxy*) {}
    static void finished(void* data, wl_proxy*);
    void writeSome(std::size_t index);

    std::vector<ClipboardType> m_types;
    std::unique_ptr<DataControlClient> m_client;
    wl_proxy* m_source = nullptr;
    wl_proxy* m_device = nullptr;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> m_made;
    std::vector<Transfer> m_transfers;
    bool m_over = false;
};

} // namespace platform::wayland
