// The EXIF side of the metadata library in one include.
#pragma once

#include "endianReader.h"
#include "exifRender.h"
#include "exifTables.h"
#include "imageInfo.h"
#include "imgData.h"
#include "tagEntry.h"
