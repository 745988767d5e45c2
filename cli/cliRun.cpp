#include "cliRun.h"

#include "directoryListing.h"
#include "fileList.h"
#include "filePaths.h"
#include "inputFiles.h"
#include "inputTree.h"
#include "jsonReport.h"
#include "outputFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <map>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// SIGINT (Ctrl-C), SIGTERM and SIGHUP: the first lets the files in hand finish, a
// second ends the program at once, leaving no temporary file behind. The signals are
// blocked in every thread and taken by one watching thread, so that what they do is
// ordinary code rather than a signal handler's.
std::atomic<int> stopSignal{0}; // the first signal's number, 0 while none came

constexpr int WatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::string StoppingNotice(int sig, bool progressBar)
{
    std::string text = progressBar ? "\r\033[K" : ""; // clear the progress bar's line first
    text += "varnotte-cli: ";
    if (sig == SIGINT)
        return text + "stopping after the files in hand; Ctrl-C again ends at once\n";
    return text + (sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
           ": stopping after the files in hand; a second signal ends at once\n";
}

[[noreturn]] void EndOnSignal(int sig)
{
    RemoveTemporaryFilesForExit();
    // Die of the signal itself, so that the caller sees how the program ended.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

// Must run before any other thread starts: threads inherit the blocked signals.
void WatchSignals(bool progressBar)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : WatchedSignals)
        sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const auto watch = [set, progressBar] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0)
                continue;
            int none = 0;
            if (!stopSignal.compare_exchange_strong(none, sig))
                EndOnSignal(sig);
            const std::string notice = StoppingNotice(sig, progressBar);
            [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
        }
    };
    try {
        std::thread(watch).detach(); // it waits for the end of the process, whenever that comes
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("cannot start a thread: ") + e.code().message());
    }
}

// Every file allocates and frees buffers of the image's size (file bytes, encoded
// stream, a progressive stream's coefficients). By default the allocator hands such
// blocks back to the system at once, and every next file pays for fresh pages
// again; page faults then cost more than the copies they serve. Keeping freed memory
// avoids that. One arena for all threads: memory that one thread freed serves the
// next file of any thread, so what is kept stays within the peak of the files in
// hand together, which the run's memory limit bounds, instead of adding up the peaks
// of every thread.
void KeepFreedMemoryForReuse()
{
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // the largest value the allocator takes
    ::mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    ::mallopt(M_ARENA_MAX, 1);
}

bool ShowsProgress(const CliOptions& cli) { return !cli.quiet && ::isatty(STDERR_FILENO) == 1; }

struct Task {
    std::string path;
    bool fromDirectory = false; // skipped files of a directory go unmentioned
    bool ownOutput = false;     // an output that this run writes or replaces
    std::string output; // in a mirrored tree when planned; else the "_opt" rule's, once settled
    bool mirrored = false;
};

struct Result {
    OptimizeOutcome outcome;
    std::string note; // said behind the sizes
    double seconds = 0;

    OutcomeStatus Status() const { return outcome.Status(); }
    // Written with warnings, or failed for them (--strict).
    bool Damaged() const { return outcome.code == OutcomeCode::Damaged || outcome.code == OutcomeCode::DamagedData; }
};

// "a; b; c"
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i)
        joined += (i > 0 ? "; " : "") + texts[i];
    return joined;
}

// What the line and the report say of a skipped file.
std::string SkipText(const OptimizeOutcome& o)
{
    switch (o.code) {
    case OutcomeCode::NotJpeg:
        return "not a JPEG file";
    case OutcomeCode::Empty:
        return "empty file";
    case OutcomeCode::OutputOfThisRun:
        return "an output of this run";
    case OutcomeCode::OutputCurrent:
        return "output exists";
    default:
        return LowerFirst(o.detail); // the system's reason
    }
}

// What the line and the report say of a failed file.
std::string FailureText(const OptimizeOutcome& o) { return o.message; }

// "5%", "2.5%"
std::string PercentText(double percent)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g%%", percent);
    return buf;
}

