// The shared corpus for the EXIF tests: its manifest records and which of its
// files the library reads EXIF data from.
#pragma once

#include "manifestJson.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace exifcorpus {

struct CorpusFile {
    std::string path;    // full path
    std::string name;    // path as the manifest gives it, with its folder
    Json record;
};

// Every record of both manifests; empty when the corpus is missing (the caller
// skips or fails, see CorpusAvailable).
inline std::vector<CorpusFile> AllFiles()
{
    std::vector<CorpusFile> files;
    for (const char* folder : {"real", "synthetic"}) {
        const std::filesystem::path dir = testsupport::CorpusDir() / folder;
        const std::filesystem::path manifest = dir / "manifest.json";
        std::error_code ec;
        if (!std::filesystem::exists(manifest, ec))
            continue;
        for (const Json& r : Json::parse(testsupport::ReadFileBytes(manifest.string()))) {
            const std::string rel = r.at("path");
            files.push_back({(dir / rel).string(), std::string(folder) + "/" + rel, r});
        }
    }
    return files;
}

// True when the corpus is there; otherwise fails under CI and lets the caller skip.
inline bool CorpusAvailable(const std::vector<CorpusFile>& files)
{
    if (!files.empty())
        return true;
    if (testsupport::CorpusRequired())
        ADD_FAILURE() << "corpus missing at " << testsupport::CorpusDir();
    return false;
}

inline bool IsTiff(const CorpusFile& f)
{
    const std::string ext = lenient::Text(f.record, "extension");
    return ext == ".tif" || ext == ".tiff" || ext == ".nef";
}

inline int MarkerCode(const Json& segment)
{
    return static_cast<int>(std::stoul(lenient::Text(segment, "marker"), nullptr, 16) & 0xFF);
}

// Whether the JPEG reader links an APP1 that holds EXIF data: it links the first
// APP1 among the first five segments (and classifies a fifth only when something
// was found before it), whatever that APP1 holds.
inline bool ExifSegmentLinked(const CorpusFile& f)
{
    if (IsTiff(f))
        return true;
    const std::string ext = lenient::Text(f.record, "extension");
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".jpe")
        return false;
    const Json& segments = lenient::Items(f.record, "segments");
    if (segments.empty() || MarkerCode(segments[0]) != 0xD8)
        return false;
    int n = 0;
    bool found = false;
    for (size_t i = 1; i < segments.size() && n < 20; ++i) {
        const int m = MarkerCode(segments[i]);
        ++n;
        if (n == 5 && !found)
            return false;
        if (m == 0xD9 || m == 0xDA)
            return false;
        if (m == 0xE1) {
            if (n > 5) {
                --n;
                continue;
            }
            return lenient::Text(segments[i], "id") == "Exif";
        }
        if (m == 0xED || m == 0xFE)
            found = true;
    }
    return false;
}

} // namespace exifcorpus
