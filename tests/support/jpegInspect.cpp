/*
 * Reads and produces JPEG streams for tests without the codec under test. InspectJpeg walks the
 * markers itself to report frame parameters, quantisation tables and scan counts, while the
 * decode, encode and transcode helpers call libjpeg directly. Each libjpeg helper is split in two:
 * a C-style worker installs an error manager whose error_exit longjmps back to the worker's
 * setjmp, and a C++ wrapper turns the returned code into a result, empty output or an exception.
 * Workers return 0 on success, libjpeg's msg_code on failure (-2 when that code is 0), and DecodeC
 * returns -1 for a four-component source it refuses. SegmentsBefore, StripSegments and
 * ScanHeadersOf read or splice raw segments by their lengths.
 */
#include "jpegInspect.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace testsupport {

namespace {

// The byte is read as unsigned char so that 0x80..0xFF do not sign-extend when shifted into 16-bit
// lengths.
unsigned Byte(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

// body is the SOF payload after its length bytes. Precision is at body, height at +1..2, width at
// +3..4 and the component count at +5. Each component then takes three bytes: id, H<<4|V and
// table. With three components these run from body+6 to body+14. Values are appended, so a second
// frame header would extend the lists.
void ReadFrame(const std::string& s, size_t body, JpegFacts& f)
{
    f.height = static_cast<int>(Byte(s, body + 1) << 8 | Byte(s, body + 2));
    f.width = static_cast<int>(Byte(s, body + 3) << 8 | Byte(s, body + 4));
    const unsigned n = Byte(s, body + 5);
    for (unsigned c = 0; c < n; ++c) {
        const size_t p = body + 6 + 3 * c;
        f.componentIds.push_back(static_cast<int>(Byte(s, p)));
        f.sampling.push_back(static_cast<int>(Byte(s, p + 1)));
        f.componentTables.push_back(static_cast<int>(Byte(s, p + 2)));
    }
}

// One DQT segment can hold several tables. Each is a Pq/Tq byte followed by 64 entries of one byte
// (Pq 0) or two bytes (Pq 1), so 65 or 129 bytes, and the loop runs until end.
void ReadQuantTables(const std::string& s, size_t body, size_t end, JpegFacts& f)
{
    size_t p = body;
    while (p < end) {
        const int precision = static_cast<int>(Byte(s, p) >> 4);
        const int id = static_cast<int>(Byte(s, p) & 15);
        ++p;
        std::array<uint16_t, 64> t{};
        for (int i = 0; i < 64; ++i) {
            if (precision) {
                t[i] = static_cast<uint16_t>(Byte(s, p) << 8 | Byte(s, p + 1));
                p += 2;
            } else {
                t[i] = static_cast<uint16_t>(Byte(s, p));
                p += 1;
            }
        }
        // A later table with the same id replaces the earlier one, so tables redefined between
        // scans leave their last value.
        f.dqt[id] = t;
        f.dqtPrecision[id] = precision;
    }
}

// pub is the first member, so cinfo->err, which points at pub, can be cast back to the whole
// ErrorManager to reach jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return; jumping to the worker's setjmp turns a fatal error
// into a return value.
extern "C" void TestErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Warnings and trace messages are dropped; only fatal errors, through error_exit, stop the work.
extern "C" void TestEmitMessage(j_common_ptr, int) {}

// jpeg_std_error fills every default handler first, then two are replaced; this must run before
// the struct is created with cinfo.err pointing here.
void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = TestErrorExit;
    err.pub.emit_message = TestEmitMessage;
}

// C-style: no C++ object with a destructor lives between setjmp and longjmp.
// samples: when given, receives every output component as libjpeg writes it, and
// four-component sources are decoded too (into CMYK).
int DecodeC(const std::string* jpeg, DecodeResult* r, std::vector<uint8_t>* samples)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    // setjmp returns nonzero only after TestErrorExit jumps back. msg_code is read before the
    // struct is destroyed, and 0 is mapped to -2 so a failure never reads as success.
    if (setjmp(err.jump)) {
        const int code = err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return code == 0 ? -2 : code;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg->data()),
                 static_cast<unsigned long>(jpeg->size()));
    // With TRUE, a stream that holds only tables and no image is a fatal error.
    jpeg_read_header(&cinfo, TRUE);
    r->sourceComponents = cinfo.num_components;
    // Without a samples buffer the RGB path cannot take four channels. It refuses after the
    // header, so sourceComponents is already set for the caller.
    if (cinfo.num_components == 4 && !samples) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // Output size and component count are known only after start_decompress; the default output
    // space gives one component for grayscale, three for colour and four for CMYK/YCCK.
    jpeg_start_decompress(&cinfo);
    r->image.width = static_cast<int>(cinfo.output_width);
    r->image.height = static_cast<int>(cinfo.output_height);
    const int comps = cinfo.output_components;
    if (!samples)
        r->image.rgb.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 3);
    // One scanline of output_width * comps bytes, reused for each row.
    unsigned char* line = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(cinfo.output_width) * comps));
    while (cinfo.output_scanline < cinfo.output_height) {
        // y is taken before jpeg_read_scanlines advances output_scanline.
        const size_t y = cinfo.output_scanline;
        JSAMPROW row = line;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (samples) {
            samples->insert(samples->end(), line, line + static_cast<size_t>(cinfo.output_width) * comps);
            continue;
        }
        uint8_t* dst = r->image.rgb.data() + y * cinfo.output_width * 3;
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x)
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = line[comps == 1 ? x : 3 * x + c];
    }
    std::free(line);
    // finish_decompress reads on to EOI, and errors there also jump back and return a code.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

