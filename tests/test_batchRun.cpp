// The start button's run over a file or a directory, driven through a recording
// front end. Real files and the real pipeline: the outputs show which files the
// run treated.
#include "batchRun.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using testsupport::FileNames;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

const std::string NotFound = "Datei oder Verzeichnis existiert nicht";

std::string MakeJpeg(uint8_t shade) { return testsupport::MakeJpeg(24, 16, shade); }

std::string MakeJpegWithoutTables() { return testsupport::WithoutQuantTables(MakeJpeg(1)); }

class FakeFrontEnd : public TRunFrontEnd {
public:
    std::string path;
    OptimizeOptions options;
    int32_t max = 100;
    int32_t position = 57; // whatever an earlier run left
    std::vector<int32_t> positions; // the position after every change
    std::vector<int32_t> maxima;
    std::vector<std::string> captions;
    std::vector<std::string> messages;
    std::vector<bool> busyDuringMessage;
    int enabledCalls = 0;
    int eventCalls = 0;
    int optionReads = 0;
    bool closing = false;
    std::vector<bool> closingDuringMessage;
    std::vector<std::vector<TRunFile>> doneFiles; // what each "fertig" was shown with
    TBatchRun* run = nullptr;
    std::function<void(FakeFrontEnd&, int)> onEvents; // called with the 1-based call number
    TBandRing bands;

    std::string PathText() override { return path; }
    void SetStartCaption(const std::string& text) override { captions.push_back(text); }
    void SetStartEnabled(bool enabled) override { enabledCalls += enabled ? 1 : 0; }
    void SetProgressMax(int32_t m) override
    {
        max = m;
        maxima.push_back(m);
    }
    int32_t ProgressPosition() override { return position; }
    void SetProgressPosition(int32_t p) override
    {
        position = std::clamp(p, 0, max); // a bar shows full at most
        positions.push_back(position);
    }
    void ProcessPendingEvents() override
    {
        ++eventCalls;
        if (onEvents)
            onEvents(*this, eventCalls);
    }
    void ShowMessage(const std::string& text) override
    {
        messages.push_back(text);
        busyDuringMessage.push_back(run && run->FBusy);
        closingDuringMessage.push_back(closing);
    }
    void ShowDone(const std::string& text, const std::vector<TRunFile>& files) override
    {
        doneFiles.push_back(files);
        ShowMessage(text);
    }
    OptimizeOptions ReadOptions() override
    {
        ++optionReads;
        return options;
    }
    TBandRing& ReencodeBands() override { return bands; }

    void Press() { run->butStartClick(); }
};

struct RunFixture : ::testing::Test {
    TempDir tmp;
    fs::path dir = tmp.path() / "pics";
    fs::path optDir = tmp.path() / "pics_opt";
    FakeFrontEnd fe;
    TBatchRun run{fe};

    void SetUp() override
    {
        fe.run = &run;
        fs::create_directory(dir);
        fe.path = dir.string();
    }
    void AddJpegs(std::initializer_list<const char*> names)
    {
        uint8_t shade = 10;
        for (const char* n : names)
            WriteFileBytes((dir / n).string(), MakeJpeg(shade += 40));
    }
    // A press whose run fails: the text the window's error box shows for it.
    std::string PressForAFailure()
    {
        try {
            run.butStartClick();
        } catch (const std::exception& e) {
            return ErrorBoxText(e.what());
        }
        ADD_FAILURE() << "the failure did not reach the caller";
        return {};
    }
    void ExpectIdle()
    {
        EXPECT_FALSE(run.FBusy);
        EXPECT_FALSE(run.FCancelRequested);
        ASSERT_FALSE(fe.captions.empty());
        EXPECT_EQ(fe.captions.back(), "Start");
        EXPECT_GE(fe.enabledCalls, 1);
    }
};

