// Timing and peak memory of the whole per-file pipeline against its floor.
//
//   bench_pipeline [FOLDER] [--rounds N] [--verbose] [--photo FILE | --no-photo]
//
// The floor is libjpeg-turbo alone: the file read into memory, decoded with the
// pipeline's settings (float DCT, fancy upsampling, block smoothing, blue-green-red
// rows; grey quantised to 236 levels), its rows handed in bands of 16 to an encode at
// 86 with the float DCT, the stream written to a file. One thread, in this process.
//
// 1. Every JPEG of FOLDER (default: the real corpus beside the clone) that libjpeg
//    decodes, copied to a temporary folder first: per file and interleaved, (a)
//    OptimizeFile with the default options (re-encode at 86, strip, comment) on one
//    thread and (b) the floor. Medians, ratios, ratios by picture size, in wall-clock
//    and thread CPU time; then each file's peak resident memory for (a) and (b), each
//    measured in a child process of its own, as ratios by picture size.
// 2. One large photo (default: made at start by upscaling the largest corpus photo
//    to about 24 megapixels with libjpeg's scaled decode, quality 92): the floor, the
//    pipeline on one thread and on two; the floor's decode and encode alone, whose
//    larger share bounds what two threads can reach; peak memory of floor and pipeline
//    against the floor's plus the input and output sizes plus 8 MiB.
// The directory run over many files with --jobs 1 and 2 is bench/bench_directory.sh.
#include "benchSupport.h"
#include "floorRecode.h"
#include "optimizeFile.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The encode half alone: the whole picture decoded beforehand (not timed), then
// encoded from memory band by band. 0 on success.
struct DecodedPicture {
    unsigned width = 0, height = 0;
    bool progressive = false;
    std::vector<unsigned char> bgr; // three bytes per pixel
};

int FloorDecodeWhole(const std::string& bytes, DecodedPicture* pic)
{
    jpeg_decompress_struct din;
    ErrorManager err;
    InitErrors(err);
    din.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&din);
        return 1;
    }
    jpeg_create_decompress(&din);
    jpeg_mem_src(&din, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&din, TRUE);
    pic->progressive = jpeg_has_multiple_scans(&din);
    din.dct_method = JDCT_FLOAT;
    din.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&din);
    pic->width = din.output_width;
    pic->height = din.output_height;
    pic->bgr.resize(static_cast<size_t>(pic->width) * pic->height * 3);
    while (din.output_scanline < din.output_height) {
        JSAMPROW row = pic->bgr.data() + static_cast<size_t>(din.output_scanline) * pic->width * 3;
        jpeg_read_scanlines(&din, &row, 1);
    }
    jpeg_finish_decompress(&din);
    jpeg_destroy_decompress(&din);
    return 0;
}

int FloorEncodeOnly(DecodedPicture* pic, unsigned char** out, unsigned long* outSize)
{
    jpeg_compress_struct cout;
    ErrorManager err;
    InitErrors(err);
    cout.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cout);
        return 1;
    }
    jpeg_create_compress(&cout);
    StartFloorEncode(&cout, out, outSize, pic->width, pic->height, FloorQuality, pic->progressive);
    JSAMPROW rows[FloorBandRows];
    while (cout.next_scanline < cout.image_height) {
        const JDIMENSION n = std::min<JDIMENSION>(FloorBandRows, cout.image_height - cout.next_scanline);
        for (JDIMENSION y = 0; y < n; ++y)
            rows[y] = pic->bgr.data() + static_cast<size_t>(cout.next_scanline + y) * pic->width * 3;
        jpeg_write_scanlines(&cout, rows, n);
    }
    jpeg_finish_compress(&cout);
    jpeg_destroy_compress(&cout);
    return 0;
}

