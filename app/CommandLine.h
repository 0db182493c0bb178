#pragma once
// The program's command line: with no arguments the windows start as always; with
// --capture MODE one capture is taken without any window, its path printed, and the
// program ends. Also the clipboard keeper's own mode and a clear error without a display.
#include <optional>

// Before the application object exists. Returns the exit code when the process is done
// (it was the clipboard keeper, or there is no display to run on); empty to go on.
std::optional<int> RunBeforeApplication(int argc, char* argv[]);

// With the application object made. Returns the exit code when the command line was
// handled (help, version, a usage error, a one-shot capture); empty to show the windows.
std::optional<int> RunCommandLine();

// As the program ends, while the application object still exists: keeps a picture the
// program owns on the clipboard available after it has gone.
void FinishApplication() noexcept;

// Exit codes of a one-shot capture.
constexpr int ExitCaptured = 0;
constexpr int ExitCancelled = 1;
constexpr int ExitFailed = 2;
constexpr int ExitUsage = 64;
