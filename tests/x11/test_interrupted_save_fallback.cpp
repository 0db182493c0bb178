// x-server: --screen 8192x4608x24
// Captures of a large, busy screen into a folder without unnamed files (as on vfat, FUSE
// such as sshfs, network file systems), interrupted on their way to the file. There the
// file waits under a hidden ".quorbel-..." name until it is complete. A termination
// signal never leaves that file behind: the window program finishes the save first.
// (One-shot captures: test_interrupted_one_shot.cpp.)
#include "tests/x11/InterruptedSave.h"

using namespace interrupted_save;

TEST_F(InterruptedSave, WithoutUnnamedFilesATerminationSignalNeverLeavesAHiddenFile) {
    everySignalAtEveryMoment(Folder::HiddenName);
}
