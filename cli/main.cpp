// varnotte-cli: the optimizer for scripts and servers.
#include "cliRun.h"
#include "commandLine.h"
#include "showMetadata.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // Whatever escapes the run (a thread that cannot start, a text conversion the
    // system lacks, memory) ends it with a message and status 1, never with abort().
    try {
        std::optional<CommandLine> cmd;
        try {
            cmd = ParseCommandLine(argc, argv, std::cout);
        } catch (const UsageError& e) {
            std::cerr << "varnotte-cli: " << e.what() << "\n" << "Try 'varnotte-cli --help'.\n";
            return 2;
        }
        if (!cmd)
            return 0; // help or version shown
        if (cmd->showMetadata)
            return ShowMetadata(cmd->run.paths, cmd->run.json, cmd->run.optimize.limits.maxInputBytes, std::cout, std::cerr);
        return RunCli(cmd->run);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "varnotte-cli: " << e.what() << "\n";
    } catch (...) {
        std::cout.flush();
        std::cerr << "varnotte-cli: unexpected failure\n";
    }
    return 1;
}
