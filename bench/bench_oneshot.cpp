// The one-shot command line as the Print key runs it: whole processes, from exec to the
// complete file and to the process's end, interleaved round after round (the order turns
// each round) against the cold floor (bench/cold_floor.c: connect, one MIT-SHM grab, one
// libjpeg-turbo encode, one write), scrot and maim; and `quorbel --version` alone.
// The file's completion is seen with inotify, so no polling is counted: the moment its
// name appears complete (quorbel links a finished file) or its writer closes it.
//
//   tests/support/with-x.sh --wm --screen 1920x1080x24 --
//       build/bench/bench_oneshot build/app/quorbel build/bench/cold_floor [rounds]
#include "bench/Desktop.h"

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Puts a picture on the X root window, then builds a list of commands and runs each as a child
// process, gathering its times in its own list entry. One unrecorded pass comes first, then the
// timed rounds, then a separate pass for peak memory, and last the table and the ratio lines. The
// timing function appends to the entry it is given, so results build up from call to call and must
// be cleared after the warm-up. A child that cannot start or that fails in a timed run ends the
// whole benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// exitMs gains one value per run; fileMs stays empty when file is empty, and the table then prints
// dashes.
struct Candidate {
    std::string name;
    std::vector<std::string> argv;
    std::string file;   // the file it writes; empty for none
    bool linksComplete; // the file appears under its name complete (else: closed)
    std::vector<double> exitMs, fileMs;
    // Stays 0 when the size could not be measured.
    long peakKb = 0;
};

// The name goes into the shell command unquoted, so it must be a plain word or path.
bool onPath(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One run: exec to exit, and exec to the complete file.
void runOnce(Candidate& c, const std::string& folder) {
    // Last run's file goes before the watch and the clock start, so the deletion is not timed and
    // the file is created anew.
    if (!c.file.empty())
        ::unlink(c.file.c_str());
    // The watch is in place before the child starts; a file finished very quickly still leaves its
    // event queued.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, folder.c_str(),
                        c.linksComplete ? IN_CREATE | IN_MOVED_TO : IN_CLOSE_WRITE);
    // These pointers lead into c.argv's own strings, so that list must not change until the child
    // is started.
    std::vector<char*> argv;
    for (std::string& a : c.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; the child's error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be a path, as in
    // /usr/bin/scrot.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The descriptor turns readable when the child ends. It can be opened even if the child has
    // already ended, because the pid stays reserved until waitpid below.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    // With no file to wait for, the exit alone ends the loop.
    bool exited = false, written = c.file.empty();
    while (!exited || !written) {
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {watch, POLLIN, 0}};
        ::poll(fds, 2, 10000);
        // Read once, straight after poll, so that handling one event adds nothing to the time of
        // the other.
        const auto now = Clock::now();
        // The descriptor stays readable after the exit; the flag keeps the child from being waited
        // for and recorded twice.
        if (!exited && (fds[0].revents & POLLIN)) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "%s failed\n", c.name.c_str());
                std::exit(1);
            }
            c.exitMs.push_back(ms(now - start));
            exited = true;
        }
        if (!written && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            // Events carry the name without its folder, so /tmp/x/q1.jpg is compared as q1.jpg,
            // and other files in the folder are passed over.
            const std::string wanted = c.file.substr(c.file.rfind('/') + 1);
            // One read can return several events of different lengths. A failed read gives -1 and
            // the loop body is not entered.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && wanted == e->name && !written) {
                    c.fileMs.push_back(ms(now - start));
                    written = true;
                }
                // The step is the header plus the padded name: a 16-byte header with q1.jpg padded
                // to 16 bytes moves on by 32.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    ::close(pidfd);
    ::close(watch);
}

// The peak resident size of one run, in kB, through GNU time: a process spawned from this
// one would report this one's size (the kernel keeps the peak across exec).
long peakKb(const Candidate& c) {
    if (!onPath("/usr/bin/time"))
        return 0;
    char report[] = "/tmp/bench-oneshot-peak-XXXXXX";
    // Only the reserved name is needed, as GNU time opens the report itself.
    const int fd = ::mkstemp(report);
    ::close(fd);
    std::string command = std::string("/usr/bin/time -o ") + report + " -f %M";
    // The quotes keep an argument with spaces whole when the shell splits the command.
    for (const std::string& a : c.argv)
        command += " '" + a + "'";
    if (!c.file.empty())
        ::unlink(c.file.c_str());
    long kb = 0;
    // A run that fails leaves kb at 0.
    if (std::system((command + " >/dev/null").c_str()) == 0) {
        if (FILE* f = std::fopen(report, "r")) {
            if (std::fscanf(f, "%ld", &kb) != 1)
                kb = 0;
            std::fclose(f);
        }
    }
    ::unlink(report);
    return kb;
}

