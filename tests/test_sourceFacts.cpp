// The container records the source file's name, size and time when it reads a file.
#include "imgData.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace testsupport;

TEST(SourceFacts, RecordedForFilesOnly)
{
    TempDir tmp;
    const std::string file = tmp.file("a.jpg");
    WriteFileBytes(file, std::string(1234, 'x'));
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(file, stamp);
    const std::string empty = tmp.file("empty.jpg");
    WriteFileBytes(empty, "");
    const std::string folder = tmp.file("folder.jpg");
    fs::create_directory(folder);

    struct Case {
        std::string path;
        bool recorded;
        int64_t size;
    };
    for (const Case& c : {Case{file, true, 1234}, Case{empty, true, 0}, Case{folder, false, 0},
                          Case{tmp.file("missing.jpg"), false, 0}}) {
        SCOPED_TRACE(c.path);
        TimgData meta;
        meta.ReadMetadata(c.path);
        EXPECT_EQ(meta.sourcePath, c.recorded ? c.path : std::string());
        EXPECT_EQ(meta.sourceSize, c.size);
        if (c.recorded) {
            const auto expected = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(fs::last_write_time(c.path)));
            EXPECT_EQ(meta.sourceModified, expected);
        } else {
            EXPECT_EQ(meta.sourceModified, std::chrono::system_clock::time_point{});
        }
    }
    TimgData meta;
    meta.ReadMetadata(file);
    EXPECT_EQ(meta.sourceModified, std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                       std::chrono::file_clock::to_sys(stamp)));
}