// What the line of a written file says besides the sizes, when the output's image
// data are not what the options asked for at first.
std::string OutcomeNote(const OptimizeOutcome& o, const OptimizeOptions& options)
{
    std::string note;
    if (o.keptForQuality && o.sourceQuality)
        note = "not re-encoded: estimated quality " + std::string(o.sourceQuality->standardTable ? "" : "about ") +
               std::to_string(o.sourceQuality->quality) + " is not above " + std::to_string(options.quality);
    if (o.keptForSaving)
        note += std::string(note.empty() ? "" : "; ") + "the input's image data kept: the new ones saved less than " +
                PercentText(options.minSavingPercent);
    const bool optimised = o.imageData == ImageDataKind::Lossless;
    if (o.keptForSize && !o.keptInput)
        note += std::string(note.empty() ? "" : "; ") + "the input's image data" +
                (optimised ? ", optimised losslessly," : "") + " kept: the new ones were larger";
    if (o.keptForSize && o.keptInput)
        note += std::string(note.empty() ? "" : "; ") + "the input's own segments and image data" +
                (optimised ? ", optimised losslessly," : "") +
                " kept, less the metadata it drops: the written header made it larger";
    return note;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(us.count()) / 1e6;
}

// --skip-existing: the output is there and not older than the input.
bool OutputIsCurrent(const std::string& input, const std::string& output)
{
    struct stat in{}, out{};
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode))
        return false;
    return out.st_mtim.tv_sec != in.st_mtim.tv_sec ? out.st_mtim.tv_sec > in.st_mtim.tv_sec
                                                   : out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

std::string HumanBytes(uint64_t n)
{
    char buf[32];
    if (n < 1024)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    else if (n < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024.0 * 1024.0));
    return buf;
}

// "12.3% saved", or "4.0% larger" when the output grew: the share of before, one decimal.
std::string PercentSaved(uint64_t before, uint64_t after)
{
    double pct = before == 0 ? 0.0 : 100.0 * (static_cast<double>(before) - static_cast<double>(after)) / before;
    if (pct > -0.05 && pct < 0.05)
        pct = 0.0; // no "-0.0"
    char buf[48];
    std::snprintf(buf, sizeof buf, pct < 0 ? "%.1f%% larger" : "%.1f%% saved", pct < 0 ? -pct : pct);
    return buf;
}

// A PATH, or an entry of a list (whose path is kept below --output-dir).
struct Source {
    std::string path;
    bool listed = false;
};

// Whether inner is folder or lies below it, by name or through links.
bool Inside(const std::string& inner, const std::string& folder)
{
    const auto below = [](const fs::path& a, const fs::path& b) {
        const auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
        return end == b.end();
    };
    const fs::path in = AbsoluteNormalPath(inner), dir = AbsoluteNormalPath(folder);
    std::error_code e1, e2;
    const fs::path realInner = fs::weakly_canonical(in, e1);
    const fs::path realFolder = fs::weakly_canonical(dir, e2);
    return below(in, dir) || (!e1 && !e2 && below(realInner, realFolder));
}

// A listed path as it is kept below --output-dir: "./a//b.jpg" and "/a/b.jpg" give
// "a/b.jpg". Nothing when a ".." step could lead out of the output folder.
std::optional<std::string> ListedPathBelow(const std::string& listed)
{
    fs::path kept;
    for (const fs::path& step : fs::path(listed).relative_path()) {
        if (step == "..")
            return std::nullopt;
        if (!step.empty() && step != ".")
            kept /= step;
    }
    return kept.string();
}

