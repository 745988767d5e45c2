// What varnotte-cli writes to its standard output and standard error: a report that
// cannot be written, lists of any length, and names that a terminal or a JSON reader
// could not take as they are.
#include "cliFolderTest.h"
#include "manifestJson.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

struct CliReport : CliFolderTest {
    void SetUp() override
    {
        for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"})
            AddPicture(name, 16, uint8_t(name[1] * 40));
    }
    // The tool with its standard output sent to a file (a device such as /dev/full).
    ChildResult CliWritingTo(const std::string& stdoutPath, const std::vector<std::string>& args)
    {
        std::vector<std::string> shellArgs{"-c", "exec \"$0\" \"$@\" > " + stdoutPath, CliPath()};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        return RunProgram("/bin/sh", shellArgs, tmp.path().string());
    }
};

constexpr char Lost[] = "varnotte-cli: cannot write to standard output: no space left on device";

TEST_F(CliReport, AReportThatCannotBeWrittenIsAFailure)
{
    const std::vector<std::string> runs[] = {
        {"--json", "pics"},                   // the JSON report
        {"--quiet", "pics"},                  // the summary alone
        {"pics"},                             // lines and summary
        {"--show-metadata", "pics/p1.jpg"},   // a metadata report
        {"--show-metadata", "--json", "pics/p1.jpg"},
        {"--version"},
        {"--help"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const ChildResult r = CliWritingTo("/dev/full", args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(Lost), std::string::npos) << r.err;
    }
    // The same runs with somewhere to write to succeed.
    const ChildResult fine = CliWritingTo("report.txt", {"--json", "pics"});
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(Lines(ReadFileBytes(tmp.file("report.txt"))).size(), 7u);
}

TEST_F(CliReport, ADiskThatFillsUpStopsTheRunAfterTheFilesInHand)
{
    // Room for about one JSON line: the report breaks off at the second file.
    const FaultShim shim({{"VARNOTTE_SHIM_STDOUT_BYTES", "300"}});
    const ChildResult r = Cli({"--json", "--jobs", "1", "pics"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(Lost) + "; stopping after the files in hand\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.size(), 300u);
    const size_t written = FileNames(optDir).size();
    EXPECT_GE(written, 2u);
    EXPECT_LE(written, 3u) << "files were treated after the report broke off";
}

TEST_F(CliReport, ListEntriesAreBoundedAndEachProblemIsSaid)
{
    const std::string nul("\0", 1);
    const std::string longest(PATH_MAX - 1, 'x'), tooLong(PATH_MAX, 'x');
    struct Case {
        std::string name;
        std::string list;
        bool nulSeparated;
        std::vector<std::string> messages; // on stderr, in order
    };
    const Case cases[] = {
        {"empty lines in a row are one problem", "pics/p1.jpg\n\n\n\n\npics/p2.jpg\n\n", false,
         {"list.txt:2-5: 4 empty lines", "list.txt:7: empty line"}},
        {"a megabyte of NUL bytes, NUL-separated", std::string(1 << 20, '\0'), true,
         {"list.txt:1-1048576: 1048576 empty entries"}},
        {"a megabyte of NUL bytes as lines", std::string(1 << 20, '\0') + "\npics/p1.jpg\n", false,
         {"list.txt:1: a line holding a NUL byte (-0 reads such lists)"}},
        {"entries as long as a path can be and longer", longest + nul + tooLong + nul + "pics/p1.jpg", true,
         {longest + ": no such file or directory",
          "list.txt:2: an entry longer than PATH_MAX (" + std::to_string(PATH_MAX) + " bytes)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(tmp.file("list.txt"), c.list);
        std::vector<std::string> args{"--keep-going", "--quiet", "--files-from", "list.txt"};
        if (c.nulSeparated)
            args.insert(args.begin(), "-0");
        const ChildResult r = Cli(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> said;
        for (const std::string& line : Lines(r.err))
            said.push_back(line.substr(std::string("varnotte-cli: ").size()));
        EXPECT_EQ(said, c.messages);
        EXPECT_LT(r.peakKiB, 64 * 1024) << "a list of empty entries must not be held";
    }
}

TEST_F(CliReport, ASignalEndsTheReadingOfAList)
{
    // The first list's entry is said as soon as it is read; then the second list
    // never ends.
    WriteFileBytes(tmp.file("first.txt"), "nope.jpg"); // an entry in either form
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        for (const bool nulSeparated : {false, true}) {
            std::vector<std::string> args{"--files-from", "first.txt", "--files-from", "/dev/zero"};
            if (nulSeparated)
                args.insert(args.begin(), "-0");
            Child child(CliPath(), args, tmp.path().string());
            ASSERT_TRUE(child.WaitFor("varnotte-cli: nope.jpg: no such file or directory\n", true));
            child.Signal(sig);
            const ChildResult r = child.Wait(60);
            EXPECT_FALSE(r.timedOut);
            EXPECT_FALSE(r.exited);
            EXPECT_EQ(r.status, sig);
            EXPECT_NE(r.err.find(": stopped before any file was treated\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(optDir));
        }
    }
}

TEST_F(CliReport, NamesAreQuotedOnATerminalAndExactInJson)
{
    const std::string names[] = {"new\nline.jpg", "clear\x1b[2J.jpg", "it's\ttabbed.jpg", "caf\xe9.jpg", "plain.jpg"};
    fs::remove_all(pics);
    fs::create_directory(pics);
    for (const std::string& n : names)
        WriteFileBytes((pics / n).string(), MakeJpeg(16, 16, 9));

    // The lines for people go to stderr beside the JSON report; stderr is a terminal.
    Child child(CliPath(), {"--json", "pics"}, tmp.path().string(), /*stderrToTerminal=*/true);
    const ChildResult r = child.Wait(120);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string shown[] = {
        "'pics/new'$'\\n''line.jpg' -> 'pics_opt/new'$'\\n''line.jpg': ",
        "'pics/clear'$'\\033''[2J.jpg' -> 'pics_opt/clear'$'\\033''[2J.jpg': ",
        "'pics/it'\\''s'$'\\t''tabbed.jpg' -> ",
        "'pics/caf'$'\\351''.jpg' -> ",
        "pics/plain.jpg -> pics_opt/plain.jpg: ",
    };
    for (const std::string& s : shown)
        EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    EXPECT_EQ(r.err.find("\x1b[2J"), std::string::npos) << "a control sequence of a name reached the terminal";

    // The JSON report names each file exactly; a name that is not UTF-8 comes with its bytes.
    std::map<std::string, Json> byInput;
    for (const std::string& line : Lines(r.out)) {
        Json o;
        ASSERT_NO_THROW(o = Json::parse(line)) << line;
        if (!o.contains("summary"))
            byInput[o.at("input").get<std::string>()] = o;
    }
    ASSERT_EQ(byInput.size(), std::size(names)) << r.out;
    for (const std::string& n : {names[0], names[1], names[2], names[4]}) {
        ASSERT_TRUE(byInput.contains("pics/" + n)) << n;
        EXPECT_FALSE(byInput["pics/" + n].contains("inputBytes")) << n;
        EXPECT_FALSE(byInput["pics/" + n].contains("outputBytes")) << n;
    }
    const std::string latin1Name = "pics/caf\xEF\xBF\xBD.jpg"; // U+FFFD for the byte
    ASSERT_TRUE(byInput.contains(latin1Name)) << r.out;
    const Json& latin1 = byInput[latin1Name];
    EXPECT_EQ(latin1.at("inputBytes"), "cGljcy9jYWbpLmpwZw==");  // "pics/caf\xe9.jpg"
    EXPECT_EQ(latin1.at("outputBytes"), "cGljc19vcHQvY2Fm6S5qcGc="); // "pics_opt/caf\xe9.jpg"

    // Not on a terminal, the lines carry the names as they are.
    const ChildResult plain = Cli({"pics/new\nline.jpg"});
    EXPECT_EQ(plain.out.rfind("pics/new\nline.jpg -> pics_opt/new\nline.jpg: ", 0), 0u) << plain.out;
}

} // namespace
