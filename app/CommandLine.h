#pragma once
// The program's command line: with no arguments the windows start as always; with
// --capture MODE one capture is taken without any window, its path printed, and the
// program ends. Also the clipboard keeper's own mode and a clear error without a display.
#include <optional>

// Before the application object exists. Returns the exit code when the process is done
// (it was the clipboard keeper, or there is no display to run on); empty to go on.
std::optional<int> RunBeforeApplication(int argc, char* argv[]);

// Right before the application object is made: a display that goes away under the program
// (the X server ended, the compositor died) ends it with ExitFailed and "Lost the
// connection to the display" on standard error, or, once a one-shot capture has decided
// its outcome (its file complete and its path printed), with that outcome's status.
void EndOnLostDisplay();

// With the application object made, and argc and argv as it left them (without the
// toolkit's own options). Returns the exit code when the command line was handled (help,
// version, a usage error, a one-shot capture); empty to show the windows. The arguments
// are taken as the bytes they are: a folder or a name need not be valid UTF-8.
std::optional<int> RunCommandLine(int argc, char* argv[]);

// As the program ends, while the application object still exists: keeps a picture the
// program owns on the clipboard available after it has gone.
void FinishApplication() noexcept;

// Exit codes of a one-shot capture.
constexpr int ExitCaptured = 0;
constexpr int ExitCancelled = 1;
constexpr int ExitFailed = 2;
constexpr int ExitUsage = 64;
