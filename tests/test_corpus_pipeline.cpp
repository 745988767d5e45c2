// The whole pipeline with default options over every file of the corpus: what libjpeg
// decodes comes out as a decodable JPEG of the same size, everything else is skipped
// or fails with a readable text, and no input changes.
#include "jpegImage.h"
#include "jpegInspect.h"
#include "optimizeFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().string()] = ReadFileBytes(entry.path().string());
    return files;
}

} // namespace

TEST(CorpusPipeline, EveryDecodableFileComesOutDecodableAndNoInputChanges)
{
    const fs::path corpus = CorpusDir();
    VARNOTTE_REQUIRE(fs::is_directory(corpus / "real") && fs::is_directory(corpus / "synthetic"), "corpus missing: " << corpus);
    const auto before = Snapshot(corpus);

    TempDir tmp;
    const fs::path in = tmp.path() / "in";
    fs::create_directory(in);
    OptimizeOptions options; // the defaults: "_opt" folder, re-encode at 86, strip, comment
    options.commentText = "\xA9 2016 Mein Copyright";
    TBandRing bands;
    int index = 0, decodable = 0, written = 0, refused = 0;
    for (const auto& [path, bytes] : before) {
        const std::string name = fs::path(path).filename().string();
        if (name == "manifest.json" || name == "README.md" || path.find("/scripts/") != std::string::npos)
            continue;
        SCOPED_TRACE(path);
        const std::string copy = (in / (std::to_string(index++) + "_" + name)).string();
        WriteFileBytes(copy, bytes);

        const DecodeResult reference = DecodeWithLibjpeg(bytes);
        const bool libjpegDecodes = reference.errorCode == 0;
        decodable += libjpegDecodes;
        OptimizeOutcome outcome;
        bool failed = false;
        try {
            outcome = OptimizeFile(copy, options, bands);
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_FALSE(libjpegDecodes) << "failed: " << text;
            EXPECT_TRUE(text.rfind("JPEG-Fehler #", 0) == 0 || text.find("CMYK") != std::string::npos) << text;
            ++refused;
            failed = true;
            std::cout << "  refused: " << path << ": " << text << "\n";
            EXPECT_FALSE(fs::exists(OptimizedOutputPath(copy, true)));
        }
        EXPECT_EQ(ReadFileBytes(copy), bytes) << "input changed";
        if (!libjpegDecodes) {
            if (!failed && outcome.Status() == OutcomeStatus::Skipped)
                std::cout << "  skipped: " << path << "\n";
            EXPECT_NE(outcome.Status(), OutcomeStatus::Written) << "wrote an output for a file libjpeg refuses";
            continue;
        }
        ASSERT_EQ(outcome.Status(), OutcomeStatus::Written);
        ++written;
        TJPEGImage output;
        output.LoadFromFile(outcome.outputPath);
        const TBitmap& pixels = output.Bitmap();
        EXPECT_EQ(pixels.width, reference.image.width);
        EXPECT_EQ(pixels.height, reference.image.height);
        const JpegFacts facts = InspectJpeg(ReadFileBytes(outcome.outputPath));
        EXPECT_TRUE(facts.valid);
        EXPECT_TRUE(facts.hasComment);
        EXPECT_FALSE(facts.hasExif);
    }
    RecordProperty("decodable", decodable);
    RecordProperty("refused", refused);
    std::cout << index << " files: " << written << " written, " << refused << " refused with a failure, "
              << index - written - refused << " skipped\n";
    EXPECT_GT(written, 50);
    EXPECT_EQ(written, decodable);

    EXPECT_EQ(Snapshot(corpus), before) << "the corpus changed";
}