std::string LoadAverage()
{
    std::istringstream in(ReadWhole("/proc/loadavg"));
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

bool WriteWhole(const std::string& path, const unsigned char* data, size_t size)
{
    // Remove the last round's file first, as the pipeline's run does: rewriting a file
    // truncated in place makes ext4 flush it on close, which would time the disk.
    std::remove(path.c_str());
    std::FILE* o = std::fopen(path.c_str(), "wb");
    bool ok = o && std::fwrite(data, 1, size, o) == size;
    if (o)
        ok = std::fclose(o) == 0 && ok;
    return ok;
}

// The floor, (b): file to file with nothing but libjpeg-turbo.
bool RunFloor(const std::string& in, const std::string& out)
{
    const std::string data = ReadWhole(in);
    FloorResult r;
    if (FloorRecode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), FloorPart::Both, FloorQuality, 8,
                    &r) != 0)
        return false;
    const bool ok = WriteWhole(out, r.encoded, r.encodedSize);
    std::free(r.encoded);
    return ok;
}

OptimizeOptions PipelineOptions(unsigned threads)
{
    OptimizeOptions options; // defaults: "_opt" folder, re-encode at 86, strip, comment
    options.commentText = "\xA9 2016 Mein Copyright";
    options.codecThreads = threads;
    return options;
}

bool RunPipeline(const std::string& in, unsigned threads, TBandRing& bands)
{
    // Remove the last round's output first, as the floor does: a rename over an existing
    // file makes ext4 flush the new one, which would time the disk (a first run over a
    // folder, the usual case, replaces nothing).
    std::remove(OptimizedOutputPath(in, true).c_str());
    return OptimizeFile(in, PipelineOptions(threads), bands).Status() == OutcomeStatus::Written;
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

// Peak resident memory in KiB of a child process that runs work once. The child
// starts as a copy of this process, so every figure carries the same base.
long PeakKiB(const std::function<bool()>& work)
{
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

struct BenchFile {
    std::string input;    // the copy the pipeline reads
    std::string floorOut; // where the floor writes
    std::string label;
    double megapixels = 0;
    std::vector<double> a, b;       // wall clock
    std::vector<double> cpuA, cpuB; // thread CPU time
    long peakA = 0, peakB = 0;      // KiB
};

struct SizeClass {
    const char* name;
    double from, to;
};
const SizeClass SizeClasses[] = {
    {"below 0.1 Mpixel", 0, 0.1}, {"0.1 to 1 Mpixel", 0.1, 1}, {"1 Mpixel and more", 1, 1e30}};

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
    std::cout << "\n" << title << ", pipeline (a) against the banded floor (b):\n" << std::fixed;
    if (verbose)
        for (size_t i = 0; i < files.size(); ++i)
            std::cout << std::setprecision(2) << std::setw(9) << medA[i] * 1e3 << std::setw(9) << medB[i] * 1e3
                      << " ms  " << files[i].label << "\n";
    const double ma = Median(medA), mb = Median(medB);
    std::cout << std::setprecision(3);
    std::cout << "  median time per file, a:       " << ma * 1e3 << " ms\n";
    std::cout << "  median time per file, b:       " << mb * 1e3 << " ms\n";
    std::cout << "  ratio of total times a/b:      " << totalA / totalB << "  (" << std::setprecision(2) << totalA
              << " s / " << totalB << " s)\n";
    std::cout << std::setprecision(3);
    std::cout << "  median of per-file ratios a/b: " << Median(ratios) << "\n";
    // By picture size: small pictures weigh the fixed per-file work, large ones the codec.
    for (const SizeClass& k : SizeClasses) {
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

void ReportMemory(const std::vector<BenchFile>& files, long baseKiB)
{
    std::cout << "\npeak resident memory, a against b (each in a child of its own; the bench process itself "
              << baseKiB / 1024.0 << " MiB is in both):\n";
    for (const SizeClass& k : SizeClasses) {
        std::vector<double> r;
        long worst = 0;
        for (const BenchFile& f : files)
            if (f.megapixels >= k.from && f.megapixels < k.to && f.peakA > 0 && f.peakB > 0) {
                r.push_back(static_cast<double>(f.peakA) / static_cast<double>(f.peakB));
                worst = std::max(worst, f.peakA - f.peakB);
            }
        if (!r.empty())
            std::cout << "    " << std::left << std::setw(18) << k.name << std::right << std::setw(3) << r.size()
                      << " files: median ratio " << std::setprecision(3) << Median(r) << ", largest excess "
                      << std::setprecision(2) << worst / 1024.0 << " MiB\n";
    }
}

// Width times height from the frame header; -1 when there is none.
double PicturePixels(const std::string& bytes)
{
    jpeg_decompress_struct din;
    ErrorManager err;
    InitErrors(err);
    din.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&din);
        return -1;
    }
    jpeg_create_decompress(&din);
    jpeg_mem_src(&din, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&din, TRUE);
    const double pixels = static_cast<double>(din.image_width) * din.image_height;
    jpeg_destroy_decompress(&din);
    return pixels;
}

// A photo of about targetPixels, made from source by libjpeg's scaled decode (up to
// 16/8 per pass) and an encode at quality 92.
std::string Upscale(std::string bytes, double targetPixels)
{
    for (int pass = 0; pass < 4; ++pass) {
        const double pixels = PicturePixels(bytes);
        if (pixels < 0)
            return {};
        if (pixels >= targetPixels * 0.97)
            return bytes;
        unsigned num = 16;
        for (unsigned m = 9; m <= 16; ++m)
            if (pixels * m * m / 64.0 >= targetPixels) {
                num = m;
                break;
            }
        FloorResult r;
        if (FloorRecode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), FloorPart::Both, 92, num,
                        &r) != 0)
            return {};
        bytes.assign(reinterpret_cast<const char*>(r.encoded), r.encodedSize);
        std::free(r.encoded);
    }
    return bytes;
}

