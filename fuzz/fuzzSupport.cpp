#include "fuzzSupport.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <jpeglib.h>

namespace fuzzsupport {

namespace {

std::string MakeWorkDir()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const fs::path dir = base / ("varnotte-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir, ec);
    return dir.string();
}

// libjpeg's failures leave its C frames by longjmp; nothing with a destructor lives
// between the setjmp and the calls that may jump.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JumpOut(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void Silent(j_common_ptr) {}

constexpr long MaxScans = 1000;

struct ScanLimit {
    jpeg_progress_mgr mgr;
    bool exceeded = false;
};

void CountScans(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
    if (d->input_scan_number > MaxScans) {
        limit->exceeded = true;
        std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
    }
}

} // namespace

const std::string& WorkDir()
{
    // Removed with its files when the process ends normally (before the path goes).
    static const struct Scratch {
        std::string dir = MakeWorkDir();
        ~Scratch()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } scratch;
    return scratch.dir;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = WorkDir() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}

Decode DecodeJpeg(const std::string& bytes, uint64_t maxPixels, int& width, int& height)
{
    jpeg_decompress_struct d;
    ErrorJump err;
    ScanLimit limit;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOut;
    err.mgr.output_message = Silent;
    limit.mgr.progress_monitor = CountScans;
    width = height = 0;
    if (setjmp(err.jump)) {
        const bool tooLarge = limit.exceeded;
        jpeg_destroy_decompress(&d);
        return tooLarge ? Decode::TooLarge : Decode::Failed;
    }
    jpeg_create_decompress(&d);
    d.progress = &limit.mgr;
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    width = static_cast<int>(d.image_width);
    height = static_cast<int>(d.image_height);
    if (uint64_t{d.image_width} * d.image_height > maxPixels) {
        jpeg_destroy_decompress(&d);
        return Decode::TooLarge;
    }
    jpeg_start_decompress(&d);
    // The row lives in libjpeg's pool, so a jump out of the loop leaks nothing.
    JSAMPARRAY row = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                            d.output_width * static_cast<JDIMENSION>(d.output_components), 1);
    while (d.output_scanline < d.output_height)
        jpeg_read_scanlines(&d, row, 1);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return Decode::Ok;
}

const std::string& TinyJpeg()
{
    static const std::string stream = [] {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err); // a failure here is a broken build: libjpeg's exit is right
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long outSize = 0;
        jpeg_mem_dest(&c, &out, &outSize);
        c.image_width = 8;
        c.image_height = 8;
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&c);
        jpeg_start_compress(&c, TRUE);
        JSAMPLE pixels[8];
        for (int x = 0; x < 8; ++x)
            pixels[x] = static_cast<JSAMPLE>(x * 32);
        JSAMPROW row = pixels;
        for (int y = 0; y < 8; ++y)
            jpeg_write_scanlines(&c, &row, 1);
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::string s(reinterpret_cast<const char*>(out), outSize);
        std::free(out);
        return s;
    }();
    return stream;
}

} // namespace fuzzsupport