struct TranscodeJob {
    const std::string* jpeg;
    const std::vector<jpeg_scan_info>* scans;
    unsigned char* out;
    unsigned long outSize;
};

// Reads the DCT coefficients without decoding pixels and writes them back with a new scan script,
// so pixels and quantisation are unchanged and only scans and Huffman tables differ.
int TranscodeC(TranscodeJob* job)
{
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    ErrorManager err;
    InitErrors(err);
    src.err = &err.pub;
    dst.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        return err.pub.msg_code == 0 ? -2 : err.pub.msg_code;
    }
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(job->jpeg->data()),
                 static_cast<unsigned long>(job->jpeg->size()));
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    // Copies size, components, sampling and quantisation tables into dst; this needs the source
    // coefficients already read.
    jpeg_copy_critical_parameters(&src, &dst);
    dst.write_JFIF_header = FALSE;
    dst.write_Adobe_marker = FALSE;
    // libjpeg counts symbol frequencies and builds optimal Huffman tables for each scan.
    dst.optimize_coding = TRUE;
    // The script points into the caller's vector, which must stay alive until
    // jpeg_finish_compress; TranscodeWithLibjpeg keeps it for the whole call.
    dst.scan_info = job->scans->data();
    dst.num_scans = static_cast<int>(job->scans->size());
    // With a null out pointer jpeg_mem_dest allocates and grows the buffer itself, and job->out
    // and job->outSize hold the final pointer and size after finish_compress.
    jpeg_mem_dest(&dst, &job->out, &job->outSize);
    jpeg_write_coefficients(&dst, coefficients);
    jpeg_finish_compress(&dst);
    // The source is finished only after dst is written, since the coefficient arrays live in the
    // source's memory.
    jpeg_finish_decompress(&src);
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    return 0;
}

struct EncodeJob {
    const RgbImage* image;
    const EncodeSettings* settings;
    unsigned char* out;
    unsigned long outSize;
};

