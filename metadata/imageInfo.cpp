#include "imageInfo.h"

#include "imgData.h"

int32_t DumpDetail = 0;
bool UseValueTables = true;
thread_local bool RendererExpanded = false;

TImageInfo::TImageInfo(TimgData* owner, int32_t mode) : container(owner), buildMode(mode) {}

TImageInfo::~TImageInfo() = default;

// The directory walk, the look-ups and the edits come with the EXIF parser.
void TImageInfo::ReadDirectory(int64_t, int64_t, int64_t, int) {}
void TImageInfo::AddFocalLength35() {}
void TImageInfo::PatchImageSize(int32_t, int32_t) {}
int32_t TImageInfo::FindTagIndex(const std::string&) const { return -1; }
std::string TImageInfo::GetTagText(const std::string&) const { return {}; }
