// Timing of the whole per-file pipeline against its floor.
//
//   bench_pipeline [FOLDER] [--rounds N] [--verbose]
//
// For every JPEG of FOLDER (default: the real corpus beside the clone) that libjpeg
// decodes, copied to a temporary folder first, it times per file and interleaved:
//   (a) OptimizeFile with the default options (re-encode at 86, strip, comment);
//   (b) the floor: read the file into memory, decode it with libjpeg-turbo with the
//       pipeline's settings (float DCT, fancy upsampling, block smoothing, blue-green-red
//       rows; grey quantised to 236 levels), encode at 86 with the float DCT, write
//       the result to a file.
// It prints the median over files of each file's median time, their ratio, the ratio
// of total times, and the median of the per-file ratios.
#include "optimizeFile.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <time.h>

#ifndef VARNOTTE_CORPUS_DIR
#define VARNOTTE_CORPUS_DIR "../shared/corpus"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void FloorErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
extern "C" void FloorEmitMessage(j_common_ptr, int) {}

void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = FloorErrorExit;
    err.pub.emit_message = FloorEmitMessage;
}

struct FloorImage {
    unsigned width = 0, height = 0;
    int components = 0; // 3: blue, green, red; 1: palette indices
    bool progressive = false;
    unsigned char* pixels = nullptr; // malloc'd
    unsigned char paletteBgr[256 * 3] = {};
};