// The files of every source, in the order given; a directory's files in name order
// (a tree folder by folder). Every listing is taken before the first file is treated,
// so no output of this run joins it. Sources that give no file go to bad.
void PlanTasks(const std::vector<Source>& sources, const CliOptions& cli, std::vector<Task>& tasks,
               std::vector<FileRecord>& bad)
{
    const std::string& outputDir = cli.outputDirectory;
    const auto fail = [&bad](const std::string& path, std::string reason) {
        bad.push_back({path, "", "failed", 0, 0, 0, std::move(reason)});
    };
    for (const Source& source : sources) {
        const std::string& path = source.path;
        std::string root = outputDir; // where the source's outputs are mirrored, if they are
        if (source.listed && !outputDir.empty()) {
            const std::optional<std::string> below = ListedPathBelow(path);
            if (!below) {
                fail(path, "a listed path with \"..\" could lead out of the output folder");
                continue;
            }
            root = MirroredOutputPath(outputDir, *below);
        }
        const PathKind kind = KindOfPath(path);
        if (kind == PathKind::Directory) {
            if (!outputDir.empty() && Inside(outputDir, path)) {
                fail(path, "the output folder " + outputDir + " is inside this folder");
                continue;
            }
            if (root.empty() && cli.recursive && cli.optimize.useOptDirectory)
                root = OptimizedTreeDirectory(path);
            TreeListing tree;
            try {
                tree = DirectoryTree(path, cli.recursive);
                for (const UnreadableFolder& folder : tree.unreadable)
                    fail(folder.path, LowerFirst(folder.reason));
            } catch (const std::system_error& e) {
                fail(path, LowerFirst(SystemReason(e.code().value())));
                continue;
            }
            for (std::string& f : tree.files) {
                std::string output = root.empty() ? "" : MirroredOutputPath(root, f.substr(tree.topLength));
                tasks.push_back({std::move(f), true, false, std::move(output), !root.empty()});
            }
        } else if (kind == PathKind::File) {
            if (source.listed && !outputDir.empty())
                tasks.push_back({path, false, false, root, true}); // root is the listed path below the output folder
            else if (!outputDir.empty())
                tasks.push_back(
                    {path, false, false, MirroredOutputPath(outputDir, fs::path(path).filename().string()), true});
            else
                tasks.push_back({path, false, false, ""});
        } else {
            fail(path, "no such file or directory");
        }
    }
}

