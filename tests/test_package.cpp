// The Debian package, built from this build tree with cpack, unpacked into a scratch
// root and run from there.
#include "childProcess.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

#ifdef VARNOTTE_GUI_BUILT
constexpr bool GuiBuilt = true;
#else
constexpr bool GuiBuilt = false;
#endif

TEST(Package, DebianPackageInstallsBothProgramsAndRuns)
{
    if (SanitizerBuild)
        GTEST_SKIP() << "the package is built from the plain build";
    TempDir tmp;
    const ChildResult built = RunProgram(VARNOTTE_CPACK, {"-G", "DEB", "-B", tmp.file("out"), "--config",
                                                          VARNOTTE_BUILD_DIR "/CPackConfig.cmake"},
                                         VARNOTTE_BUILD_DIR);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    std::string deb;
    for (const auto& e : fs::directory_iterator(tmp.file("out")))
        if (e.path().extension() == ".deb")
            deb = e.path().string();
    ASSERT_NE(deb.find("/varnotte_" VARNOTTE_VERSION "_"), std::string::npos) << built.out;

    // Dependencies come from the libraries the programs link.
    const ChildResult depends = RunProgram("/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
    ASSERT_EQ(depends.status, 0) << depends.err;
    for (const char* library : {"libc6", "libjpeg62-turbo", "libstdc++6"})
        EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;

    const std::string root = tmp.file("root");
    ASSERT_EQ(RunProgram("/usr/bin/dpkg", {"-x", deb, root}).status, 0);
    struct Part {
        const char* path;
        bool needsGui;
    };
    const Part parts[] = {
        {"usr/bin/varnotte-cli", false},
        {"usr/share/man/man1/varnotte-cli.1.gz", false},
        {"usr/share/bash-completion/completions/varnotte-cli", false},
        {"usr/bin/varnotte", true},
        {"usr/share/applications/varnotte.desktop", true},
        {"usr/share/icons/hicolor/scalable/apps/varnotte.svg", true},
    };
    for (const Part& p : parts) {
        if (GuiBuilt || !p.needsGui) {
            EXPECT_TRUE(fs::exists(root + "/" + p.path)) << p.path;
        }
    }

    const std::string cli = root + "/usr/bin/varnotte-cli";
    const ChildResult version = RunProgram(cli, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "varnotte-cli " VARNOTTE_VERSION "\n");

    fs::create_directory(tmp.file("pics"));
    WriteFileBytes(tmp.file("pics/a.jpg"), MakeJpeg(64, 48, 90));
    const ChildResult run = RunProgram(cli, {"pics/a.jpg"}, tmp.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string output = ReadFileBytes(tmp.file("pics_opt/a.jpg"));
    EXPECT_EQ(output.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(output.substr(output.size() - 2), "\xFF\xD9");

    // The man page is the program's help; completion offers the options it lists.
    const ChildResult man = RunProgram("/bin/sh", {"-c", "zcat \"$0\"", root + "/usr/share/man/man1/varnotte-cli.1.gz"});
    EXPECT_NE(man.out.find("\\-\\-files\\-from"), std::string::npos) << man.out;
    const ChildResult completion = RunProgram(
        "/bin/bash",
        {"-c", "PATH=\"$1/usr/bin:$PATH\"; . /usr/share/bash-completion/bash_completion; "
               ". \"$1/usr/share/bash-completion/completions/varnotte-cli\"; "
               "COMP_WORDS=(varnotte-cli --dry); COMP_CWORD=1; COMP_LINE='varnotte-cli --dry'; COMP_POINT=18; "
               "_varnotte_cli varnotte-cli --dry varnotte-cli; echo \"${COMPREPLY[*]}\"",
         "bash", root});
    EXPECT_EQ(completion.out, "--dry-run\n") << completion.err;
    // After an option that takes a number or a text, no file names are offered.
    for (const char* option : {"--quality", "--comment", "--max-input", "--max-scans"}) {
        const ChildResult value = RunProgram(
            "/bin/bash",
            {"-c", ". /usr/share/bash-completion/bash_completion; "
                   ". \"$1/usr/share/bash-completion/completions/varnotte-cli\"; "
                   "COMP_WORDS=(varnotte-cli \"$2\" ''); COMP_CWORD=2; COMP_LINE=\"varnotte-cli $2 \"; "
                   "COMP_POINT=${#COMP_LINE}; _varnotte_cli varnotte-cli '' \"$2\"; echo \"${COMPREPLY[*]}\"",
             "bash", root, option},
            tmp.path().string());
        EXPECT_EQ(value.out, "\n") << option << ": " << value.err;
    }
}

} // namespace