TEST_F(RunFixture, DirectoryOfThreeJpegsWithAndWithoutTrailingDelimiter)
{
    for (const std::string suffix : {"", "/"}) {
        SCOPED_TRACE("path suffix '" + suffix + "'");
        fs::remove_all(dir);
        fs::remove_all(optDir);
        fs::create_directory(dir);
        AddJpegs({"a.jpg", "b.jpg", "c.jpg"});
        fs::create_directory(dir / "sub"); // neither counted nor entered
        WriteFileBytes((dir / "sub" / "d.jpg").string(), MakeJpeg(3));
        FakeFrontEnd f;
        TBatchRun r(f);
        f.run = &r;
        f.path = dir.string() + suffix;

        r.butStartClick();

        EXPECT_EQ(f.maxima, std::vector<int32_t>{4});
        EXPECT_EQ(f.positions, (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(f.messages, std::vector<std::string>{"fertig"});
        EXPECT_EQ(f.busyDuringMessage, std::vector<bool>{true}); // still busy under "fertig"
        EXPECT_EQ(f.captions, (std::vector<std::string>{"Abbruch", "Start"}));
        EXPECT_EQ(f.eventCalls, 4); // once before the first file, once after each
        EXPECT_EQ(f.optionReads, 3);
        EXPECT_EQ(FileNames(optDir), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(FileNames(dir / "sub"), std::set<std::string>{"d.jpg"});
        EXPECT_FALSE(fs::exists(dir / "sub_opt"));
        EXPECT_FALSE(fs::exists(tmp.path() / "sub_opt"));
        EXPECT_FALSE(r.FBusy);
        EXPECT_EQ(f.enabledCalls, 1);
    }
}

TEST_F(RunFixture, EmptyDirectory)
{
    run.butStartClick();
    EXPECT_EQ(fe.maxima, std::vector<int32_t>{1});
    EXPECT_EQ(fe.positions, std::vector<int32_t>{0});
    EXPECT_EQ(fe.messages, std::vector<std::string>{"fertig"});
    EXPECT_EQ(fe.optionReads, 0);
    EXPECT_FALSE(fs::exists(optDir));
    ExpectIdle();
}

TEST_F(RunFixture, HiddenFilesAreWalkedButNotCounted)
{
    AddJpegs({".h1.jpg", ".h2.jpg", "a.jpg"});
    run.butStartClick();
    EXPECT_EQ(fe.maxima, std::vector<int32_t>{2});
    // The bar stops at its maximum while the walk goes on.
    EXPECT_EQ(fe.positions, (std::vector<int32_t>{0, 1, 2, 2}));
    EXPECT_EQ(FileNames(optDir), (std::set<std::string>{".h1.jpg", ".h2.jpg", "a.jpg"}));
    EXPECT_EQ(fe.messages, std::vector<std::string>{"fertig"});
}

// Presses and a close request that reach the run while it processes events.
TEST_F(RunFixture, EventsDuringADirectoryRun)
{
    struct Case {
        const char* name;
        int atEventCall; // 1 = before the first file, 2 = after the first file, ...
        bool closeInstead;
        std::set<std::string> outputs;
        std::vector<std::string> messages;
        int32_t finalPosition;
    };
    const std::set<std::string> all{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    const Case cases[] = {
        {"press after the first file", 2, false, {"a.jpg"}, {}, 1},
        {"press before the first file", 1, false, {"a.jpg"}, {}, 1},
        {"press after the last file", 6, false, all, {}, 5},
        {"window closed after the second file", 3, true, all, {"fertig"}, 5},
    };
    AddJpegs({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(optDir);
        FakeFrontEnd f;
        TBatchRun r(f);
        f.run = &r;
        f.path = dir.string();
        std::vector<std::string> captionsAtPress;
        f.onEvents = [&](FakeFrontEnd& self, int call) {
            if (call != c.atEventCall)
                return;
            if (c.closeInstead) {
                self.closing = true;
                return;
            }
            captionsAtPress = self.captions;
            self.Press(); // a second press only asks for a stop
            EXPECT_TRUE(r.FBusy);
            EXPECT_TRUE(r.FCancelRequested);
            EXPECT_EQ(self.captions, captionsAtPress);
        };

        r.butStartClick();

        EXPECT_EQ(FileNames(optDir), c.outputs);
        EXPECT_EQ(f.messages, c.messages);
        EXPECT_EQ(f.position, c.finalPosition);
        EXPECT_EQ(f.captions, (std::vector<std::string>{"Abbruch", "Start"}));
        EXPECT_EQ(f.closingDuringMessage, std::vector<bool>(c.messages.size(), c.closeInstead));
        EXPECT_FALSE(r.FBusy);
        EXPECT_FALSE(r.FCancelRequested);
    }
}

TEST_F(RunFixture, OptionsChangedBetweenFilesApplyFromTheNextFile)
{
    AddJpegs({"a.jpg", "b.jpg"});
    fe.onEvents = [](FakeFrontEnd& self, int call) {
        if (call == 2)
            self.options.useOptDirectory = false;
    };
    run.butStartClick();
    EXPECT_EQ(FileNames(optDir), std::set<std::string>{"a.jpg"});
    EXPECT_TRUE(fs::exists(dir / "b.jpg_opt.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg_opt.jpg"));
}

TEST_F(RunFixture, OutputsBesideTheInputsAreNotTreatedAgain)
{
    fe.options.useOptDirectory = false;
    AddJpegs({"a.jpg", "b.jpg"});
    // Left by an earlier run; this run replaces it before the walk reaches it.
    WriteFileBytes((dir / "a.jpg_opt.jpg").string(), "stale");
    run.butStartClick();

    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"a.jpg", "a.jpg_opt.jpg", "b.jpg", "b.jpg_opt.jpg"}));
    const std::string out = ReadFileBytes((dir / "a.jpg_opt.jpg").string());
    EXPECT_EQ(out.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(fe.maxima, std::vector<int32_t>{4});
    EXPECT_EQ(fe.positions, (std::vector<int32_t>{0, 1, 2, 3})); // the left-out entry still moves the bar
    EXPECT_EQ(fe.optionReads, 2);
    EXPECT_EQ(fe.messages, std::vector<std::string>{"fertig"});
}

// Every treated file is reported with its outcome and the sizes on disk; a file
// the walk leaves out is not, and only a finished run shows the list.
TEST_F(RunFixture, ReportsEachTreatedFileWithItsSizes)
{
    AddJpegs({"a.jpg", "b.jpg"});
    WriteFileBytes((dir / "notes.txt").string(), "not a picture");
    const auto sizeOf = [](const fs::path& p) { return static_cast<uint64_t>(fs::file_size(p)); };

    run.butStartClick();
    ASSERT_EQ(fe.doneFiles.size(), 1u);
    EXPECT_EQ(fe.messages, std::vector<std::string>{"fertig"});
    std::map<std::string, OptimizeOutcome> byName;
    for (const TRunFile& file : fe.doneFiles[0])
        byName[fs::path(file.path).filename().string()] = file.outcome;
    ASSERT_EQ(byName.size(), 3u);
    for (const char* name : {"a.jpg", "b.jpg"}) {
        SCOPED_TRACE(name);
        const OptimizeOutcome& o = byName[name];
        EXPECT_EQ(o.result, OptimizeResult::Written);
        EXPECT_EQ(o.outputPath, (optDir / name).string());
        EXPECT_EQ(o.inputBytes, sizeOf(dir / name));
        EXPECT_EQ(o.outputBytes, sizeOf(optDir / name));
        EXPECT_GT(o.outputBytes, 0u);
    }
    EXPECT_EQ(byName["notes.txt"].result, OptimizeResult::Skipped);
    EXPECT_EQ(byName["notes.txt"].inputBytes, 13u);
    EXPECT_EQ(byName["notes.txt"].outputBytes, 0u);
    EXPECT_EQ(run.Files().size(), 3u);

    // A file run reports its one file; a run beside its old outputs leaves them out.
    FakeFrontEnd f;
    TBatchRun r(f);
    f.path = (dir / "a.jpg").string();
    r.butStartClick();
    ASSERT_EQ(f.doneFiles.size(), 1u);
    ASSERT_EQ(f.doneFiles[0].size(), 1u);
    EXPECT_EQ(f.doneFiles[0][0].path, f.path);
    EXPECT_EQ(f.doneFiles[0][0].outcome.outputBytes, sizeOf(optDir / "a.jpg"));

    f.options.useOptDirectory = false;
    f.path = dir.string();
    r.butStartClick();
    r.butStartClick(); // replaces the outputs beside the inputs and leaves them out
    ASSERT_EQ(f.doneFiles.size(), 3u);
    EXPECT_EQ(f.doneFiles[1].size(), 3u);
    EXPECT_EQ(f.doneFiles[2].size(), 3u) << "a fresh list for every run";
    EXPECT_EQ(FileNames(dir).size(), 5u);

    // A stopped run shows nothing; its list holds the file it finished.
    FakeFrontEnd stopped;
    TBatchRun s(stopped);
    stopped.run = &s;
    stopped.path = dir.string();
    stopped.onEvents = [](FakeFrontEnd& self, int call) {
        if (call == 2)
            self.Press();
    };
    s.butStartClick();
    EXPECT_TRUE(stopped.doneFiles.empty());
    EXPECT_EQ(s.Files().size(), 1u);
}

TEST_F(RunFixture, PathsThatNameNothing)
{
    for (const std::string& path : {std::string(), (tmp.path() / "missing").string(), dir.string() + " "}) {
        SCOPED_TRACE("path '" + path + "'");
        FakeFrontEnd f;
        TBatchRun r(f);
        f.path = path;
        r.butStartClick();
        EXPECT_EQ(f.messages, std::vector<std::string>{NotFound});
        EXPECT_EQ(f.positions, std::vector<int32_t>{0});
        EXPECT_TRUE(f.maxima.empty());
        EXPECT_EQ(f.captions, (std::vector<std::string>{"Abbruch", "Start"}));
        EXPECT_EQ(f.optionReads, 0);
        EXPECT_FALSE(r.FBusy);
    }
    EXPECT_FALSE(fs::exists(optDir));
}

TEST_F(RunFixture, FileRunLeavesTheProgressAtZero)
{
    AddJpegs({"a.jpg"});
    WriteFileBytes((dir / "notes.txt").string(), "not a picture");
    struct Case {
        const char* name;
        bool written;
    };
    for (const Case c : {Case{"a.jpg", true}, Case{"notes.txt", false}}) {
        SCOPED_TRACE(c.name);
        FakeFrontEnd f;
        TBatchRun r(f);
        f.path = (dir / c.name).string();
        r.butStartClick();
        EXPECT_EQ(f.positions, std::vector<int32_t>{0});
        EXPECT_TRUE(f.maxima.empty()); // the maximum stays what it was
        EXPECT_EQ(f.max, 100);
        EXPECT_EQ(f.eventCalls, 0);
        EXPECT_EQ(f.messages, std::vector<std::string>{"fertig"}); // skipped or not
        EXPECT_EQ(fs::exists(optDir / c.name), c.written);
        EXPECT_FALSE(r.FBusy);
    }
}

TEST_F(RunFixture, FailureInTheThirdOfFiveFilesEndsTheRun)
{
    AddJpegs({"a.jpg", "b.jpg", "d.jpg", "e.jpg"});
    WriteFileBytes((dir / "c.jpg").string(), MakeJpegWithoutTables());

    const std::string shown = PressForAFailure();
    EXPECT_EQ(shown.rfind("JPEG-Fehler #", 0), 0u) << shown;
    EXPECT_EQ(shown.back(), '.');
    EXPECT_EQ(FileNames(optDir), (std::set<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(fe.messages.empty());
    EXPECT_EQ(fe.position, 2);
    EXPECT_EQ(fe.captions, (std::vector<std::string>{"Abbruch", "Start"}));
    ExpectIdle();

    // The window stays usable: a new run starts.
    fe.path = (dir / "a.jpg").string();
    run.butStartClick();
    EXPECT_EQ(fe.messages, std::vector<std::string>{"fertig"});
}

TEST_F(RunFixture, FailureInAFileRun)
{
    fe.options.qualityText = "abc"; // read only when the re-encode needs it
    AddJpegs({"a.jpg"});
    fe.path = (dir / "a.jpg").string();
    EXPECT_THROW(run.butStartClick(), std::exception);
    EXPECT_TRUE(fe.messages.empty());
    ExpectIdle();
}

TEST_F(RunFixture, AFolderThatCannotBeReadIsAFailureWithTheSystemsReason)
{
    AddJpegs({"a.jpg"});
    // The folder goes while the window processes its events, after the run has
    // taken it for a folder and before its listing.
    fe.onEvents = [&](FakeFrontEnd&, int call) {
        if (call == 1)
            fs::remove_all(dir);
    };
    const std::string shown = PressForAFailure();
    EXPECT_EQ(shown, std::string("Verzeichnis \"") + dir.string() + "\" kann nicht gelesen werden: No such file or directory.");
    EXPECT_TRUE(fe.messages.empty()); // no "fertig"
    EXPECT_FALSE(fs::exists(optDir));
    ExpectIdle();
}

TEST(CountDirectoryFiles, CountsVisibleRegularFilesOnly)
{
    TempDir tmp;
    const fs::path d = tmp.path();
    WriteFileBytes((d / "a.jpg").string(), "x");
    WriteFileBytes((d / "noext").string(), "x");
    WriteFileBytes((d / "locked.jpg").string(), "x");
    fs::permissions(d / "locked.jpg", fs::perms::owner_write, fs::perm_options::remove);
    WriteFileBytes((d / ".hidden.jpg").string(), "x");
    fs::create_directory(d / "sub");
    fs::create_symlink(d / "a.jpg", d / "link-to-file");
    fs::create_directory_symlink(d / "sub", d / "link-to-dir");
    fs::create_symlink(d / "nowhere", d / "dangling");
    WriteFileBytes((d / "a.jpg_opt.jpg.~varnotte-77-0").string(), "left by a killed run");

    EXPECT_EQ(CountDirectoryFiles(d.string()), 4); // a.jpg, noext, locked.jpg, link-to-file
    EXPECT_EQ(CountDirectoryFiles(d.string() + "/"), 4);
    EXPECT_EQ(CountDirectoryFiles((d / "missing").string()), 0);
}

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersThatSortAfterIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"JPEG-Fehler #42", "JPEG-Fehler #42."},
        {"abc", "abc."},
        {"Pfad /", "Pfad /."},      // '/' is the first character after '.'
        {"Gr\xC3\xB6\xC3\x9F", "Gr\xC3\xB6\xC3\x9F."}, // bytes above 0x7F sort after '.'
        {"fertig.", "fertig."},
        {"Achtung!", "Achtung!"},
        {"Wert -", "Wert -"},       // '-' sorts just before '.'
        {"(x)", "(x)"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(ErrorBoxText(in), expected) << in;
}

} // namespace