// Whether a and b name one file: in whatever spelling, or through a link.
bool SameFile(const std::string& a, const std::string& b)
{
    if (AbsoluteNormalPath(a) == AbsoluteNormalPath(b))
        return true;
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Keeps the first of several tasks with one output. The same file named twice is
// treated once; another file whose output would be the same (two "x.jpg" of different
// folders into one --output-dir) goes to bad, never overwriting the first's output. Then
// marks the tasks whose input is the output of another: this run replaces that file,
// and treating it too would make the result depend on the order of the work.
void SettleOutputs(std::vector<Task>& tasks, const OptimizeOptions& options, std::vector<FileRecord>& bad)
{
    std::map<std::string, const std::string*> inputOf; // output -> the input that has it
    std::vector<Task> kept;
    kept.reserve(tasks.size()); // inputOf points into kept
    for (Task& t : tasks) {
        if (!t.mirrored)
            t.output = OptimizedOutputPath(t.path, options.useOptDirectory);
        const std::string& output = t.output;
        const auto [at, fresh] = inputOf.try_emplace(AbsoluteNormalPath(output), nullptr);
        if (fresh) {
            kept.push_back(std::move(t));
            at->second = &kept.back().path;
        } else if (!SameFile(t.path, *at->second)) {
            bad.push_back({t.path, output, "failed", 0, 0, 0,
                           "its output " + output + " is also the output of " + *at->second});
        }
    }
    for (Task& t : kept)
        t.ownOutput = inputOf.contains(AbsoluteNormalPath(t.path));
    tasks = std::move(kept);
}

class Run {
public:
    // badPaths: PATHs (and list entries) that gave no files, counted as failed (--keep-going only).
    Run(const CliOptions& cli, std::vector<Task> tasks, size_t badPaths)
        : cli_(cli), tasks_(std::move(tasks)), results_(tasks_.size()),
          showProgress_(ShowsProgress(cli)), human_(cli.json ? std::cerr : std::cout), failed_(badPaths)
    {
    }

    int Execute()
    {
        cores_ = cli_.jobs != 0 ? cli_.jobs : std::max(1u, std::thread::hardware_concurrency());
        const auto jobs = static_cast<unsigned>(std::min<size_t>(cores_, std::max<size_t>(tasks_.size(), 1)));
        {
            std::lock_guard lock(mutex_);
            DrawProgress();
        }
        std::vector<std::thread> workers;
        try {
            for (unsigned i = 0; i < jobs; ++i)
                workers.emplace_back([this] { Work(); });
        } catch (const std::system_error& e) {
            // A thread that cannot start ends the run: the started ones take no new
            // file, and the failure goes up once they have finished theirs.
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            for (std::thread& w : workers)
                w.join();
            throw std::runtime_error("cannot start a thread: " + e.code().message());
        }
        for (std::thread& w : workers)
            w.join();
        ClearProgress(); // before any message, also the one of a failure that ends the run
        if (escaped_)
            std::rethrow_exception(escaped_);
        const int sig = stopSignal.load();
        if (sig != 0)
            std::cerr << "varnotte-cli: stopped; " << (tasks_.size() - next_) << " of " << tasks_.size()
                      << " files not treated\n";
        PrintSummary();
        if (sig != 0)
            return 128 + sig;
        return failed_ > 0 ? 1 : 0;
    }

private:
    const CliOptions& cli_;
    std::vector<Task> tasks_;
    std::vector<std::optional<Result>> results_;
    const bool showProgress_;
    std::ostream& human_; // the lines for people: stdout, or stderr beside the JSON report
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    unsigned cores_ = 1; // threads the run may keep busy (--jobs)

    std::mutex mutex_; // guards everything below and all printing
    size_t failed_;
    size_t written_ = 0, skipped_ = 0, damaged_ = 0;
    size_t next_ = 0;     // the next task to hand out
    size_t busy_ = 0;     // tasks being treated
    size_t reported_ = 0; // results before this index are printed
    size_t done_ = 0;
    bool stop_ = false;   // a failure ends the run (without --keep-going)
    std::exception_ptr escaped_; // the first failure that no file's handling caught
    uint64_t bytesIn_ = 0, bytesOut_ = 0;
    size_t keptForSize_ = 0, keptForQuality_ = 0, keptForSaving_ = 0;

    void Work()
    {
        TBandRing bands; // the re-encode's rows, one ring per thread
        try {
            for (;;) {
                size_t i;
                unsigned codecThreads;
                {
                    std::lock_guard lock(mutex_);
                    if (stop_ || stopSignal.load() != 0 || next_ == tasks_.size())
                        return;
                    i = next_++;
                    ++busy_;
                    // Fewer files in hand than cores (a single file, the tail of a run):
                    // this file's decode and encode take a core each.
                    const size_t inHand = busy_ + (tasks_.size() - next_);
                    codecThreads = inHand < cores_ ? 2 : 1;
                }
                Result r = Treat(tasks_[i], bands, codecThreads);
                std::lock_guard lock(mutex_);
                --busy_;
                if (r.Status() == OutcomeStatus::Failed && !cli_.keepGoing)
                    stop_ = true;
                Count(r);
                results_[i] = std::move(r);
                ++done_;
                ReportInOrder();
                DrawProgress();
            }
        } catch (...) {
            // What a file's own failure handling does not catch (memory, say) ends
            // the run; main reports it once every thread has stopped.
            std::lock_guard lock(mutex_);
            stop_ = true;
            if (!escaped_)
                escaped_ = std::current_exception();
        }
    }

    Result Treat(const Task& task, TBandRing& bands, unsigned codecThreads) const
    {
        const auto start = std::chrono::steady_clock::now();
        Result r;
        if (task.ownOutput) {
            r.outcome.code = OutcomeCode::OutputOfThisRun;
            r.outcome.inputBytes = FileSizeOf(task.path);
        } else if (cli_.skipExisting && OutputIsCurrent(task.path, task.output)) {
            r.outcome.code = OutcomeCode::OutputCurrent;
            r.outcome.outputPath = task.output;
            r.outcome.inputBytes = FileSizeOf(task.path);
        } else {
            OptimizeOptions options = cli_.optimize;
            options.codecThreads = codecThreads;
            try {
                r.outcome = task.mirrored ? OptimizeFileTo(task.path, task.output, options, bands)
                                          : OptimizeFile(task.path, options, bands);
                r.note = OutcomeNote(r.outcome, options);
            } catch (const std::exception& e) {
                r.outcome = FailedOutcome(e, task.output, FileSizeOf(task.path));
            }
        }
        r.seconds = SecondsSince(start);
        return r;
    }

    void Count(const Result& r)
    {
        if (r.Damaged())
            ++damaged_;
        const OptimizeOutcome& o = r.outcome;
        switch (r.Status()) {
        case OutcomeStatus::Written:
            ++written_;
            bytesIn_ += o.inputBytes;
            bytesOut_ += o.outputBytes;
            keptForSize_ += o.keptForSize ? 1 : 0;
            keptForQuality_ += o.keptForQuality ? 1 : 0;
            keptForSaving_ += o.keptForSaving ? 1 : 0;
            break;
        case OutcomeStatus::Skipped:
            ++skipped_;
            break;
        case OutcomeStatus::Failed:
            ++failed_;
            break;
        }
    }

    // Lines come in the order of the files, whatever order the threads finish in.
    void ReportInOrder()
    {
        ClearProgress();
        for (; reported_ < results_.size() && results_[reported_]; ++reported_)
            Report(tasks_[reported_], *results_[reported_]);
        std::cout.flush();
        human_.flush();
    }

    void Report(const Task& t, const Result& r)
    {
        const OptimizeOutcome& o = r.outcome;
        if (cli_.json)
            std::cout << JsonLine(Record(t, r));
        if (!o.fallbacks.empty())
            std::cout.flush();
        for (const std::string& f : o.fallbacks)
            std::cerr << "varnotte-cli: " << t.path << ": warning: " << f << "\n";
        if (r.Status() == OutcomeStatus::Failed) {
            std::cout.flush();
            std::cerr << "varnotte-cli: " << t.path << ": " << FailureText(o) << "\n";
            return;
        }
        if (!o.warnings.empty()) { // written all the same: said also with --quiet
            std::cout.flush();
            std::cerr << "varnotte-cli: " << t.path << ": warning: damaged JPEG data (" << Joined(o.warnings) << ")\n";
        }
        if (cli_.quiet)
            return;
        if (r.Status() == OutcomeStatus::Written) {
            human_ << t.path << " -> " << o.outputPath << ": " << o.inputBytes << " -> " << o.outputBytes << " bytes ("
                   << PercentSaved(o.inputBytes, o.outputBytes) << ")" << (r.note.empty() ? "" : "; " + r.note) << "\n";
        } else if (!t.fromDirectory || (o.code != OutcomeCode::NotJpeg && o.code != OutcomeCode::OutputOfThisRun)) {
            // A folder's files that are no JPEG files (or outputs of this run) go
            // unmentioned; one that cannot be read is worth a line wherever it came from.
            human_ << t.path << ": skipped (" << SkipText(o) << ")\n";
        }
    }

    static FileRecord Record(const Task& t, const Result& r)
    {
        const OptimizeOutcome& o = r.outcome;
        FileRecord f{t.path, o.outputPath, "", o.inputBytes, o.outputBytes, r.seconds, "", r.note, o.fallbacks};
        switch (r.Status()) {
        case OutcomeStatus::Written:
            f.status = r.Damaged() ? "damaged" : "written"; // written all the same
            f.reason = Joined(o.warnings);
            break;
        case OutcomeStatus::Skipped:
            f.status = "skipped";
            f.reason = SkipText(o);
            if (o.code != OutcomeCode::OutputCurrent)
                f.output.clear(); // nothing of this run is there
            break;
        case OutcomeStatus::Failed:
            f.status = "failed";
            f.reason = FailureText(o);
            f.output.clear();
            break;
        }
        return f;
    }

    void DrawProgress()
    {
        if (!showProgress_)
            return;
        constexpr int width = 30;
        const size_t total = tasks_.size();
        const int filled = total == 0 ? width : static_cast<int>(width * done_ / total);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '-');
        std::cerr << "\r\033[K[" << bar << "] " << done_ << "/" << total << " files, " << HumanBytes(bytesIn_)
                  << " -> " << HumanBytes(bytesOut_) << std::flush;
    }

    void ClearProgress()
    {
        if (showProgress_)
            std::cerr << "\r\033[K" << std::flush;
    }

    void PrintSummary()
    {
        human_ << written_ << (written_ == 1 ? " file" : " files") << " written, " << skipped_ << " skipped, "
               << failed_ << " failed" << (damaged_ > 0 ? ", " + std::to_string(damaged_) + " damaged" : "")
               << "; " << bytesIn_ << " -> " << bytesOut_ << " bytes, "
               << PercentSaved(bytesIn_, bytesOut_);
        if (keptForQuality_ > 0)
            human_ << "; " << keptForQuality_ << " not re-encoded (estimated quality not above "
                   << cli_.optimize.quality << ")";
        if (keptForSaving_ > 0)
            human_ << "; " << keptForSaving_ << " with the input's image data (saving less than "
                   << PercentText(cli_.optimize.minSavingPercent) << ")";
        if (keptForSize_ > 0)
            human_ << "; " << keptForSize_ << " with the input's image data (never larger)";
        if (cli_.optimize.dryRun)
            human_ << " (dry run: nothing written)";
        human_ << "\n";
        human_.flush();
        if (cli_.json) {
            RunTotals totals;
            totals.written = written_;
            totals.skipped = skipped_;
            totals.failed = failed_;
            totals.damaged = damaged_;
            totals.bytesIn = bytesIn_;
            totals.bytesOut = bytesOut_;
            totals.seconds = SecondsSince(start_);
            totals.dryRun = cli_.optimize.dryRun;
            totals.notReencoded = keptForQuality_;
            totals.keptImageData = keptForSize_;
            totals.keptForSaving = keptForSaving_;
            std::cout << JsonLine(totals);
            std::cout.flush();
        }
    }
};

} // namespace

