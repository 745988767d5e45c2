#include "jpegImage.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

bool TJPEGImage::lowColorDisplay = false;
uint64_t TJPEGImage::maxPixels = MaxImagePixels;

namespace {

// libjpeg reports errors through error_exit, which must not return. It jumps back
// to the setjmp of the C-style function that called into libjpeg; the C++ side then
// raises the failure. No C++ frame with destructors lies between the two.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;
};

extern "C" void OnErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

extern "C" void OnEmitMessage(j_common_ptr, int) {} // warnings are neither counted nor shown
extern "C" void OnOutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.pub.output_message = OnOutputMessage;
    err.code = 0;
}

[[noreturn]] void RaiseJpegError(int code)
{
    throw std::runtime_error("JPEG-Fehler #" + std::to_string(code));
}

struct HeaderFacts {
    int32_t width;
    int32_t height;
    bool progressive;
};

// Returns 0, or the libjpeg message code of the failure.
int ReadHeaderC(const unsigned char* data, unsigned long size, HeaderFacts* facts)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err.code;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    facts->width = static_cast<int32_t>(cinfo.image_width);
    facts->height = static_cast<int32_t>(cinfo.image_height);
    facts->progressive = jpeg_has_multiple_scans(&cinfo) != 0;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// What the decode needs from the C++ side: where the rows go, allocated once the
// header has told the size.
struct DecodeTarget {
    bool quantizeColour;
    uint64_t maxPixels;
    // Out:
    int32_t width, height;
    int components;   // 1 or 3 after quantisation is decided; 0 for a refused colour space
    bool quantized;
    unsigned char* rows;
    std::vector<uint8_t>* storage;
    std::array<uint8_t, 3> palette[256];
    int paletteSize;
    bool tooLarge;
    bool fourComponents;
    bool outOfMemory;
};

// False when the memory is not there; no C++ exception may leave into the C side.
bool AllocateRows(DecodeTarget* t, size_t bytes) noexcept
{
    try {
        // Recycled rows are overwritten whole: when they must grow, drop the old
        // contents first so that nothing is copied.
        if (t->storage->capacity() < bytes)
            t->storage->clear();
        t->storage->resize(bytes);
    } catch (...) {
        return false;
    }
    t->rows = t->storage->data();
    return true;
}

