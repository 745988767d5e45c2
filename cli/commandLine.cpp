#include "commandLine.h"

#include "textEncoding.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <vector>

#ifndef VARNOTTE_VERSION
#error "VARNOTTE_VERSION comes from the build"
#endif

namespace {

const char* const UsageText =
    "Usage: varnotte-cli [options] PATH...\n"
    "  or:  varnotte-cli [options] --files-from LIST [PATH...]\n"
    "  or:  varnotte-cli --show-metadata [--json] FILE...\n"
    "Makes JPEG files smaller. Each output is written under an _opt name (or under --output-dir);\n"
    "inputs are never changed.\n"
    "A PATH that is a directory stands for its files (with --recursive, its whole tree); files\n"
    "that are not JPEG files are skipped quietly there.\n";

const char* const ExitText =
    "Exit status: 0 done, 1 a failure, 2 a usage error, 130 stopped by Ctrl-C (143 by SIGTERM,\n"
    "129 by SIGHUP): a first signal lets the files in hand finish, a second one ends at once.\n";

// Our own head (usage lines and what the program does), CLI11's option list under it.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(24); }
    std::string make_description(const CLI::App*) const override { return ""; }
    std::string make_usage(const CLI::App*, std::string) const override { return UsageText; }
    std::string make_positionals(const CLI::App*) const override { return ""; }
    std::string make_footer(const CLI::App*) const override { return ExitText; }
    // "-n, --dry-run", as GNU tools write it (help2man and bash completion read it so).
    std::string make_option_name(const CLI::Option* option, bool positional) const override
    {
        std::string name;
        for (const char c : CLI::Formatter::make_option_name(option, positional)) {
            name += c;
            if (c == ',')
                name += ' ';
        }
        return name;
    }
};

// A whole number from min to max, or nothing.
std::optional<long> WholeNumber(const std::string& text, long min, long max)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < min || n > max)
        return std::nullopt;
    return n;
}

