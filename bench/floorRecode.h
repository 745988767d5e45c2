// The floor the pipeline is measured against: libjpeg-turbo alone, decoding with the
// pipeline's settings (float DCT, fancy upsampling, block smoothing, blue-green-red
// rows; grey quantised to 236 levels) and handing the rows in bands of 16 to an encode
// at 86 with the float DCT. It needs nothing but libjpeg, so that the floor's own
// process (bench_floor_process) starts as a plain libjpeg program does.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

constexpr int FloorBandRows = 16;
constexpr int FloorQuality = 86;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void FloorErrorExit(j_common_ptr cinfo);

// Errors leave by longjmp to err.jump; messages are dropped.
void InitErrors(ErrorManager& err);

// What the floor does with the rows. Decode only serves to show the share of the
// decode.
enum class FloorPart { Both, DecodeOnly };

struct FloorResult {
    unsigned width = 0, height = 0;
    unsigned char* encoded = nullptr; // malloc'd by libjpeg's memory destination
    unsigned long encodedSize = 0;
};

// The re-encode's encode settings, up to jpeg_start_compress, into a memory buffer.
void StartFloorEncode(j_compress_ptr cout, unsigned char** out, unsigned long* outSize, JDIMENSION width,
                      JDIMENSION height, int quality, bool progressive);

// The banded floor: decode and encode together, FloorBandRows rows at a time. 0 on
// success. scaleNum/8 scales the decode (used to make a large photo).
int FloorRecode(const unsigned char* data, size_t size, FloorPart part, int quality, unsigned scaleNum,
                FloorResult* result);
