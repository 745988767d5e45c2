// The floor as a process of its own: one photo re-encoded with nothing but
// libjpeg-turbo, for bench_startup.sh to set beside one varnotte-cli process.
//
//   bench_floor_process INPUT OUTPUT
//
// Reads INPUT whole, decodes and re-encodes it as the pipeline does (floorRecode.h)
// and writes OUTPUT. Plain C I/O and no C++ library (linked as needed only), so that
// the process costs what a libjpeg program costs to start.
#include "floorRecode.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_floor_process INPUT OUTPUT\n", stderr);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned char* data = nullptr;
    size_t size = 0, capacity = 0;
    for (;;) {
        if (size == capacity) {
            capacity = capacity ? 2 * capacity : 1 << 18;
            auto* grown = static_cast<unsigned char*>(std::realloc(data, capacity));
            if (!grown) {
                std::fputs("out of memory\n", stderr);
                return 1;
            }
            data = grown;
        }
        const size_t got = std::fread(data + size, 1, capacity - size, in);
        if (got == 0)
            break;
        size += got;
    }
    std::fclose(in);
    FloorResult r;
    const int failed = FloorRecode(data, size, FloorPart::Both, FloorQuality, 8, &r);
    std::free(data);
    if (failed) {
        std::fprintf(stderr, "%s: libjpeg failed\n", argv[1]);
        return 1;
    }
    // A new file, as the pipeline writes one: a file truncated in place is flushed on close.
    std::remove(argv[2]);
    std::FILE* out = std::fopen(argv[2], "wb");
    bool ok = out && std::fwrite(r.encoded, 1, r.encodedSize, out) == r.encodedSize;
    if (out)
        ok = std::fclose(out) == 0 && ok;
    std::free(r.encoded);
    if (!ok) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
