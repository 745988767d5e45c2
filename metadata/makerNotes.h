// TmsInfo: interprets the EXIF MakerNote (tag 0x927C) of nine camera makers.
#pragma once

#include <cstdint>
#include <string>

class TImageInfo;

class TmsInfo {
public:
    TmsInfo(bool tiffSource, TImageInfo* imageInfo);

    bool tiffSource = false;
    TImageInfo* imageInfo = nullptr; // not owned
    int32_t makerNotePos = 0;
    std::string makerName;

    // True when the camera maker was recognised and its directory walked.
    bool ReadMakerNote(TImageInfo& info);
};
