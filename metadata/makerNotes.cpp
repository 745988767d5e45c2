#include "makerNotes.h"

#include "imageInfo.h"

TmsInfo::TmsInfo(bool tiff, TImageInfo* info)
    : tiffSource(tiff), imageInfo(info), makerNotePos(info ? info->makerNotePos : 0)
{
}

// The nine makers' tables and walks come with the maker-note work.
bool TmsInfo::ReadMakerNote(TImageInfo&) { return false; }