// 0 on success; the pixels are malloc'd into img.
int FloorDecode(const unsigned char* data, size_t size, FloorImage* img)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    JSAMPROW* volatile rows = nullptr; // volatile: read after the longjmp
    if (setjmp(err.jump)) {
        std::free(rows);
        std::free(img->pixels);
        img->pixels = nullptr;
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components != 1 && cinfo.num_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    img->progressive = jpeg_has_multiple_scans(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    const bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
    if (grey) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
    } else {
        cinfo.out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(&cinfo);
    img->width = cinfo.output_width;
    img->height = cinfo.output_height;
    img->components = grey ? 1 : 3;
    const size_t rowBytes = static_cast<size_t>(img->width) * img->components;
    img->pixels = static_cast<unsigned char*>(std::malloc(rowBytes * img->height));
    rows = static_cast<JSAMPROW*>(std::malloc(sizeof(JSAMPROW) * img->height));
    if (!img->pixels || !rows)
        FloorErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    for (unsigned y = 0; y < img->height; ++y)
        rows[y] = img->pixels + rowBytes * y;
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    if (grey)
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
            for (int c = 0; c < 3; ++c)
                img->paletteBgr[3 * i + c] = cinfo.colormap[0][i];
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(rows);
    return 0;
}

// 0 on success; *out is malloc'd by libjpeg's memory destination.
int FloorEncode(const FloorImage* img, unsigned char** out, unsigned long* outSize)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    unsigned char* volatile expand = nullptr; // volatile: read after the longjmp
    if (setjmp(err.jump)) {
        std::free(expand);
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = img->width;
    cinfo.image_height = img->height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_quality(&cinfo, 86, TRUE);
    if (img->progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    if (img->components == 3) {
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = img->pixels + static_cast<size_t>(cinfo.next_scanline) * img->width * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
    } else {
        expand = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(img->width) * 3));
        if (!expand)
            FloorErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
        while (cinfo.next_scanline < cinfo.image_height) {
            const unsigned char* src = img->pixels + static_cast<size_t>(cinfo.next_scanline) * img->width;
            for (unsigned x = 0; x < img->width; ++x)
                std::memcpy(expand + 3 * x, img->paletteBgr + 3 * src[x], 3);
            JSAMPROW row = expand;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(expand);
    return 0;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The floor, (b): file to file with nothing but libjpeg-turbo.
bool RunFloor(const std::string& in, const std::string& out)
{
    std::FILE* f = std::fopen(in.c_str(), "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<unsigned char> data(static_cast<size_t>(size > 0 ? size : 0));
    const size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    FloorImage img;
    if (FloorDecode(data.data(), got, &img) != 0)
        return false;
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    const int rc = FloorEncode(&img, &encoded, &encodedSize);
    std::free(img.pixels);
    bool ok = rc == 0;
    if (ok) {
        // Remove the last round's file first, as the pipeline does: rewriting a file
        // truncated in place makes ext4 flush it on close, which would time the disk.
        std::remove(out.c_str());
        std::FILE* o = std::fopen(out.c_str(), "wb");
        ok = o && std::fwrite(encoded, 1, encodedSize, o) == encodedSize;
        if (o)
            ok = std::fclose(o) == 0 && ok;
    }
    std::free(encoded);
    return ok;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU time of this thread (user and system): what other processes on a shared
// machine cannot inflate, unlike the wall clock.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct BenchFile {
    std::string input;      // the copy the pipeline reads
    std::string floorOut;   // where the floor writes
    std::string label;
    double megapixels = 0;
    std::vector<double> a, b;       // wall clock
    std::vector<double> cpuA, cpuB; // thread CPU time
};


void Report(const char* title, const std::vector<BenchFile>& files, std::vector<double> BenchFile::*a,
            std::vector<double> BenchFile::*b, bool verbose)
{
    std::vector<double> medA, medB, ratios;
    double totalA = 0, totalB = 0;
    for (const BenchFile& f : files) {
        medA.push_back(Median(f.*a));
        medB.push_back(Median(f.*b));
        ratios.push_back(medA.back() / medB.back());
        for (double s : f.*a)
            totalA += s;
        for (double s : f.*b)
            totalB += s;
    }
    std::cout << "\n" << title << ":\n" << std::fixed;
    if (verbose)
        for (size_t i = 0; i < files.size(); ++i)
            std::cout << std::setprecision(2) << std::setw(9) << medA[i] * 1e3 << std::setw(9) << medB[i] * 1e3
                      << " ms  " << files[i].label << "\n";
    const double ma = Median(medA), mb = Median(medB);
    std::cout << std::setprecision(3);
    std::cout << "  median time per file, pipeline (a): " << ma * 1e3 << " ms\n";
    std::cout << "  median time per file, floor    (b): " << mb * 1e3 << " ms\n";
    std::cout << "  ratio of medians a/b:               " << ma / mb << "\n";
    std::cout << "  ratio of total times a/b:           " << totalA / totalB << "  (" << std::setprecision(2)
              << totalA << " s / " << totalB << " s)\n";
    std::cout << std::setprecision(3);
    std::cout << "  median of per-file ratios a/b:      " << Median(ratios) << "\n";
    // By picture size: small pictures weigh the fixed per-file work, large ones the codec.
    struct SizeClass {
        const char* name;
        double from, to;
    };
    for (const SizeClass& k : {SizeClass{"below 0.1 Mpixel", 0, 0.1}, SizeClass{"0.1 to 1 Mpixel", 0.1, 1},
                               SizeClass{"1 Mpixel and more", 1, 1e30}}) {
        std::vector<double> r;
        double sa = 0, sb = 0;
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].megapixels >= k.from && files[i].megapixels < k.to) {
                r.push_back(ratios[i]);
                sa += medA[i];
                sb += medB[i];
            }
        if (!r.empty())
            std::cout << "    " << std::left << std::setw(18) << k.name << std::right << std::setw(3) << r.size()
                      << " files: median ratio " << Median(r) << ", ratio of summed medians " << sa / sb << "\n";
    }

    // The files where the pipeline lags most, for a look with a profiler.
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return ratios[x] > ratios[y]; });
    std::cout << "  largest per-file ratios:\n";
    for (size_t k = 0; k < std::min<size_t>(3, order.size()); ++k) {
        const size_t i = order[k];
        std::cout << "    " << std::setprecision(3) << ratios[i] << "  " << std::setprecision(2) << medA[i] * 1e3
                  << " ms vs " << medB[i] * 1e3 << " ms  " << files[i].label << " (" << files[i].megapixels
                  << " Mpixel)\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = std::string(VARNOTTE_CORPUS_DIR) + "/real";
    int rounds = 7;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "-h" || arg == "--help") {
            std::cout << "usage: bench_pipeline [FOLDER] [--rounds N] [--verbose]\n";
            return 0;
        } else
            folder = arg;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::cerr << "bench_pipeline: no folder " << folder << "\n";
        return 1;
    }

    std::string tmpl = (fs::temp_directory_path() / "varnotte-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::cerr << "bench_pipeline: cannot create a temporary folder\n";
        return 1;
    }
    const fs::path work(tmpl);
    fs::create_directory(work / "in");
    fs::create_directory(work / "floor");

    // The decodable JPEGs, copied so that the "_opt" folder lands in the temporary folder.
    std::vector<BenchFile> files;
    std::vector<std::string> sources;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file())
            sources.push_back(entry.path().string());
    std::sort(sources.begin(), sources.end());
    for (const std::string& src : sources) {
        const std::string bytes = ReadWhole(src);
        FloorImage probe;
        if (FloorDecode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &probe) != 0)
            continue;
        std::free(probe.pixels);
        BenchFile f;
        const std::string name = std::to_string(files.size()) + "_" + fs::path(src).filename().string();
        f.input = (work / "in" / name).string();
        f.floorOut = (work / "floor" / name).string();
        f.label = fs::relative(src, folder, ec).string();
        f.megapixels = probe.width * static_cast<double>(probe.height) / 1e6;
        fs::copy_file(src, f.input, ec);
        if (ec) {
            std::cerr << "bench_pipeline: cannot copy " << src << "\n";
            return 1;
        }
        files.push_back(std::move(f));
    }
    if (files.empty()) {
        std::cerr << "bench_pipeline: no decodable JPEG in " << folder << "\n";
        fs::remove_all(work, ec);
        return 1;
    }

    OptimizeOptions options; // defaults: "_opt" folder, re-encode at 86, strip, comment
    options.commentText = "\xA9 2016 Mein Copyright";
    TBandRing bands;
    double megapixels = 0;
    for (const BenchFile& f : files)
        megapixels += f.megapixels;
    std::cout << "bench_pipeline: " << files.size() << " files (" << std::fixed << std::setprecision(1) << megapixels
              << " Mpixel) from " << folder << ", " << rounds << " rounds\n";

    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < files.size(); ++i) {
            BenchFile& f = files[i];
            // Alternate which of the two runs first, so neither always meets a warm cache.
            for (int k = 0; k < 2; ++k) {
                const bool pipeline = ((r + i + k) % 2) == 0;
                const double c0 = ThreadCpuSeconds();
                const auto t0 = Clock::now();
                if (pipeline) {
                    const OptimizeOutcome o = OptimizeFile(f.input, options, bands);
                    if (o.result != OptimizeResult::Written) {
                        std::cerr << "bench_pipeline: pipeline skipped " << f.label << "\n";
                        return 1;
                    }
                } else if (!RunFloor(f.input, f.floorOut)) {
                    std::cerr << "bench_pipeline: floor failed on " << f.label << "\n";
                    return 1;
                }
                const double s = Seconds(t0, Clock::now());
                const double c = ThreadCpuSeconds() - c0;
                (pipeline ? f.a : f.b).push_back(s);
                (pipeline ? f.cpuA : f.cpuB).push_back(c);
            }
        }
    }

    Report("wall clock", files, &BenchFile::a, &BenchFile::b, verbose);
    Report("thread CPU time", files, &BenchFile::cpuA, &BenchFile::cpuB, verbose);
    fs::remove_all(work, ec);
    return 0;
}