// CLI11 names the option of a missing value at the head of its message ("--quality: ...").
std::string MessageOf(const CLI::ParseError& e)
{
    const std::string what = e.what();
    if (e.get_name() == "ArgumentMismatch") {
        const size_t colon = what.find(':');
        if (colon != std::string::npos && what.compare(0, 2, "--") == 0)
            return "option " + what.substr(0, colon) + " needs a value";
    }
    return what;
}

} // namespace

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, std::ostream& out)
{
    CommandLine cmd;
    CliOptions& run = cmd.run;
    OptimizeOptions& optimize = run.optimize;
    optimize.commentText = Utf8ToWindows1252("\xC2\xA9 2016 Mein Copyright");

    CLI::App app("", "varnotte-cli");
    app.formatter(std::make_shared<HelpFormatter>());
    app.allow_extras(); // unknown options are reported below, in our words

    bool beside = false, keepMetadata = false, noRecompress = false, noComment = false;
    std::string quality, comment, jobs;
    bool json = false;
    const auto last = CLI::MultiOptionPolicy::TakeLast; // an option given twice: the last one counts

    // Options of an optimizing run (they do not go with --show-metadata).
    std::vector<CLI::Option*> runOnly;
    const auto runOption = [&](CLI::Option* o) {
        runOnly.push_back(o);
        return o;
    };
    runOption(app.add_flag("--beside", beside,
                           "write <name>_opt.jpg beside the input (default: into the sibling <dir>_opt folder)"));
    runOption(app.add_flag("-r,--recursive", run.recursive,
                           "a directory stands for its whole tree (links to directories are not followed); "
                           "outputs mirror it"));
    CLI::Option* outputDirOption =
        runOption(app.add_option("--output-dir", run.outputDirectory,
                                 "write the outputs under DIR, mirroring each file's path below the folder given "
                                 "(a file named alone: its name; a listed file: its path as listed)"))
            ->option_text("DIR")
            ->multi_option_policy(last);
    runOption(app.add_flag("--keep-metadata", keepMetadata, "keep EXIF, IPTC and comment segments (default: drop them)"));
    runOption(app.add_flag("--no-recompress", noRecompress, "keep the image data as they are (default: re-encode)"));
    runOption(app.add_option("--quality", quality, "JPEG quality of the re-encode, 1 to 100 (default 86)"))
        ->option_text("N")
        ->multi_option_policy(last);
    CLI::Option* commentOption =
        runOption(app.add_option("--comment", comment,
                                 "comment to write, in the locale's character set (default: \"\xC2\xA9 2016 Mein "
                                 "Copyright\")"))
            ->option_text("TEXT")
            ->multi_option_policy(last);
    CLI::Option* noCommentOption = runOption(app.add_flag("--no-comment", noComment, "write no comment"));
    bool best = false;
    runOption(app.add_flag("--optimize", optimize.optimizeCoding,
                           "Huffman tables made for each output; without a re-encode the image data are "
                           "transcoded losslessly"));
    runOption(app.add_flag("--progressive", optimize.progressive,
                           "progressive scans for each output (lossless as above without a re-encode)"));
    runOption(app.add_flag("--never-larger", optimize.neverLarger,
                           "an output that would be larger than its input gets the input's own image data "
                           "(losslessly optimised with --optimize or --progressive)"));
    runOption(app.add_flag("--skip-lower-quality", optimize.skipLowerQuality,
                           "re-encode only sources whose estimated quality is above --quality"));
    runOption(app.add_flag("--keep-orientation", optimize.keepOrientation,
                           "when EXIF is dropped, keep its orientation in an EXIF segment of its own"));
    runOption(app.add_flag("--keep-icc", optimize.keepIcc, "keep the ICC colour profile in every output"));
    runOption(app.add_flag("--preserve-times", optimize.preserveTimes,
                           "give each output its input's access and modification times"));
    runOption(app.add_flag("--best", best,
                           "all seven above: the smallest output that is never worse (recommended)"));
    runOption(app.add_option("--jobs", jobs, "treat N files at once (default: one per core)"))
        ->option_text("N")
        ->multi_option_policy(last);
    runOption(app.add_flag("--sync", optimize.syncOutput,
                           "flush each output to the disk before it takes its name (slower; for outputs that must "
                           "outlast a power cut)"));
    runOption(app.add_flag("--keep-going", run.keepGoing, "after a failure, report it and treat the remaining files"));
    runOption(app.add_flag("--skip-existing", run.skipExisting,
                           "skip a file whose output exists and is not older than the file (to resume a run)"));
    runOption(app.add_flag("-n,--dry-run", optimize.dryRun,
                           "print every line and the summary of a run, but write nothing"));
    runOption(app.add_option("--files-from", run.fileLists,
                             "also treat the paths listed in LIST, one a line (- : standard input)"))
        ->option_text("LIST")
        ->allow_extra_args(false);
    runOption(app.add_flag("-0,--null", run.nulSeparated, "with --files-from: the paths end with NUL bytes, not newlines"));
    runOption(app.add_flag("--strict", optimize.strict,
                           "a file with damaged JPEG data fails instead of being written (it is decoded to check "
                           "it, also with --no-recompress)"));
    // The limits: what a file may cost before it is refused (defaults in TCodecLimits).
    const TCodecLimits defaults;
    std::string maxInput, maxMemory, maxMegapixels, maxScans;
    runOption(app.add_option("--max-input", maxInput,
                             "refuse input files larger than MIB mebibytes (default " +
                                 std::to_string(defaults.maxInputBytes >> 20) + ")"))
        ->option_text("MIB")
        ->multi_option_policy(last);
    runOption(app.add_option("--max-memory", maxMemory,
                             "memory the files in hand may take together for their streams and the codec's "
                             "buffers, in mebibytes (default " +
                                 std::to_string(defaults.maxMemoryBytes >> 20) + ")"))
        ->option_text("MIB")
        ->multi_option_policy(last);
    runOption(app.add_option("--max-megapixels", maxMegapixels,
                             "refuse pictures of more than N million pixels (default " +
                                 std::to_string(defaults.maxPixels / 1000000) + ")"))
        ->option_text("N")
        ->multi_option_policy(last);
    runOption(app.add_option("--max-scans", maxScans,
                             "refuse JPEG streams of more than N scans (default " + std::to_string(defaults.maxScans) +
                                 ")"))
        ->option_text("N")
        ->multi_option_policy(last);
    runOption(app.add_flag("-q,--quiet", run.quiet, "no progress bar and no line per file (failures and summary remain)"));
    app.add_flag("--show-metadata", cmd.showMetadata,
                 "print what the metadata library reads from each FILE (writes nothing)");
    app.add_flag("--json", json,
                 "print one JSON object per file and a summary object on stdout, one a line (lines for people go "
                 "to stderr); with --show-metadata, a JSON array of one object per file");
    app.add_option("PATH", run.paths, "files and directories to treat");
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", std::string("varnotte-cli " VARNOTTE_VERSION), "show the version");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        throw UsageError(MessageOf(e));
    }
    for (const std::string& extra : app.remaining())
        if (extra != "--") // the mark after which every argument is a PATH
            throw UsageError("unknown option " + extra);

    if (cmd.showMetadata) {
        for (const CLI::Option* o : runOnly)
            if (o->count() > 0)
                throw UsageError("option " + o->get_name() + " does not go with --show-metadata");
        run.json = json;
        if (run.paths.empty())
            throw UsageError("--show-metadata needs at least one FILE");
        return cmd;
    }
    run.json = json;
    if (run.nulSeparated && run.fileLists.empty())
        throw UsageError("-0 goes with --files-from");

    if (beside && outputDirOption->count() > 0)
        throw UsageError("--beside does not go with --output-dir");
    if (outputDirOption->count() > 0 && run.outputDirectory.empty())
        throw UsageError("--output-dir needs a folder");
    if (best)
        optimize = WithBestSettings(optimize);
    optimize.useOptDirectory = !beside;
    optimize.stripMetadata = !keepMetadata;
    optimize.recompress = !noRecompress;
    if (app.count("--quality") > 0) {
        const auto q = WholeNumber(quality, 1, 100);
        if (!q)
            throw UsageError("--quality takes a whole number from 1 to 100");
        optimize.quality = static_cast<int32_t>(*q);
    }
    // --comment and --no-comment: the later one counts.
    const std::vector<CLI::Option*> order = app.parse_order();
    const auto lastOf = [&](const CLI::Option* o) {
        return std::find(order.rbegin(), order.rend(), o) - order.rbegin();
    };
    if (app.count("--comment") > 0) {
        const std::string charset = LocaleCharset();
        const std::optional<std::string> text = TypedTextToWindows1252(comment, charset);
        if (!text)
            throw UsageError("--comment text is not valid " + charset + " text (the locale's character set)");
        if (text->size() > 65533)
            throw UsageError("--comment text is longer than a JPEG comment can hold (65533 bytes)");
        optimize.commentText = *text;
        optimize.writeComment = true;
    }
    if (noComment && lastOf(noCommentOption) < lastOf(commentOption))
        optimize.writeComment = false;
    if (app.count("--jobs") > 0) {
        const auto n = WholeNumber(jobs, 1, 256);
        if (!n)
            throw UsageError("--jobs takes a whole number from 1 to 256");
        run.jobs = static_cast<unsigned>(*n);
    }
    if (app.count("--max-input") > 0) {
        const auto n = WholeNumber(maxInput, 1, 1L << 20);
        if (!n)
            throw UsageError("--max-input takes a whole number of mebibytes from 1 to 1048576");
        optimize.limits.maxInputBytes = static_cast<uint64_t>(*n) << 20;
    }
    if (app.count("--max-memory") > 0) {
        const auto n = WholeNumber(maxMemory, 1, 1L << 20);
        if (!n)
            throw UsageError("--max-memory takes a whole number of mebibytes from 1 to 1048576");
        optimize.limits.maxMemoryBytes = static_cast<uint64_t>(*n) << 20;
    }
    if (app.count("--max-megapixels") > 0) {
        const auto n = WholeNumber(maxMegapixels, 1, 4295); // a JPEG frame holds at most 65535 x 65535
        if (!n)
            throw UsageError("--max-megapixels takes a whole number from 1 to 4295");
        optimize.limits.maxPixels = static_cast<uint64_t>(*n) * 1000000;
    }
    if (app.count("--max-scans") > 0) {
        const auto n = WholeNumber(maxScans, 1, 1000000);
        if (!n)
            throw UsageError("--max-scans takes a whole number from 1 to 1000000");
        optimize.limits.maxScans = static_cast<uint32_t>(*n);
    }
    if (run.paths.empty() && run.fileLists.empty())
        throw UsageError("no PATH given");
    return cmd;
}
