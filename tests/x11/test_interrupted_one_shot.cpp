// x-server: --screen 8192x4608x24
// One-shot captures (quorbel --capture screen) of a large, busy screen, interrupted by a
// signal at once or while the file is being encoded and written, into a folder with
// unnamed files or without (as on vfat, FUSE such as sshfs, network file systems, where
// the file waits under a hidden ".quorbel-..." name). A one-shot capture keeps the
// signals' default actions: it is ended by the signal, and no hidden file is left.
#include "tests/x11/InterruptedSave.h"

#include <optional>

using namespace interrupted_save;

TEST_F(InterruptedSave, AOneShotCaptureEndsByTheSignalAndLeavesNoHiddenFile) {
    for (const Folder folder : {Folder::HiddenName, Folder::Unnamed}) {
        for (const auto& s : kStops) {
            for (const Moment moment : {Moment::Pressed, Moment::Encoding}) {
                SCOPED_TRACE(std::string(s.name) + " when " + nameOf(moment) + ", folder with " +
                             nameOf(folder));
                // The encoding lasts a fraction of a second: a run whose file was complete
                // before the test saw it being written is made again.
                std::optional<OneShot> run;
                for (int tries = 0; tries < 5 && !run; ++tries) {
                    run.emplace(folder);
                    ASSERT_TRUE(run->started());
                    if (!run->reach(moment)) {
                        run->ended();
                        run.reset();
                    }
                }
                ASSERT_TRUE(run) << "never saw the capture while it was being written";
                ASSERT_EQ(::kill(pid_t(run->quorbel.processId()), s.signal), 0);
                ASSERT_TRUE(run->ended());

                // The signal's own default action: the program is ended by it.
                EXPECT_EQ(run->quorbel.exitStatus(), QProcess::CrashExit);
                EXPECT_EQ(run->quorbel.exitCode(), s.signal);
                QStringList captures;
                int hiddenLeft = 0;
                EXPECT_TRUE(onlyCompleteCaptures(run->home.desktop(), &captures,
                                                 s.signal == SIGKILL ? &hiddenLeft : nullptr));
                EXPECT_LE(captures.size(), 1);
                // SIGKILL cannot be caught: a hidden file it interrupts stays.
                if (folder == Folder::Unnamed || moment == Moment::Pressed) {
                    EXPECT_EQ(hiddenLeft, 0);
                }
            }
        }
    }
}
