// varnotte-cli: the optimizer for scripts and servers.
#include "cliRun.h"
#include "optimizeFile.h"
#include "showMetadata.h"
#include "textEncoding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "Usage: varnotte-cli [options] PATH...\n"
    "       varnotte-cli --show-metadata [--json] FILE...\n"
    "Makes JPEG files smaller. Each output is written under an _opt name; inputs are never changed.\n"
    "A PATH that is a directory stands for its files (not its subdirectories); files that are\n"
    "not JPEG files are skipped quietly there.\n"
    "\n"
    "Options:\n"
    "  --beside          write <name>_opt.jpg beside the input (default: into the sibling <dir>_opt folder)\n"
    "  --keep-metadata   keep EXIF, IPTC and comment segments (default: drop them)\n"
    "  --no-recompress   keep the image data as they are (default: re-encode)\n"
    "  --quality N       JPEG quality of the re-encode, 1 to 100 (default 86)\n"
    "  --comment TEXT    comment to write (default: \"\xC2\xA9 2016 Mein Copyright\")\n"
    "  --no-comment      write no comment\n"
    "  --jobs N          treat N files at once (default: one per core)\n"
    "  --keep-going      after a failure, report it and treat the remaining files\n"
    "  --quiet           no progress bar and no line per file (failures and summary remain)\n"
    "  --show-metadata   print what the metadata library reads from each FILE (writes nothing)\n"
    "  --json            with --show-metadata: print JSON, one object per file\n"
    "  --help            show this help\n"
    "\n"
    "Exit status: 0 done, 1 a failure, 2 a usage error, 130 stopped by Ctrl-C (143 by SIGTERM,\n"
    "129 by SIGHUP): a first signal lets the files in hand finish, a second one ends at once.\n";

[[noreturn]] void UsageError(const std::string& message)
{
    std::cerr << "varnotte-cli: " << message << "\n" << "Try 'varnotte-cli --help'.\n";
    std::exit(2);
}

CliOptions ParseArguments(int argc, char** argv)
{
    CliOptions cli;
    cli.optimize.commentText = Utf8ToWindows1252("\xC2\xA9 2016 Mein Copyright");
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                UsageError("option " + arg + " needs a value");
            return argv[++i];
        };
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            cli.paths.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            std::exit(0);
        } else if (arg == "--beside") {
            cli.optimize.useOptDirectory = false;
        } else if (arg == "--keep-metadata") {
            cli.optimize.stripMetadata = false;
        } else if (arg == "--no-recompress") {
            cli.optimize.recompress = false;
        } else if (arg == "--quality") {
            const std::string text = value();
            char* end = nullptr;
            const long q = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || q < 1 || q > 100)
                UsageError("--quality takes a whole number from 1 to 100");
            cli.optimize.quality = static_cast<int32_t>(q);
        } else if (arg == "--comment") {
            const std::string text = Utf8ToWindows1252(value());
            if (text.size() > 65533)
                UsageError("--comment text is longer than a JPEG comment can hold (65533 bytes)");
            cli.optimize.commentText = text;
            cli.optimize.writeComment = true;
        } else if (arg == "--no-comment") {
            cli.optimize.writeComment = false;
        } else if (arg == "--jobs") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < 1 || n > 256)
                UsageError("--jobs takes a whole number from 1 to 256");
            cli.jobs = static_cast<unsigned>(n);
        } else if (arg == "--keep-going") {
            cli.keepGoing = true;
        } else if (arg == "--quiet" || arg == "-q") {
            cli.quiet = true;
        } else {
            UsageError("unknown option " + arg);
        }
    }
    if (cli.paths.empty())
        UsageError("no PATH given");
    return cli;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--show-metadata") != args.end()) {
        std::vector<std::string> paths;
        for (const std::string& a : args)
            if (a != "--show-metadata" && a != "--json")
                paths.push_back(a);
        const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
        return ShowMetadata(paths, json, std::cout, std::cerr);
    }
    const CliOptions cli = ParseArguments(argc, argv);
    return RunCli(cli);
}