struct Stats {
    double median, worst;
};

// Needs at least one value. With 15 runs the median is element 7 of the sorted list; with an even
// count it is the upper of the middle two.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_oneshot QUORBEL COLD_FLOOR [rounds]\n");
        return 64;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    int w = 0, h = 0;
    {
        // The block ends the Qt application and the X connection before any child is timed.
        QGuiApplication app(argc, argv);
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        w = screen->width_in_pixels;
        h = screen->height_in_pixels;
        bench::showOnRoot(c, bench::desktopLikePicture(w, h));
        xcb_disconnect(c);
    }
    char folderTemplate[] = "/tmp/bench-oneshot-XXXXXX";
    // mkdtemp replaces the X's in the template and creates the folder that all candidates write to
    // and runOnce watches.
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string q = argv[1];
    std::vector<Candidate> candidates = {
        {"quorbel",
         {q, "--capture", "screen", "--delay", "0", "--folder", folder + "/", "--name", "q"},
         folder + "/q1.jpg",
         true,
         {},
         {}},
        {"cold floor", {argv[2], folder + "/f.jpg"}, folder + "/f.jpg", false, {}, {}},
        {"--version", {q, "--version"}, "", false, {}, {}},
        {"exec /bin/true", {"/bin/true"}, "", false, {}, {}},
    };
    // Optional tools join only when installed, so later code must cope with their absence.
    if (onPath("scrot"))
        candidates.push_back({"scrot",
                              {"/usr/bin/scrot", "-o", folder + "/s.jpg", "-q", "90"},
                              folder + "/s.jpg",
                              false,
                              {},
                              {}});
    if (onPath("maim"))
        candidates.push_back({"maim",
                              {"/usr/bin/maim", "-f", "jpg", "-m", "9", folder + "/m.jpg"},
                              folder + "/m.jpg",
                              false,
                              {},
                              {}});
    for (Candidate& c : candidates) // warm-up: the files in the page cache
        runOnce(c, folder);
    for (Candidate& c : candidates)
        c.exitMs.clear(), c.fileMs.clear();
    // With four candidates, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so each place in
    // the order is shared out.
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < candidates.size(); ++i)
            runOnce(candidates[(i + std::size_t(r)) % candidates.size()], folder);
    // Done after the timing, since it runs every candidate once more through a shell.
    for (Candidate& c : candidates)
        c.peakKb = peakKb(c);
    std::printf("one-shot %dx%d, %d interleaved rounds (ms)\n", w, h, rounds);
    std::printf("  %-12s %9s %9s %9s %9s %9s\n", "", "exit med", "exit max", "file med", "file max",
                "peak MiB");
    for (const Candidate& c : candidates) {
        const Stats e = stats(c.exitMs);
        std::printf("  %-12s %9.1f %9.1f", c.name.c_str(), e.median, e.worst);
        if (!c.fileMs.empty()) {
            const Stats f = stats(c.fileMs);
            std::printf(" %9.1f %9.1f", f.median, f.worst);
        } else {
            std::printf(" %9s %9s", "-", "-");
        }
        std::printf(" %9.1f\n", double(c.peakKb) / 1024);
    }
    // The pointer leads into candidates, so nothing may be added to the list while it is in use.
    const auto find = [&](const char* name) -> const Candidate* {
        for (const Candidate& c : candidates)
            if (c.name == name)
                return &c;
        return nullptr;
    };
    // These two are in the fixed part of the list, so the lookup cannot give null here; scrot's
    // result is tested below.
    const Candidate& quorbel = *find("quorbel");
    const Candidate& floor = *find("cold floor");
    std::printf("RATIO one-shot exit median/cold floor %dx%d %.2f (goal <= 1.25)\n", w, h,
                stats(quorbel.exitMs).median / stats(floor.exitMs).median);
    std::printf("RATIO one-shot file median/cold floor %dx%d %.2f (goal <= 1.15)\n", w, h,
                stats(quorbel.fileMs).median / stats(floor.fileMs).median);
    if (const Candidate* scrot = find("scrot"))
        std::printf("RATIO one-shot exit median/scrot %dx%d %.2f (goal < 1)\n", w, h,
                    stats(quorbel.exitMs).median / stats(scrot->exitMs).median);
    std::printf("RATIO --version median %.1f ms (goal <= 20 ms)\n",
                stats(find("--version")->exitMs).median);
    std::printf("MEMORY %dx%d one-shot peak %.1f MiB, cold floor %.1f MiB\n", w, h,
                double(quorbel.peakKb) / 1024, double(floor.peakKb) / 1024);
    std::system(("rm -rf " + folder).c_str());
    return 0;
}