int RunCli(const CliOptions& cli)
{
    KeepFreedMemoryForReuse();
    WatchSignals(ShowsProgress(cli));
    // Entries that give no file: each is a failure, reported before the files.
    std::vector<FileRecord> bad;
    std::vector<Source> sources;
    for (const std::string& path : cli.paths)
        sources.push_back({path, false});
    for (const std::string& listPath : cli.fileLists) {
        try {
            FileList list = ReadFileList(listPath, cli.nulSeparated);
            for (std::string& path : list.paths)
                sources.push_back({std::move(path), true});
            for (std::string& problem : list.problems)
                bad.push_back({"", "", "failed", 0, 0, 0, std::move(problem)});
        } catch (const std::system_error& e) {
            bad.push_back({listPath, "", "failed", 0, 0, 0, std::string("cannot read the list: ").append(e.code().message())});
        }
    }
    std::vector<Task> tasks;
    PlanTasks(sources, cli, tasks, bad);
    SettleOutputs(tasks, cli.optimize, bad);
    for (const FileRecord& b : bad) {
        if (cli.json)
            std::cout << JsonLine(b);
        std::cerr << "varnotte-cli: " << (b.input.empty() ? "" : b.input + ": ") << b.reason << "\n";
    }
    std::cout.flush();
    if (!bad.empty() && !cli.keepGoing)
        return 1;
    // The files in hand share one memory budget, so the limit holds for the whole run.
    CliOptions shared = cli;
    shared.optimize.memoryBudget = std::make_shared<TMemoryBudget>(cli.optimize.limits.maxMemoryBytes);
    return Run(shared, std::move(tasks), bad.size()).Execute();
}
