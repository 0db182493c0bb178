/*
 * Works out the folder text that a one-shot capture uses when no folder was given. The home
 * directory is settled first, since both the user-dirs.dirs lookup and the fallback "Desktop"
 * folder are built on it. The candidate desktop is then checked on disk, and home takes its place
 * if it is not a folder. Nothing is cached, so each call reads the environment and the file again.
 */
#include "app/entry/DesktopFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace entry {

namespace {

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ERANGE means the entry did not fit, so the buffer doubles until it has reached 1 MiB. The
// strings of the entry lie in that buffer, so the result is copied out before it goes.
std::string homeFromPasswordDatabase() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

// A relative or unset HOME is passed over for the password database, and "/" is the last resort,
// so the result is always absolute.
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return cleanPath(home);
    const std::string fromDatabase = homeFromPasswordDatabase();
    return fromDatabase.empty() ? "/" : cleanPath(fromDatabase);
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The value of a quoted line of user-dirs.dirs, its backslash escapes undone.
std::string unquoted(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return {};
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash just before the closing quote has nothing to escape and is kept.
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path; empty when the
// file says nothing usable.
std::string desktopFromUserDirs(const std::string& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config =
        configHome && configHome[0] == '/' ? std::string(configHome) : home + "/.config";
    std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
    std::string desktop;
    const std::string key = "XDG_DESKTOP_DIR=";
    for (std::string line; std::getline(file, line);) {
        line = trimmed(line);
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::string value = unquoted(line.substr(key.size()));
        // The last usable line wins. With home "/home/u", "$HOME/Desk" loses its first five
        // characters and becomes "/home/u/Desk".
        if (value == "$HOME" || value.compare(0, 6, "$HOME/") == 0)
            desktop = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            desktop = value;
    }
    return desktop;
}

} // namespace

std::string cleanPath(const std::string& path) {
    if (path.empty())
        return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // "/a/../../b/" becomes "/b": the first ".." removes "a", the second is dropped at the
        // root. A relative path keeps its leading "..".
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || !absolute)
            parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

std::string desktopFolderText() {
    const std::string home = homeDirectory();
    std::string desktop = desktopFromUserDirs(home);
    if (desktop.empty())
        desktop = home + "/Desktop";
    std::string folder = isFolder(desktop) ? cleanPath(desktop) : home;
    // A home of "/" already ends in the separator and must not become "//".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace entry