void BenchPhoto(const fs::path& work, const std::string& photo, int rounds)
{
    const std::string input = (work / "photo" / "photo.jpg").string();
    const std::string floorOut = (work / "photo" / "floor.jpg").string();
    fs::create_directories(work / "photo");
    fs::copy_file(photo, input, fs::copy_options::overwrite_existing);
    // Peaks first, while this process holds little of its own.
    const long floorPeak = PeakKiB([&] { return RunFloor(input, floorOut); });
    const long peak1 = PeakKiB([&] {
        TBandRing ring;
        return RunPipeline(input, 1, ring);
    });
    const long peak2 = PeakKiB([&] {
        TBandRing ring;
        return RunPipeline(input, 2, ring);
    });
    const std::string output = OptimizedOutputPath(input, true);
    std::error_code ec;
    const double inMiB = static_cast<double>(fs::file_size(input, ec)) / 1048576.0;
    const double outMiB = static_cast<double>(fs::file_size(output, ec)) / 1048576.0;

    const std::string bytes = ReadWhole(photo);
    DecodedPicture pic;
    if (FloorDecodeWhole(bytes, &pic) != 0) {
        std::cerr << "bench_pipeline: cannot decode " << photo << "\n";
        return;
    }
    const double mp = pic.width * static_cast<double>(pic.height) / 1e6;
    std::cout << "\none photo (load average " << LoadAverage() << "), " << pic.width << "x" << pic.height << " (" << std::setprecision(1) << mp
              << " Mpixel), " << bytes.size() / 1e6 << " MB, " << rounds << " rounds, wall clock:\n";

    TBandRing bands;
    std::vector<double> floorT, decodeT, encodeT, one, two;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        if (!RunFloor(input, floorOut))
            return;
        floorT.push_back(Seconds(t0, Clock::now()));
        t0 = Clock::now();
        FloorResult d;
        FloorRecode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), FloorPart::DecodeOnly,
                    FloorQuality, 8, &d);
        decodeT.push_back(Seconds(t0, Clock::now()));
        unsigned char* enc = nullptr;
        unsigned long encSize = 0;
        t0 = Clock::now();
        FloorEncodeOnly(&pic, &enc, &encSize);
        encodeT.push_back(Seconds(t0, Clock::now()));
        std::free(enc);
        for (unsigned threads : {1u, 2u}) {
            t0 = Clock::now();
            if (!RunPipeline(input, threads, bands)) {
                std::cerr << "bench_pipeline: the pipeline skipped the photo\n";
                return;
            }
            (threads == 1 ? one : two).push_back(Seconds(t0, Clock::now()));
        }
    }
    const double f = Median(floorT), dec = Median(decodeT), enc = Median(encodeT), p1 = Median(one),
                 p2 = Median(two);
    std::cout << std::setprecision(3);
    std::cout << "  floor, one thread:          " << f << " s  (decode alone " << dec << " s, encode alone " << enc
              << " s)\n";
    std::cout << "  pipeline, one thread:       " << p1 << " s  = " << p1 / f << " x floor\n";
    std::cout << "  pipeline, two threads:      " << p2 << " s  = " << p2 / f << " x floor\n";
    std::cout << "  bound for two threads, max(decode, encode) / (decode + encode): "
              << std::max(dec, enc) / (dec + enc) << "\n";

    std::cout << std::setprecision(1) << "  peak memory: floor " << floorPeak / 1024.0 << " MiB, pipeline "
              << peak1 / 1024.0 << " MiB (two threads " << peak2 / 1024.0 << " MiB); input " << inMiB
              << " MiB, output " << outMiB << " MiB; limit floor + input + output + 8 MiB = "
              << floorPeak / 1024.0 + inMiB + outMiB + 8 << " MiB\n";
}

