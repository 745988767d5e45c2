#include "batchRun.h"

#include "directoryListing.h"
#include "filePaths.h"
#include "inputFiles.h"
#include "outputFile.h"

#include <limits>
#include <set>

namespace {

const char* const TextNotFound = "Datei oder Verzeichnis existiert nicht";
const char* const TextDone = "fertig";
const char* const CaptionStart = "Start";
const char* const CaptionCancel = "Abbruch";

} // namespace

void TBatchRun::butStartClick()
{
    if (FBusy) {
        FCancelRequested = true;
        return;
    }
    FBusy = true;
    FCancelRequested = false;
    files_.clear();
    try {
        frontEnd_.SetProgressPosition(0);
        frontEnd_.SetStartCaption(CaptionCancel);
        Run();
    } catch (...) {
        EndRun();
        throw; // the front end's top-level handler shows it
    }
    EndRun();
}

void TBatchRun::Run()
{
    const std::string path = frontEnd_.PathText();
    bool finished;
    switch (KindOfPath(path)) {
    case PathKind::Directory:
        finished = RunDirectory(path);
        break;
    case PathKind::File:
        files_.push_back({path, OptimizeFile(path, frontEnd_.ReadOptions(), frontEnd_.ReencodeBands())});
        finished = true;
        break;
    case PathKind::Missing:
    default:
        frontEnd_.ShowMessage(TextNotFound);
        return;
    }
    if (finished)
        frontEnd_.ShowDone(TextDone, files_); // the run still counts as busy while it is up
}

bool TBatchRun::RunDirectory(const std::string& path)
{
    frontEnd_.SetProgressMax(CountDirectoryFiles(path) + 1);
    frontEnd_.ProcessPendingEvents();
    // The whole listing is taken before the first file, so outputs written beside the
    // inputs do not join the walk. An entry that this run has already written or
    // replaced as an output (a.jpg_opt.jpg after a.jpg) is not treated again either.
    // A folder that cannot be read is a failure, raised with the system's reason.
    const std::vector<std::string> files = DirectoryInputs(path);
    std::set<std::string> outputsOfThisRun;
    for (const std::string& file : files) {
        if (!outputsOfThisRun.contains(AbsoluteNormalPath(file))) {
            files_.push_back({file, OptimizeFile(file, frontEnd_.ReadOptions(), frontEnd_.ReencodeBands())});
            outputsOfThisRun.insert(AbsoluteNormalPath(files_.back().outcome.outputPath));
        }
        frontEnd_.SetProgressPosition(frontEnd_.ProgressPosition() + 1);
        frontEnd_.ProcessPendingEvents();
        if (FCancelRequested)
            return false;
    }
    return true;
}

void TBatchRun::EndRun()
{
    FBusy = false;
    FCancelRequested = false;
    frontEnd_.SetStartEnabled(true);
    frontEnd_.SetStartCaption(CaptionStart);
}

int32_t CountDirectoryFiles(const std::string& path)
{
    int32_t count = 0;
    for (const TSearchRec& entry : ListDirectory(WithTrailingDelimiter(path), "*.*", faAnyFile)) {
        // The temporary file of an output being written is no file of the walk either.
        const bool counted = (entry.Attr & faArchive) != 0 &&
                             (entry.Attr & (faHidden | faSysFile | faDirectory)) == 0 && !IsTemporaryOutputName(entry.Name);
        // The progress maximum is this count plus one; keep that within 32 bits.
        if (counted && count < std::numeric_limits<int32_t>::max() - 1)
            ++count;
    }
    return count;
}

std::string ErrorBoxText(const std::string& failureText)
{
    if (!failureText.empty() && static_cast<unsigned char>(failureText.back()) > static_cast<unsigned char>('.'))
        return failureText + ".";
    return failureText;
}