int EncodeC(EncodeJob* job)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        const int code = err.pub.msg_code;
        jpeg_destroy_compress(&cinfo);
        return code == 0 ? -2 : code;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->out, &job->outSize);
    const RgbImage& img = *job->image;
    const EncodeSettings& s = *job->settings;
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    // Both four-component modes take CMYK input, built from the RGB picture below.
    const bool fourComponents = s.colour == EncodeSettings::Colour::CMYK || s.colour == EncodeSettings::Colour::YCCK;
    cinfo.input_components = fourComponents ? 4 : 3;
    cinfo.in_color_space = fourComponents ? JCS_CMYK : JCS_RGB;
    // jpeg_set_defaults picks the file colour space and component count from in_color_space, so it
    // must follow those two fields: RGB input gives YCbCr with three components, and CMYK input
    // gives CMYK with four.
    jpeg_set_defaults(&cinfo);
    if (s.colour == EncodeSettings::Colour::YCCK)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // RGB stores the channels untransformed; Gray turns the RGB input into a single luma
    // component.
    if (s.colour == EncodeSettings::Colour::RGB)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    else if (s.colour == EncodeSettings::Colour::Gray)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    // With forceBaseline, table entries are limited to 1..255 so they fit 8-bit DQT.
    jpeg_set_quality(&cinfo, s.quality, s.forceBaseline ? TRUE : FALSE);
    // Only nonzero settings of the first three components apply. 0x21 gives h = 2, v = 1, and Gray
    // uses only index 0.
    for (int ci = 0; ci < 3 && ci < cinfo.num_components; ++ci)
        if (s.sampling[ci] != 0) {
            cinfo.comp_info[ci].h_samp_factor = s.sampling[ci] >> 4;
            cinfo.comp_info[ci].v_samp_factor = s.sampling[ci] & 15;
        }
    // Holds one single-component scan per component (at most four); each call overwrites the
    // entries it uses.
    static jpeg_scan_info separate[4];
    // progressive takes precedence when both it and separateScans are set.
    if (s.progressive) {
        jpeg_simple_progression(&cinfo);
    } else if (s.separateScans && cinfo.num_components > 1) {
        // Each scan covers one component over the full band 0..63 with Ah = Al = 0, which is
        // sequential but not interleaved; YCbCr gives three scans.
        for (int c = 0; c < cinfo.num_components; ++c) {
            separate[c] = jpeg_scan_info{};
            separate[c].comps_in_scan = 1;
            separate[c].component_index[0] = c;
            separate[c].Ss = 0;
            separate[c].Se = 63;
        }
        cinfo.scan_info = separate;
        cinfo.num_scans = cinfo.num_components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    unsigned char* cmyk = fourComponents ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(img.width) * 4)) : nullptr;
    while (cinfo.next_scanline < cinfo.image_height) {
        // Row y of the picture starts at y * width * 3 bytes.
        const uint8_t* src = img.rgb.data() + static_cast<size_t>(cinfo.next_scanline) * img.width * 3;
        // libjpeg's row type is non-const but jpeg_write_scanlines only reads it.
        JSAMPROW row = const_cast<JSAMPROW>(src);
        if (cmyk) {
            for (int x = 0; x < img.width; ++x) {
                for (int c = 0; c < 3; ++c)
                    cmyk[4 * x + c] = static_cast<unsigned char>(255 - src[3 * x + c]);
                cmyk[4 * x + 3] = 0;
            }
            row = cmyk;
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // cmyk is null on the three-component path, and free of null does nothing.
    std::free(cmyk);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

} // namespace

JpegFacts InspectJpeg(const std::string& s)
{
    JpegFacts f;
    // Anything not starting with FF D8 returns default facts with valid false.
    if (s.size() < 4 || Byte(s, 0) != 0xFF || Byte(s, 1) != 0xD8)
        return f;
    // SOI is recorded so the list always begins 0xD8 once the walk starts.
    f.markersBeforeSos.push_back(0xD8);
    size_t p = 2;
    bool sawFrame = false;
    while (p + 4 <= s.size()) {
        // A non-FF byte where a marker should be ends the walk; valid stays false.
        if (Byte(s, p) != 0xFF)
            return f;
        while (p < s.size() && Byte(s, p) == 0xFF)
            ++p; // fill bytes
        if (p + 2 >= s.size())
            return f;
        const int marker = static_cast<int>(Byte(s, p));
        ++p;
        // The length includes its own two bytes: APP0 length 16 gives body = p + 2 and end = p +
        // 16, a 14-byte payload.
        const size_t length = Byte(s, p) << 8 | Byte(s, p + 1);
        if (length < 2 || p + length > s.size())
            return f;
        const size_t body = p + 2, end = p + length;
        f.markersBeforeSos.push_back(marker);
        // SOF markers are C0..CF apart from C4 (DHT), C8 and CC (DAC).
        if (marker == 0xDB)
            ReadQuantTables(s, body, end, f);
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            f.sofMarker = marker;
            ReadFrame(s, body, f);
            sawFrame = true;
        } else if (marker == 0xE0 && s.compare(body, 5, std::string("JFIF\0", 5)) == 0)
            f.hasJfif = true;
        else if (marker == 0xE1 && s.compare(body, 5, std::string("Exif\0", 5)) == 0)
            f.hasExif = true;
        else if (marker == 0xEE && s.compare(body, 5, "Adobe") == 0)
            f.hasAdobe = true;
        else if (marker == 0xFE)
            f.hasComment = true;
        // For SOS this moves past the scan header only, leaving p at the start of the coded data.
        p = end;
        if (marker == 0xDA)
            break;
    }
    // A walk that stopped before SOS, or an SOS with no frame header before it, leaves valid
    // false.
    if (f.markersBeforeSos.back() != 0xDA || !sawFrame)
        return f;
    f.valid = true;
    f.scanCount = 1;
    // Behind the first scan: count further scans, skip tables between them, stop at EOI.
    while (p + 1 < s.size()) {
        if (Byte(s, p) != 0xFF) {
            ++p;
            continue;
        }
        const unsigned m = Byte(s, p + 1);
        // FF 00 (a stuffed byte) and RST0..7 belong to coded data and skip two bytes. FF FF skips
        // one, so the second FF is examined as a possible marker prefix.
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
            p += m == 0xFF ? 1 : 2;
            continue;
        }
        // endsWithEoi holds only when EOI is the last two bytes, so any trailing bytes make it
        // false.
        if (m == 0xD9) {
            f.endsWithEoi = p + 2 == s.size();
            break;
        }
        if (p + 3 >= s.size())
            break;
        // Each further SOS counts a scan. Segments between scans are skipped by length, and a DQT
        // is read again so redefined tables take their latest values.
        if (m == 0xDA)
            ++f.scanCount;
        if (m == 0xDB)
            ReadQuantTables(s, p + 4, p + 2 + (Byte(s, p + 2) << 8 | Byte(s, p + 3)), f);
        p += 2 + (Byte(s, p + 2) << 8 | Byte(s, p + 3));
    }
    return f;
}

