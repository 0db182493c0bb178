// One main for every test program: a QApplication (on the private X server, or Qt's
// offscreen platform for unit tests), then GoogleTest.
//
// The exit status tells CTest the outcome: 1 when any case failed, whatever else
// happened; 77 (CTest's skip code here) when none failed and some case skipped itself;
// 0 when every case ran and passed. Matching "[  SKIPPED ]" in the output instead would
// let one skipped case hide a failed one.
#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

namespace {
constexpr int skippedExitCode = 77;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result != 0 || run.failed_test_count() > 0 || !run.Passed())
        return 1;
    if (run.skipped_test_count() > 0) {
        std::fprintf(stderr, "%d case(s) skipped: the program counts as skipped\n",
                     run.skipped_test_count());
        return skippedExitCode;
    }
    return 0;
}