// The photo of the folder with the most bytes (detail, not only pixels: a flat
// picture upscaled says little about a camera photo).
std::string LargestPhoto(const std::vector<BenchFile>& files)
{
    std::string best;
    uintmax_t bestSize = 0;
    for (const BenchFile& f : files) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(f.input, ec);
        if (!ec && size > bestSize) {
            best = f.input;
            bestSize = size;
        }
    }
    return best;
}

struct Settings {
    std::string folder = std::string(VARNOTTE_CORPUS_DIR) + "/real";
    int rounds = 7;
    bool verbose = false;
    bool photoBench = true;
    std::string photo;
    bool help = false;
};

Settings ParseArguments(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            s.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--verbose")
            s.verbose = true;
        else if (arg == "--photo" && i + 1 < argc)
            s.photo = argv[++i];
        else if (arg == "--no-photo")
            s.photoBench = false;
        else if (arg == "-h" || arg == "--help") {
            s.help = true;
            return s;
        } else
            s.folder = arg;
    }
    return s;
}

// The decodable JPEGs below folder, copied to work/in so that the "_opt" folder lands in
// the temporary folder; false when one cannot be copied.
bool CopyDecodable(const std::string& folder, const fs::path& work, std::vector<BenchFile>& files)
{
    std::error_code ec;
    std::vector<std::string> sources;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file())
            sources.push_back(entry.path().string());
    std::sort(sources.begin(), sources.end());
    for (const std::string& src : sources) {
        const std::string bytes = ReadWhole(src);
        FloorResult probe;
        if (FloorRecode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), FloorPart::DecodeOnly,
                        FloorQuality, 8, &probe) != 0)
            continue;
        BenchFile f;
        const std::string name = std::to_string(files.size()) + "_" + fs::path(src).filename().string();
        f.input = (work / "in" / name).string();
        f.floorOut = (work / "floor" / name).string();
        f.label = fs::relative(src, folder, ec).string();
        f.megapixels = probe.width * static_cast<double>(probe.height) / 1e6;
        fs::copy_file(src, f.input, ec);
        if (ec) {
            std::cerr << "bench_pipeline: cannot copy " << src << "\n";
            return false;
        }
        files.push_back(std::move(f));
    }
    return true;
}