// The per-channel sums are divided by the area; a 2x1 rectangle with red values 10 and 30 gives a
// red mean of 20.
std::array<double, 3> RgbImage::Mean(int x0, int y0, int x1, int y1) const
{
    std::array<double, 3> sum{};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += At(x, y)[c];
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    for (double& v : sum)
        v /= n;
    return sum;
}

// On failure the image is reset so no partial size or pixels remain, while sourceComponents keeps
// what the header showed.
DecodeResult DecodeWithLibjpeg(const std::string& jpeg)
{
    DecodeResult r;
    r.errorCode = DecodeC(&jpeg, &r, nullptr);
    if (r.errorCode != 0)
        r.image = RgbImage{};
    return r;
}

// Width and height come from r because DecodeC writes them there even in sample mode; partial rows
// are dropped on failure.
SampleDecode DecodeSamplesWithLibjpeg(const std::string& jpeg)
{
    DecodeResult r;
    SampleDecode d;
    d.errorCode = DecodeC(&jpeg, &r, &d.samples);
    d.width = r.image.width;
    d.height = r.image.height;
    d.components = r.sourceComponents;
    if (d.errorCode != 0)
        d.samples.clear();
    return d;
}

std::string EncodeWithLibjpeg(const RgbImage& image, const EncodeSettings& settings)
{
    // A null buffer and size 0 let jpeg_mem_dest allocate the output.
    EncodeJob job{&image, &settings, nullptr, 0};
    const int code = EncodeC(&job);
    std::string out;
    if (code == 0)
        out.assign(reinterpret_cast<const char*>(job.out), job.outSize);
    // The buffer is freed on both paths before a failure is turned into an exception.
    std::free(job.out);
    if (code != 0)
        throw std::runtime_error("test encoder failed with libjpeg code " + std::to_string(code));
    return out;
}

// The tables are found by encoding a flat 8x8 grey picture with default settings (forceBaseline
// on) and reading back DQT tables 0 and 1.
std::array<std::array<uint16_t, 64>, 2> LibjpegQuantTables(int quality)
{
    RgbImage grey{8, 8, std::vector<uint8_t>(8 * 8 * 3, 128)};
    EncodeSettings s;
    s.quality = quality;
    const JpegFacts f = InspectJpeg(EncodeWithLibjpeg(grey, s));
    if (!f.valid || !f.dqt.count(0) || !f.dqt.count(1))
        throw std::runtime_error("no quantisation tables in libjpeg's own output");
    return {f.dqt.at(0), f.dqt.at(1)};
}

RgbImage MakeTestPicture(int width, int height, uint32_t seed)
{
    RgbImage img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    // The seed is scrambled first so that nearby seeds start the linear congruential sequence far
    // apart.
    uint32_t state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits minus 8 give noise in -8..7 for each pixel.
            const int noise = static_cast<int>(state >> 28) - 8;
            uint8_t* px = img.rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
            int r = 255 * x / std::max(1, width - 1);
            int g = 255 * y / std::max(1, height - 1);
            // Blue alternates between 188 and 68 in 8x8 cells; at x = 8, y = 0, (1 + 0) % 2 = 1
            // gives 188.
            int b = 128 + ((x / 8 + y / 8) % 2 ? 60 : -60);
            if (x < width / 4 && y < height / 4) { // a solid red patch top left
                r = 230, g = 20, b = 20;
            }
            // Clamping keeps noise near 0 or 255 from wrapping.
            const auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            px[0] = clamp(r + noise);
            px[1] = clamp(g + noise);
            px[2] = clamp(b + noise);
        }
    }
    return img;
}