int DecodeC(const unsigned char* data, unsigned long size, DecodeTarget* t)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err.code;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components == 4 || cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        // There is no three-channel form of CMYK here: refuse before any pixel is read.
        t->fourComponents = true;
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.buffered_image = FALSE;
    const bool gray = cinfo.out_color_space == JCS_GRAYSCALE;
    if (!gray)
        cinfo.out_color_space = JCS_EXT_BGR; // libjpeg-turbo writes blue, green, red itself
    if (gray || t->quantizeColour) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
    }
    if (static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height > t->maxPixels) {
        t->tooLarge = true;
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_start_decompress(&cinfo);
    t->width = static_cast<int32_t>(cinfo.output_width);
    t->height = static_cast<int32_t>(cinfo.output_height);
    t->quantized = cinfo.quantize_colors != 0;
    t->components = t->quantized ? 1 : cinfo.output_components;
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(t->components);
    if (!AllocateRows(t, rowBytes * cinfo.output_height)) {
        t->outOfMemory = true;
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = t->rows + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (t->quantized) {
        t->paletteSize = cinfo.actual_number_of_colors;
        for (int i = 0; i < t->paletteSize; ++i) {
            if (cinfo.out_color_components == 1) {
                const uint8_t v = cinfo.colormap[0][i];
                t->palette[i] = {v, v, v};
            } else {
                // The colour map follows the output order, blue, green, red.
                t->palette[i] = {cinfo.colormap[2][i], cinfo.colormap[1][i], cinfo.colormap[0][i]};
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// A memory destination whose buffer pointer and written size stay valid at every
// moment, also after a failure in the middle of the encode (libjpeg's own memory
// destination reports its current buffer only at the end).
struct MemoryDestination {
    jpeg_destination_mgr pub;
    unsigned char* buffer;
    size_t capacity;
};

extern "C" void InitMemoryDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
}

extern "C" boolean GrowMemoryDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // libjpeg calls this only when the whole buffer is full.
    const size_t grown = d->capacity * 2;
    auto* p = static_cast<unsigned char*>(std::realloc(d->buffer, grown));
    if (!p) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->msg_parm.i[0] = 10;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    d->buffer = p;
    d->pub.next_output_byte = p + d->capacity;
    d->pub.free_in_buffer = grown - d->capacity;
    d->capacity = grown;
    return TRUE;
}

extern "C" void TermMemoryDestination(j_compress_ptr) {}

struct EncodeSource {
    const TBitmap* bitmap;
    uint8_t quality;
    bool progressive;
    // Palette bitmaps: the palette as blue, green, red triples for all 256 indices.
    const unsigned char* paletteBgr;
    // One expanded row for palette bitmaps, allocated by the caller.
    unsigned char* expandRow;
    // In/out: a malloc'd buffer of capacity bytes, grown as needed; after the call it
    // holds written bytes (also after a failure: what was written up to it).
    MemoryDestination dest;
    size_t written;
};

int EncodeC(EncodeSource* s)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    s->dest.pub.init_destination = InitMemoryDestination;
    s->dest.pub.empty_output_buffer = GrowMemoryDestination;
    s->dest.pub.term_destination = TermMemoryDestination;
    s->dest.pub.next_output_byte = s->dest.buffer;
    s->dest.pub.free_in_buffer = s->dest.capacity;
    if (setjmp(err.jump)) {
        s->written = s->dest.capacity - s->dest.pub.free_in_buffer;
        jpeg_destroy_compress(&cinfo);
        return err.code;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &s->dest.pub;
    const TBitmap& bmp = *s->bitmap;
    cinfo.image_width = static_cast<JDIMENSION>(bmp.width);
    cinfo.image_height = static_cast<JDIMENSION>(bmp.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Our rows are blue, green, red; libjpeg-turbo reads that order itself.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_quality(&cinfo, s->quality, TRUE);
    if (s->progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    const bool palette = bmp.pixelFormat == TPixelFormat::pf8bit;
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src = bmp.ScanLine(static_cast<int32_t>(cinfo.next_scanline));
        JSAMPROW row;
        if (palette) {
            for (int32_t x = 0; x < bmp.width; ++x) {
                const unsigned char* bgr = s->paletteBgr + 3 * src[x];
                s->expandRow[3 * x] = bgr[0];
                s->expandRow[3 * x + 1] = bgr[1];
                s->expandRow[3 * x + 2] = bgr[2];
            }
            row = s->expandRow;
        } else {
            row = const_cast<JSAMPROW>(src);
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    s->written = s->dest.capacity - s->dest.pub.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return 0;
}

} // namespace

void TJPEGImage::LoadFromFile(const std::string& path)
{
    // Only regular files are opened: a FIFO could block, a device could act on open.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden.");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        char reason[256]; // strerror_r: files are loaded on several threads at once
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden. " +
                                 strerror_r(err, reason, sizeof reason));
    }
    // The size of what was opened (the name may lead elsewhere by now).
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden.");
    }
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (...) {
        ::close(fd);
        throw;
    }
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            char reason[256];
            throw std::runtime_error("Datei \"" + path + "\" kann nicht gelesen werden. " +
                                     strerror_r(err, reason, sizeof reason));
        }
        if (n == 0)
            break; // the file was cut short meanwhile
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::LoadFromBytes(std::string bytes)
{
    data_ = std::move(bytes);
    pixels_ = TBitmap{};
    hasPixels_ = false;
    if (!data_.empty()) // a zero-length file reads no header
        ReadHeader();
}

void TJPEGImage::ReadHeader()
{
    HeaderFacts facts{};
    const int code = ReadHeaderC(reinterpret_cast<const unsigned char*>(data_.data()),
                                 static_cast<unsigned long>(data_.size()), &facts);
    if (code != 0)
        RaiseJpegError(code);
    width_ = facts.width;
    height_ = facts.height;
    progressive_ = facts.progressive;
}

namespace {
// Marks pixel rows made by our decoder: only those are ever reused and written again.
struct DecodedRowsDeleter {
    void operator()(std::vector<uint8_t>* rows) const { delete rows; }
};
} // namespace

void TJPEGImage::RecycleRows(TBitmap& bmp)
{
    std::shared_ptr<const std::vector<uint8_t>> rows = std::move(bmp.pixels);
    bmp = TBitmap{};
    // Reusable when we made them (so they were created writable) and nobody else
    // holds them any more.
    if (rows && rows.use_count() == 1 && std::get_deleter<DecodedRowsDeleter>(rows))
        spareRows_ = std::move(rows);
}

void TJPEGImage::Decode()
{
    std::shared_ptr<std::vector<uint8_t>> storage;
    if (spareRows_)
        storage = std::const_pointer_cast<std::vector<uint8_t>>(std::move(spareRows_));
    else
        storage = std::shared_ptr<std::vector<uint8_t>>(new std::vector<uint8_t>(), DecodedRowsDeleter{});
    spareRows_.reset();
    DecodeTarget t{};
    t.quantizeColour = lowColorDisplay;
    t.maxPixels = maxPixels;
    t.storage = storage.get();
    const int code = DecodeC(reinterpret_cast<const unsigned char*>(data_.data()),
                             static_cast<unsigned long>(data_.size()), &t);
    if (code != 0)
        RaiseJpegError(code);
    if (t.fourComponents)
        throw std::runtime_error("CMYK-JPEG wird nicht unterstützt");
    if (t.outOfMemory)
        throw std::bad_alloc();
    if (t.tooLarge)
        throw std::runtime_error("Bild zu groß (mehr als " + std::to_string(maxPixels) + " Pixel)");
    TBitmap bmp;
    bmp.width = t.width;
    bmp.height = t.height;
    if (t.quantized) {
        bmp.pixelFormat = TPixelFormat::pf8bit;
        bmp.palette.assign(t.palette, t.palette + t.paletteSize);
    }
    bmp.pixels = std::move(storage);
    pixels_ = std::move(bmp);
    hasPixels_ = true;
    width_ = pixels_.width;
    height_ = pixels_.height;
}

const TBitmap& TJPEGImage::Bitmap()
{
    if (!hasPixels_)
        Decode();
    return pixels_;
}

void TJPEGImage::Assign(const TBitmap& bmp)
{
    data_.clear();
    pixels_ = bmp; // shares the rows
    hasPixels_ = true;
    width_ = bmp.width;
    height_ = bmp.height;
}

void TJPEGImage::Compress()
{
    if (!hasPixels_)
        Decode();
    if (pixels_.Empty())
        throw std::runtime_error("Kein Bild zum Kodieren");
    // A bitmap assigned from outside may claim more rows than it holds.
    if (pixels_.pixels->size() / pixels_.RowBytes() < static_cast<size_t>(pixels_.height))
        throw std::runtime_error("Bitmap unvollständig: weniger Pixel als " + std::to_string(pixels_.width) + "x" +
                                 std::to_string(pixels_.height));
    std::vector<unsigned char> expand;
    std::array<unsigned char, 256 * 3> paletteBgr{}; // indices without an entry encode black
    if (pixels_.pixelFormat == TPixelFormat::pf8bit) {
        expand.resize(static_cast<size_t>(pixels_.width) * 3);
        for (size_t i = 0; i < pixels_.palette.size() && i < 256; ++i) {
            paletteBgr[3 * i] = pixels_.palette[i][2];
            paletteBgr[3 * i + 1] = pixels_.palette[i][1];
            paletteBgr[3 * i + 2] = pixels_.palette[i][0];
        }
    }
    EncodeSource s{};
    s.bitmap = &pixels_;
    s.quality = quality_;
    s.progressive = progressive_;
    s.paletteBgr = paletteBgr.data();
    s.expandRow = expand.data();
    // A first guess at the encoded size; the buffer doubles when it is not enough.
    s.dest.capacity = std::max<size_t>(size_t{1} << 16, pixels_.pixels->size() / 4);
    s.dest.buffer = static_cast<unsigned char*>(std::malloc(s.dest.capacity));
    if (!s.dest.buffer)
        throw std::bad_alloc();
    const int code = EncodeC(&s);
    // On failure the buffer holds what was written before it (a partial stream).
    try {
        data_.assign(reinterpret_cast<const char*>(s.dest.buffer), s.written);
    } catch (...) {
        std::free(s.dest.buffer);
        throw;
    }
    std::free(s.dest.buffer);
    if (code != 0)
        RaiseJpegError(code);
}