// Every round runs the pipeline and the floor once on each file; false when one fails.
bool RunRounds(std::vector<BenchFile>& files, int rounds, TBandRing& bands)
{
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < files.size(); ++i) {
            BenchFile& f = files[i];
            // Alternate which of the two runs first, so neither always meets a warm cache.
            for (int k = 0; k < 2; ++k) {
                const bool pipeline = ((r + i + k) % 2) == 0;
                const double c0 = ThreadCpuSeconds();
                const auto t0 = Clock::now();
                if (pipeline) {
                    if (!RunPipeline(f.input, 1, bands)) {
                        std::cerr << "bench_pipeline: pipeline skipped " << f.label << "\n";
                        return false;
                    }
                } else if (!RunFloor(f.input, f.floorOut)) {
                    std::cerr << "bench_pipeline: floor failed on " << f.label << "\n";
                    return false;
                }
                const double s = Seconds(t0, Clock::now());
                const double c = ThreadCpuSeconds() - c0;
                (pipeline ? f.a : f.b).push_back(s);
                (pipeline ? f.cpuA : f.cpuB).push_back(c);
            }
        }
    }
    return true;
}

void MeasurePeaks(std::vector<BenchFile>& files)
{
    for (BenchFile& f : files) {
        f.peakA = PeakKiB([&] {
            TBandRing ring;
            return RunPipeline(f.input, 1, ring);
        });
        f.peakB = PeakKiB([&] { return RunFloor(f.input, f.floorOut); });
    }
}

// The large photo: the one given, or the folder's largest upscaled to 24 Mpixel.
void RunPhotoBench(const Settings& s, const fs::path& work, const std::vector<BenchFile>& files)
{
    std::string photoBytes = ReadWhole(s.photo.empty() ? LargestPhoto(files) : s.photo);
    if (s.photo.empty())
        photoBytes = Upscale(photoBytes, 24e6);
    const std::string made = (work / "source24.jpg").string();
    if (photoBytes.empty() ||
        !WriteWhole(made, reinterpret_cast<const unsigned char*>(photoBytes.data()), photoBytes.size())) {
        std::cerr << "bench_pipeline: cannot make the large photo\n";
    } else {
        BenchPhoto(work, made, s.rounds);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Settings settings = ParseArguments(argc, argv);
    if (settings.help) {
        std::cout << "usage: bench_pipeline [FOLDER] [--rounds N] [--verbose] [--photo FILE | --no-photo]\n";
        return 0;
    }
    std::error_code ec;
    if (!fs::is_directory(settings.folder, ec)) {
        std::cerr << "bench_pipeline: no folder " << settings.folder << "\n";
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

    std::vector<BenchFile> files;
    if (!CopyDecodable(settings.folder, work, files))
        return 1;
    if (files.empty()) {
        std::cerr << "bench_pipeline: no decodable JPEG in " << settings.folder << "\n";
        fs::remove_all(work, ec);
        return 1;
    }

    TBandRing bands;
    double megapixels = 0;
    for (const BenchFile& f : files)
        megapixels += f.megapixels;
    std::cout << "bench_pipeline: " << files.size() << " files (" << std::fixed << std::setprecision(1) << megapixels
              << " Mpixel) from " << settings.folder << ", " << settings.rounds << " rounds; load average "
              << LoadAverage() << "\n";

    if (!RunRounds(files, settings.rounds, bands))
        return 1;
    MeasurePeaks(files);
    const long baseKiB = PeakKiB([] { return true; });

    Report("wall clock", files, &BenchFile::a, &BenchFile::b, settings.verbose);
    Report("thread CPU time", files, &BenchFile::cpuA, &BenchFile::cpuB, settings.verbose);
    ReportMemory(files, baseKiB);

    if (settings.photoBench)
        RunPhotoBench(settings, work, files);
    fs::remove_all(work, ec);
    return 0;
}
