// The output name must never lead back to the input: deleting the old output would
// delete the input. Other things found under the output name are replaced.
#include "jpegInspect.h"
#include "optimizeFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace testsupport;

TEST(OutputGuard, OutputNameThatLeadsToTheInputIsRefusedOthersAreReplaced)
{
    struct Case {
        const char* label;
        bool useOptDirectory;
        // Prepares what lies under the output name; input is the source file.
        std::function<void(const std::string& input, const std::string& output)> prepare;
        bool refused;
    };
    const Case cases[] = {
        {"nothing there", false, [](const std::string&, const std::string&) {}, false},
        {"stale output", false, [](const std::string&, const std::string& out) { WriteFileBytes(out, "old"); }, false},
        {"dangling link", false,
         [](const std::string&, const std::string& out) { fs::create_symlink("nowhere.jpg", out); }, false},
        {"link to another file", false,
         [](const std::string& in, const std::string& out) {
             WriteFileBytes(in + ".other", "other");
             fs::create_symlink(in + ".other", out);
         },
         false},
        {"link to the input", false, [](const std::string& in, const std::string& out) { fs::create_symlink(in, out); },
         true},
        {"second name of the input", false,
         [](const std::string& in, const std::string& out) { fs::create_hard_link(in, out); }, true},
        {"_opt folder linked to the input's folder", true,
         [](const std::string& in, const std::string&) {
             const fs::path dir = fs::path(in).parent_path();
             fs::create_directory_symlink(dir, dir.string() + "_opt");
         },
         true},
    };
    const std::string jpeg = EncodeWithLibjpeg(MakeTestPicture(32, 24), EncodeSettings{});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path dir = tmp.path() / ("pics" + std::to_string(n++));
        fs::create_directory(dir);
        const std::string input = (dir / "a.jpg").string();
        WriteFileBytes(input, jpeg);
        const std::string output = OptimizedOutputPath(input, c.useOptDirectory);
        c.prepare(input, output);

        OptimizeOptions o;
        o.useOptDirectory = c.useOptDirectory;
        TBandRing bands;
        if (c.refused) {
            EXPECT_THROW(OptimizeFile(input, o, bands), std::runtime_error);
        } else {
            EXPECT_EQ(OptimizeFile(input, o, bands).Status(), OutcomeStatus::Written);
            EXPECT_FALSE(fs::is_symlink(output));
            EXPECT_TRUE(InspectJpeg(ReadFileBytes(output)).valid);
        }
        EXPECT_EQ(ReadFileBytes(input), jpeg);
    }
}
