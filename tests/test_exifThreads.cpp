// Parsers on several threads at once, from the very first construction in the
// process (the tag tables are prepared then), give what one thread gives.
#include "exifCorpus.h"
#include "exifTestBuilder.h"
#include "imageInfo.h"
#include "imgData.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace exiftest;

namespace {

// Everything a parse shows: status, traces and the listed entries.
std::string Summary(const TimgData& data)
{
    std::string s = data.errorText + "\n";
    if (!data.exifInfo)
        return s;
    const TImageInfo& info = *data.exifInfo;
    s += info.traceText + "\n" + info.makerTrace + "\n";
    for (int i = 0; i < info.tagCount; ++i) {
        const TTagEntry& e = info.tags[static_cast<size_t>(i)];
        s += std::to_string(e.tagId) + " " + e.caption + " = " + e.valueText + "\n";
    }
    return s;
}

std::string ParseSummary(const std::string& path)
{
    TimgData data;
    data.ParseFile(path);
    return Summary(data);
}

} // namespace

TEST(ExifThreads, ParallelParsesMatchASingleThread)
{
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    // A file of our own, so that the test runs without the corpus too.
    TiffBuilder b(true);
    const int exif = b.AddIfd();
    b.AddAscii(0, 0x010F, "SynthCam");
    b.AddShort(0, 0x0112, 6);
    b.AddShort(0, 0x0128, 2);
    b.AddLink(0, 0x8769, exif);
    b.AddRational(exif, 0x829A, 1, 250);
    b.AddRational(exif, 0x920A, 63, 10);
    b.AddRational(exif, 0xA20E, 4000, 1);
    b.AddRational(exif, 0xA20F, 4000, 1);
    b.AddShort(exif, 0xA002, 3000);
    b.AddShort(exif, 0xA003, 2000);
    paths.push_back(dir.file("own.jpg"));
    testsupport::WriteFileBytes(paths.back(), JpegWithExif(ExifContent(b.Build())));
    for (const auto& f : exifcorpus::AllFiles())
        if (exifcorpus::ExifSegmentLinked(f))
            paths.push_back(f.path);

    constexpr int Threads = 4;
    std::vector<std::vector<std::string>> results(Threads);
    std::latch start(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread takes the files in its own order.
            for (size_t i = 0; i < paths.size(); ++i)
                results[t].push_back(ParseSummary(paths[(i * (t + 1)) % paths.size()]));
        });
    for (std::thread& w : workers)
        w.join();

    std::vector<std::string> single;
    for (const std::string& p : paths)
        single.push_back(ParseSummary(p));
    EXPECT_NE(single[0].find("Focal Length in 35mm Film = 11.91"), std::string::npos) << single[0];
    for (int t = 0; t < Threads; ++t)
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(results[t][i], single[(i * (t + 1)) % paths.size()]) << "thread " << t << ": " << paths[(i * (t + 1)) % paths.size()];
}
