#pragma once
// A capture that waits under a hidden temporary name (on file systems without unnamed
// files) must not be left there by Ctrl-C or a termination signal. While such a file
// exists, SIGINT, SIGTERM and SIGHUP, where they have their default action (a one-shot
// capture keeps it), first remove the file and then end the program by the same signal,
// as they would have anyway. Where the program handles a signal itself (the window lets
// the save finish, then quits) or ignores it, that stays as it is. SIGKILL cannot be
// caught: a file it interrupts keeps its hidden name, which says what it is.
//
// One hidden file is guarded at a time (the program writes one file at a time); a second
// one made meanwhile is written all the same, without the guard.
#include <sys/types.h>

namespace platform::hiddenfile {

// Called before the hidden file is made. False when another file is guarded already.
bool beginGuard() noexcept;

// The outcome of the making, after a successful beginGuard(): the file is `name`, made
// with O_EXCL and so ours, identified by `device` and `inode`; or none was made. If a
// signal came meanwhile, what was made is removed and the program ends by that signal.
void fileMade(const char* name, dev_t device, ino_t inode) noexcept;
void noFileMade() noexcept;

// The hidden name is gone (the file got its real name, or was removed): the signals
// get back their actions.
void endGuard() noexcept;

} // namespace platform::hiddenfile
