#include "platform/wayland/common/SwayFocus.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform::wayland::sway {

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kHeaderSize = kMagicSize + 8;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kLargestReply = 256u << 20;
constexpr int kTimeoutMs = 3000; // a sway that does not answer within this is not taken

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Each step (connecting, sending, each read) is given kTimeoutMs by the socket's own
// timeouts; a timeout fails it (EAGAIN).
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // No SIGPIPE from a sway that went away: an error like any other.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n, size -= std::size_t(n);
    }
    return true;
}

bool receiveAll(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, into, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n, size -= std::size_t(n);
    }
    return true;
}

// One request and its reply: magic, payload length and type (both in the host's byte
// order), then the payload.
std::optional<std::string> ask(const char* path, std::uint32_t type) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path, length);
    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return std::nullopt;
    // A local connect waits (up to the send timeout) while sway's queue of new
    // connections is full.
    const timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return std::nullopt;
    int connected;
    while ((connected = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address)) != 0 &&
           errno == EINTR) {
    }
    if (connected != 0)
        return std::nullopt;
    char request[kHeaderSize];
    const std::uint32_t header[2] = {0, type};
    std::memcpy(request, kMagic, kMagicSize);
    std::memcpy(request + kMagicSize, header, sizeof header);
    if (!sendAll(socket.fd(), request, sizeof request))
        return std::nullopt;
    char reply[kHeaderSize];
    if (!receiveAll(socket.fd(), reply, sizeof reply) ||
        std::memcmp(reply, kMagic, kMagicSize) != 0)
        return std::nullopt;
    std::uint32_t fields[2];
    std::memcpy(fields, reply + kMagicSize, sizeof fields);
    if (fields[1] != type || fields[0] > kLargestReply)
        return std::nullopt;
    std::string payload(fields[0], '\0');
    if (!receiveAll(socket.fd(), payload.data(), payload.size()))
        return std::nullopt;
    return payload;
}

using Json = nlohmann::json;

const Json* member(const Json& node, const char* name) {
    if (!node.is_object())
        return nullptr;
    const auto found = node.find(name);
    return found == node.end() ? nullptr : &*found;
}

// A whole number in int's range, else 0 (as the toolkit reads a JSON int).
int wholeNumber(const Json* value) {
    if (!value || !value->is_number())
        return 0;
    const double v = value->get<double>();
    return v >= INT_MIN && v <= INT_MAX && double(int(v)) == v ? int(v) : 0;
}

// The first focused node, the tree walked depth first: each node, then its tiled
// children, then its floating ones. Without recursion: the tree is sway's to shape.
const Json* findFocused(const Json& root) {
    std::vector<const Json*> pending{&root};
    while (!pending.empty()) {
        const Json& node = *pending.back();
        pending.pop_back();
        const Json* focused = member(node, "focused");
        if (focused && focused->is_boolean() && focused->get<bool>())
            return &node;
        for (const char* children : {"floating_nodes", "nodes"}) {
            const Json* list = member(node, children);
            if (!list || !list->is_array())
                continue;
            for (auto child = list->rbegin(); child != list->rend(); ++child)
                pending.push_back(&*child);
        }
    }
    return nullptr;
}

} // namespace

bool named() {
    const char* path = std::getenv("SWAYSOCK");
    return path && *path;
}

std::optional<Focus> focusedNode() {
    if (!named())
        return std::nullopt;
    const std::optional<std::string> tree = ask(std::getenv("SWAYSOCK"), kGetTree);
    if (!tree)
        return std::nullopt;
    // No exceptions: a reply that is not JSON comes back discarded.
    const Json document = Json::parse(*tree, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    Focus focus;
    const Json* node = findFocused(document);
    if (!node)
        return focus; // nothing focused: the desktop
    const Json* type = member(*node, "type");
    focus.isWindow = type && type->is_string() &&
                     (type->get_ref<const std::string&>() == "con" ||
                      type->get_ref<const std::string&>() == "floating_con");
    const Json* pid = member(*node, "pid");
    focus.pid = pid && pid->is_number() ? std::int64_t(pid->get<double>()) : 0;
    if (const Json* rect = member(*node, "rect")) {
        focus.x = wholeNumber(member(*rect, "x"));
        focus.y = wholeNumber(member(*rect, "y"));
        focus.width = wholeNumber(member(*rect, "width"));
        focus.height = wholeNumber(member(*rect, "height"));
    }
    // A container that holds windows, rather than being one, has no pid.
    const Json* appId = member(*node, "app_id");
    const Json* window = member(*node, "window");
    if (focus.isWindow && focus.pid == 0 && !(appId && appId->is_string()) &&
        !(window && window->is_number()))
        focus.isWindow = false;
    return focus;
}

} // namespace platform::wayland::sway
