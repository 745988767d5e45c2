// Where varnotte-cli writes: never through a linked folder below the top output folder,
// names as long as the file system takes, and what killed runs left behind.
#include "childProcess.h"
#include "jpegFixtures.h"
#include "outputFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Each case runs as the file system with nameless files gives it, and again as one
// without them (the temporary names and their rename).
class CliOutputPlaces : public ::testing::TestWithParam<bool> {
protected:
    TempDir tmp;
    std::optional<FaultShim> shim;

    void SetUp() override
    {
        if (!GetParam())
            shim.emplace(std::initializer_list<std::pair<const char*, std::string>>{{"VARNOTTE_SHIM_NO_TMPFILE", "1"}});
    }
    ChildResult Cli(const std::vector<std::string>& args)
    {
        return RunProgram(CliPath(), args, tmp.path().string());
    }
};

TEST_P(CliOutputPlaces, LinkedFoldersBelowTheTopOutputFolderAreNeverEntered)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string link;          // made to lead to victim/
        std::string list;          // --files-from list.txt, when not empty
        std::set<std::string> outputs; // written, below the scratch folder
        std::vector<std::string> failed; // lines on stderr, in order
    };
    const Case cases[] = {
        {"the _opt tree", {"-r", "--keep-going", "photos"}, "photos_opt/2024", "",
         {"photos_opt/c.jpg"},
         {"photos/2024/a.jpg: folder \"photos_opt/2024\" is a symbolic link",
          "photos/2024/b.jpg: folder \"photos_opt/2024\" is a symbolic link"}},
        {"a folder given for the outputs", {"-r", "--keep-going", "--output-dir", "out", "photos"}, "out/2024", "",
         {"out/c.jpg"},
         {"photos/2024/a.jpg: folder \"out/2024\" is a symbolic link",
          "photos/2024/b.jpg: folder \"out/2024\" is a symbolic link"}},
        {"a listed path below the folder for the outputs",
         {"--keep-going", "--output-dir", "out", "--files-from", "list.txt"}, "out/photos", "photos/2024/a.jpg\nphotos/c.jpg\n",
         {},
         {"photos/2024/a.jpg: folder \"out/photos\" is a symbolic link",
          "photos/c.jpg: folder \"out/photos\" is a symbolic link"}},
        {"the user's own link as the top folder is followed", {"-r", "photos"}, "photos_opt", "",
         {"victim/2024/a.jpg", "victim/2024/b.jpg", "victim/c.jpg"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* dir : {"photos", "photos_opt", "out", "victim"})
            fs::remove_all(tmp.path() / dir);
        fs::create_directories(tmp.path() / "photos" / "2024");
        fs::create_directories(tmp.path() / "victim");
        WriteFileBytes(tmp.file("photos/2024/a.jpg"), MakeJpeg(16, 16, 10));
        WriteFileBytes(tmp.file("photos/2024/b.jpg"), MakeJpeg(16, 16, 20));
        WriteFileBytes(tmp.file("photos/c.jpg"), MakeJpeg(16, 16, 30));
        WriteFileBytes(tmp.file("victim/a.jpg"), "the victim's a.jpg");
        WriteFileBytes(tmp.file("victim/keep.jpg"), "the victim's keep.jpg");
        fs::create_directories((tmp.path() / c.link).parent_path());
        fs::create_directory_symlink(fs::relative(tmp.path() / "victim", (tmp.path() / c.link).parent_path()),
                                     tmp.path() / c.link);
        WriteFileBytes(tmp.file("list.txt"), c.list);
        const std::map<std::string, std::string> before = FileTree(tmp.path());

        const ChildResult r = Cli(c.args);
        EXPECT_EQ(r.status, c.failed.empty() ? 0 : 1) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), c.failed.size()) << r.err;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("varnotte-cli: " + c.failed[i], 0), 0u) << lines[i];
        // Nothing that was there changed or went; only the outputs came.
        std::map<std::string, std::string> after = FileTree(tmp.path());
        for (const std::string& output : c.outputs) {
            EXPECT_TRUE(after.contains(output)) << output;
            after.erase(output);
        }
        EXPECT_EQ(after, before);
    }
}

TEST_P(CliOutputPlaces, NamesAsLongAsTheFileSystemTakesAreReplacedToo)
{
    fs::create_directory(tmp.path() / "photos");
    const std::string name250 = std::string(246, 'n') + ".jpg"; // its output keeps the name
    const std::string name247 = std::string(243, 'b') + ".jpg"; // beside it, the output's name has 255 bytes
    WriteFileBytes(tmp.file("photos/" + name250), MakeJpeg(16, 16, 40));
    WriteFileBytes(tmp.file("photos/" + name247), MakeJpeg(16, 16, 50));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const ChildResult opt = Cli({"photos/" + name250});
        EXPECT_EQ(opt.status, 0) << opt.err;
        const ChildResult beside = Cli({"--beside", "photos/" + name247});
        EXPECT_EQ(beside.status, 0) << beside.err;
        EXPECT_EQ(FileNames(tmp.path() / "photos_opt"), std::set<std::string>{name250});
        EXPECT_EQ(FileNames(tmp.path() / "photos"), (std::set<std::string>{name250, name247, name247 + "_opt.jpg"}));
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, CliOutputPlaces, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nameless" : "WithoutOTmpfile"; });

// What a run killed while it wrote left in an output folder where there are no nameless
// files goes with the next run that writes there; a living process's file stays.
TEST(CliLeftovers, TemporaryFilesOfDeadProcessesGoThoseOfLivingOnesStay)
{
    TempDir tmp;
    fs::create_directories(tmp.path() / "photos");
    fs::create_directories(tmp.path() / "photos_opt");
    WriteFileBytes(tmp.file("photos/a.jpg"), MakeJpeg(16, 16, 60));
    const OutputPlace place{tmp.file("photos_opt"), "a.jpg"};
    // A process that ends half-way through the file, as a kill -9 leaves it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TOutputFile half(place, 0644, false, /*nameless=*/false);
        half.Write("half of a file");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::set<std::string> dead = FileNames(tmp.path() / "photos_opt");
    ASSERT_EQ(dead.size(), 1u);
    // This process writes one too, and lives on while the run goes.
    TOutputFile living(place, 0644, false, /*nameless=*/false);
    living.Write("still being written");
    std::set<std::string> livingName = FileNames(tmp.path() / "photos_opt");
    for (const std::string& name : dead)
        livingName.erase(name);
    ASSERT_EQ(livingName.size(), 1u);

    const FaultShim shim({{"VARNOTTE_SHIM_NO_TMPFILE", "1"}});
    const ChildResult r = RunProgram(CliPath(), {"photos"}, tmp.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FileNames(tmp.path() / "photos_opt"), (std::set<std::string>{"a.jpg", *livingName.begin()}));
}

} // namespace
