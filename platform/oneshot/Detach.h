#pragma once
// The clipboard keeper's start in a forked child of the program.
namespace oneshot {

// Nothing of the program's but the display connection `keptDescriptor`: no terminal, no
// pipe a caller waits on to close, no folder held; a session of its own.
void becomeDetached(int keptDescriptor);

} // namespace oneshot
