// Runs a fuzz harness without libFuzzer: the empty input, then every file named or
// found below a folder named on the command line goes through LLVMFuzzerTestOneInput
// once. This is how the committed regression inputs (and corpus files as seeds) run
// in every test build.
//   driver [--prefix=HEX] PATH...   --prefix puts bytes in front of the inputs after it
// A PATH that does not exist is an error under CI=true and a note otherwise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<fs::path> InputsBelow(const fs::path& path)
{
    std::vector<fs::path> files;
    if (fs::is_directory(path)) {
        for (const auto& e : fs::recursive_directory_iterator(path))
            if (e.is_regular_file())
                files.push_back(e.path());
    } else {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    std::string prefix;
    // The empty input first, as libFuzzer runs it before any other (from a valid
    // address, as libFuzzer gives it).
    const uint8_t empty = 0;
    LLVMFuzzerTestOneInput(&empty, 0);
    size_t ran = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--prefix=", 0) == 0) {
            prefix = FromHex(arg.substr(9));
            continue;
        }
        if (!fs::exists(arg)) {
            std::fprintf(stderr, "%s: %s does not exist\n", argv[0], arg.c_str());
            if (ci)
                return 1;
            continue;
        }
        for (const fs::path& file : InputsBelow(arg)) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes = prefix;
            bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s\n", file.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++ran;
        }
    }
    std::printf("%zu inputs ran without a fault\n", ran);
    return ran > 0 ? 0 : 1;
}
