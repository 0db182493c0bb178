#pragma once
// The capture command, shared by the main window's Capture button and the command line:
// picks the first free file name, captures in the chosen mode and saves the picture.
#include <QString>
#include <exception>

class TDwenScreenCapture;

enum class CaptureMode { None, EntireScreen, ActiveWindow, Selection };

struct CaptureRequest {
    CaptureMode mode = CaptureMode::None;
    // The folder text as the user left it ("/" when empty), used verbatim.
    QString folderText;
    QString baseName;
    // Milliseconds the component waits before it takes the pixels.
    int delay = 500;
};

struct CaptureOutcome {
    // The file written; empty when none was (no mode, no picture, or a failure).
    QString path;
    // What went wrong, if anything. A file may have been written all the same.
    std::exception_ptr error;
};

// Runs one capture with `component`. Never throws: every failure is in the outcome.
CaptureOutcome RunCaptureCommand(TDwenScreenCapture& component, const CaptureRequest& request);
