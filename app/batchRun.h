// The run over one file or every file of one directory, started and stopped from
// the same button. It knows no toolkit: a front end (the window, a test) gives it
// the operations it needs through TRunFrontEnd.
#pragma once

#include "bitmap.h"
#include "optimizeFile.h"

#include <cstdint>
#include <string>

class TRunFrontEnd {
public:
    virtual ~TRunFrontEnd() = default;
    virtual std::string PathText() = 0;                    // the path field, as typed
    virtual void SetStartCaption(const std::string& text) = 0;
    virtual void SetStartEnabled(bool enabled) = 0;
    virtual void SetProgressMax(int32_t max) = 0;
    virtual int32_t ProgressPosition() = 0;
    virtual void SetProgressPosition(int32_t position) = 0;
    virtual void ProcessPendingEvents() = 0;
    virtual void ShowMessage(const std::string& text) = 0; // modal, waits for OK
    virtual OptimizeOptions ReadOptions() = 0;             // read anew for every file
    virtual TBitmap& IntermediateBitmap() = 0;
};

// The run of the start button. Its state: Idle (FBusy false), Running (FBusy true),
// Stop requested (FBusy and FCancelRequested true).
class TBatchRun {
public:
    explicit TBatchRun(TRunFrontEnd& frontEnd) : frontEnd_(frontEnd) {}

    bool FBusy = false;
    bool FCancelRequested = false;

    // A press on the start button: starts a run, or asks a running one to stop.
    // A failure inside the pipeline ends the run (button back to "Start") and is
    // then raised to the caller, whose top-level handler shows it.
    void butStartClick();

private:
    TRunFrontEnd& frontEnd_;
};

// Files of the directory that the progress bar counts (see the attribute mapping
// in directoryListing.h). No side effects.
int32_t CountDirectoryFiles(const std::string& path);

// The text of the error box: a "." is appended when the last character sorts after ".".
std::string ErrorBoxText(const std::string& failureText);
