// A fixture for runs of varnotte-cli over a folder of pictures: a scratch directory
// that holds "pics" (made empty before each test) and where the runs start, so that
// a run's default outputs land in "pics_opt" beside it.
#pragma once

#include "childProcess.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class CliFolderTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::filesystem::path pics = tmp.path() / "pics";
    std::filesystem::path optDir = tmp.path() / "pics_opt";

    CliFolderTest() { std::filesystem::create_directory(pics); }

    // Writes a side x side JPEG of one grey shade into pics under name.
    void AddPicture(const std::string& name, int side, uint8_t shade)
    {
        WriteFileBytes((pics / name).string(), MakeJpeg(side, side, shade));
    }
    // Runs the tool in the scratch directory, its standard input from stdinPath.
    ChildResult Cli(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null")
    {
        return RunProgram(CliPath(), args, tmp.path().string(), 300, stdinPath);
    }
};

} // namespace testsupport