std::string ToPpm(const RgbImage& image)
{
    std::string out = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    out.append(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size());
    return out;
}

std::vector<std::string> SegmentsBefore(const std::string& jpeg, int stopMarker)
{
    std::vector<std::string> out;
    // The walk starts after SOI and stops at stopMarker or when fewer than four bytes remain. Each
    // entry is len + 2 bytes including FF and marker.
    size_t p = 2;
    while (p + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[p + 1]) != stopMarker) {
        const size_t len = static_cast<uint8_t>(jpeg[p + 2]) * 256u + static_cast<uint8_t>(jpeg[p + 3]);
        out.push_back(jpeg.substr(p, len + 2));
        p += len + 2;
    }
    return out;
}

std::string StripSegments(const std::string& jpeg, int marker)
{
    std::string out = jpeg.substr(0, 2);
    size_t p = 2;
    // The walk also stops at a non-FF byte. SOS and everything after it are then appended
    // unchanged by the final append.
    while (p + 4 <= jpeg.size() && Byte(jpeg, p) == 0xFF) {
        const int m = static_cast<int>(Byte(jpeg, p + 1));
        const size_t length = Byte(jpeg, p + 2) << 8 | Byte(jpeg, p + 3);
        if (m == 0xDA)
            break;
        if (m != marker)
            out.append(jpeg, p, 2 + length);
        p += 2 + length;
    }
    out.append(jpeg, p, std::string::npos);
    return out;
}

std::vector<ScanHeader> ScanHeadersOf(const std::string& jpeg)
{
    std::vector<ScanHeader> scans;
    const auto byte = [&jpeg](size_t at) { return static_cast<uint8_t>(jpeg[at]); };
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF)
            return {};
        const int marker = byte(at + 1);
        if (marker == 0xD9)
            break;
        const size_t length = static_cast<size_t>(byte(at + 2)) << 8 | byte(at + 3);
        if (at + 2 + length > jpeg.size())
            return {};
        if (marker == 0xDA) {
            ScanHeader scan;
            // After the length comes Ns, then a (selector, tables) pair per component, then Ss, Se
            // and Ah/Al. With Ns = 1, Ss is at at + 7.
            const int n = byte(at + 4);
            for (int i = 0; i < n; ++i)
                scan.components.push_back(byte(at + 5 + 2 * static_cast<size_t>(i)));
            const size_t p = at + 5 + 2 * static_cast<size_t>(n);
            scan.Ss = byte(p);
            scan.Se = byte(p + 1);
            scan.Ah = byte(p + 2) >> 4;
            scan.Al = byte(p + 2) & 15;
            scans.push_back(scan);
            // The coded data run to the next marker that is no stuffed byte or restart.
            at += 2 + length;
            while (at + 1 < jpeg.size() &&
                   !(byte(at) == 0xFF && byte(at + 1) != 0 && (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7)))
                ++at;
            continue;
        }
        at += 2 + length;
    }
    // Component ids to their indices in the frame.
    const std::vector<int> ids = InspectJpeg(jpeg).componentIds;
    for (ScanHeader& scan : scans)
        for (int& c : scan.components)
            c = static_cast<int>(std::find(ids.begin(), ids.end(), c) - ids.begin());
    return scans;
}

std::string TranscodeWithLibjpeg(const std::string& jpeg, const std::vector<ScanHeader>& scans)
{
    std::vector<jpeg_scan_info> script;
    for (const ScanHeader& scan : scans) {
        jpeg_scan_info s{};
        s.comps_in_scan = static_cast<int>(scan.components.size());
        // At most MAX_COMPS_IN_SCAN indices fit in jpeg_scan_info.
        for (size_t i = 0; i < scan.components.size() && i < MAX_COMPS_IN_SCAN; ++i)
            s.component_index[i] = scan.components[i];
        s.Ss = scan.Ss;
        s.Se = scan.Se;
        s.Ah = scan.Ah;
        s.Al = scan.Al;
        script.push_back(s);
    }
    TranscodeJob job{&jpeg, &script, nullptr, 0};
    const int code = TranscodeC(&job);
    std::string out;
    // Any failure code or missing buffer yields an empty string; the buffer is still freed below.
    if (code == 0 && job.out)
        out.assign(reinterpret_cast<const char*>(job.out), job.outSize);
    std::free(job.out);
    return out;
}

} // namespace testsupport
