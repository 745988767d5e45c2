#include "floorRecode.h"

#include <cstdlib>
#include <cstring>

extern "C" void FloorErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
extern "C" void FloorEmitMessage(j_common_ptr, int) {}

void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = FloorErrorExit;
    err.pub.emit_message = FloorEmitMessage;
}

void StartFloorEncode(j_compress_ptr cout, unsigned char** out, unsigned long* outSize, JDIMENSION width,
                      JDIMENSION height, int quality, bool progressive)
{
    jpeg_mem_dest(cout, out, outSize);
    cout->image_width = width;
    cout->image_height = height;
    cout->input_components = 3;
    cout->in_color_space = JCS_RGB;
    jpeg_set_defaults(cout);
    cout->in_color_space = JCS_EXT_BGR;
    jpeg_set_quality(cout, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(cout);
    cout->dct_method = JDCT_FLOAT;
    jpeg_start_compress(cout, TRUE);
}

// The pipeline's decode settings; true for a grey source, which is quantised.
static bool SetFloorDecode(j_decompress_ptr din, unsigned scaleNum)
{
    din->scale_num = scaleNum;
    din->scale_denom = 8;
    din->dct_method = JDCT_FLOAT;
    din->do_fancy_upsampling = TRUE;
    din->do_block_smoothing = TRUE;
    const bool grey = din->out_color_space == JCS_GRAYSCALE;
    if (grey) {
        din->quantize_colors = TRUE;
        din->desired_number_of_colors = 236;
    } else {
        din->out_color_space = JCS_EXT_BGR;
    }
    return grey;
}

// The grey quantiser's levels as blue-green-red triples, for the encode's rows.
static void GreyPalette(j_decompress_ptr din, unsigned char (&paletteBgr)[256 * 3])
{
    for (int i = 0; i < din->actual_number_of_colors; ++i)
        for (int c = 0; c < 3; ++c)
            paletteBgr[3 * i + c] = din->colormap[0][i];
}

int FloorRecode(const unsigned char* data, size_t size, FloorPart part, int quality, unsigned scaleNum,
                FloorResult* result)
{
    jpeg_decompress_struct din;
    jpeg_compress_struct cout;
    ErrorManager err; // one for both objects: a failure of either lands here
    InitErrors(err);
    din.err = &err.pub;
    cout.err = &err.pub;
    unsigned char* volatile band = nullptr; // volatile: read after the longjmp
    unsigned char* volatile expand = nullptr;
    volatile bool compressing = false;
    if (setjmp(err.jump)) {
        std::free(band);
        std::free(expand);
        jpeg_destroy_decompress(&din);
        if (compressing)
            jpeg_destroy_compress(&cout);
        return 1;
    }
    jpeg_create_decompress(&din);
    jpeg_mem_src(&din, data, static_cast<unsigned long>(size));
    jpeg_read_header(&din, TRUE);
    if (din.num_components != 1 && din.num_components != 3)
        FloorErrorExit(reinterpret_cast<j_common_ptr>(&din));
    const bool progressive = jpeg_has_multiple_scans(&din);
    const bool grey = SetFloorDecode(&din, scaleNum);
    jpeg_start_decompress(&din);
    result->width = din.output_width;
    result->height = din.output_height;
    unsigned char paletteBgr[256 * 3] = {};
    if (grey)
        GreyPalette(&din, paletteBgr);
    const size_t rowBytes = static_cast<size_t>(din.output_width) * (grey ? 1 : 3);
    band = static_cast<unsigned char*>(std::malloc(rowBytes * FloorBandRows));
    if (grey)
        expand = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(din.output_width) * 3 * FloorBandRows));
    if (!band || (grey && !expand))
        FloorErrorExit(reinterpret_cast<j_common_ptr>(&din));
    JSAMPROW rows[FloorBandRows], expanded[FloorBandRows];
    for (int y = 0; y < FloorBandRows; ++y) {
        rows[y] = band + rowBytes * y;
        expanded[y] = grey ? expand + static_cast<size_t>(din.output_width) * 3 * y : rows[y];
    }

    if (part == FloorPart::Both) {
        jpeg_create_compress(&cout);
        compressing = true;
        StartFloorEncode(&cout, &result->encoded, &result->encodedSize, din.output_width, din.output_height, quality,
                         progressive);
    }
    while (din.output_scanline < din.output_height) {
        JDIMENSION got = 0;
        while (got < FloorBandRows && din.output_scanline < din.output_height)
            got += jpeg_read_scanlines(&din, rows + got, FloorBandRows - got);
        if (part != FloorPart::Both)
            continue;
        if (grey)
            for (JDIMENSION y = 0; y < got; ++y)
                for (unsigned x = 0; x < din.output_width; ++x)
                    std::memcpy(expanded[y] + 3 * x, paletteBgr + 3 * rows[y][x], 3);
        jpeg_write_scanlines(&cout, expanded, got);
    }
    jpeg_finish_decompress(&din);
    jpeg_destroy_decompress(&din);
    if (part == FloorPart::Both) {
        jpeg_finish_compress(&cout);
        jpeg_destroy_compress(&cout);
    }
    std::free(band);
    std::free(expand);
    return 0;
}
