// The run over one file or every file of one directory, started and stopped from
// the same button. It knows no toolkit: a front end (the window, a test) gives it
// the operations it needs through TRunFrontEnd.
#pragma once

#include "bitmap.h"
#include "optimizeFile.h"

#include <cstdint>
#include <string>
#include <vector>

// One file a run treated, with what the pipeline made of it.
struct TRunFile {
    std::string path;
    OptimizeOutcome outcome;
};

// What the run needs of its front end. The run calls these on its own thread only.
//
// Closing the window while a directory run processes events is the front end's
// business, and the run does not learn of it: ProcessPendingEvents returns as usual
// (a close request does not stop the run; the remaining files are still treated),
// and once the window is closing ShowMessage returns at once instead of waiting for
// the user's OK. The front end ends the program after butStartClick returns.
//
// The progress bar's range starts at 0. A position set beyond the maximum shows a
// full bar; ProgressPosition then reads back the maximum.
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
    // The message at the end of a finished run, with the files it treated in the
    // order treated. A front end without details shows the text alone.
    virtual void ShowDone(const std::string& text, const std::vector<TRunFile>& /*files*/) { ShowMessage(text); }
    virtual OptimizeOptions ReadOptions() = 0;             // read anew for every file
    virtual TBandRing& ReencodeBands() = 0;               // kept from file to file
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

    // The files the current or last run treated, in the order treated.
    const std::vector<TRunFile>& Files() const { return files_; }

private:
    TRunFrontEnd& frontEnd_;
    std::vector<TRunFile> files_;

    void Run();
    bool RunDirectory(const std::string& path); // false when stopped by the user
    void EndRun();
};

// Files of the directory that the progress bar counts (see the attribute mapping
// in directoryListing.h; temporary files of outputs being written never count). No
// side effects.
int32_t CountDirectoryFiles(const std::string& path);

// The text of the error box: a "." is appended when the last character sorts after ".".
std::string ErrorBoxText(const std::string& failureText);
