#include "showMetadata.h"

#include "imageInfo.h"
#include "imgData.h"
#include "textEncoding.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// ---- Texts --------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there starts none.
size_t Utf8SequenceAt(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    const auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const uint8_t b = byte(i);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uint8_t c = byte(i + 1);
        const bool second = b == 0xE0 ? (c >= 0xA0 && c <= 0xBF) : b == 0xED ? (c >= 0x80 && c <= 0x9F) : cont(i + 1);
        return second && cont(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uint8_t c = byte(i + 1);
        const bool second = b == 0xF0 ? (c >= 0x90 && c <= 0xBF) : b == 0xF4 ? (c >= 0x80 && c <= 0x8F) : cont(i + 1);
        return second && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

// The library's texts are bytes: UTF-8 where they are valid UTF-8, Windows-1252
// (the system's own code page) byte by byte elsewhere.
std::string ToUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8SequenceAt(bytes, i);
        if (n > 0) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out += Windows1252ToUtf8(bytes.substr(i, 1));
            i += 1;
        }
    }
    return out;
}

// One line of plain text: control characters would break the layout.
std::string PlainText(const std::string& bytes)
{
    std::string out = ToUtf8(bytes);
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            c = '.';
    return out;
}

std::string JsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : ToUtf8(bytes)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<uint8_t>(c) < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<uint8_t>(c)));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string Hex(unsigned value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// The lines of a trace text (each line starts with CR LF; renderer blocks carry
// further lines of their own).
std::vector<std::string> TraceLines(const std::string& trace)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from <= trace.size()) {
        size_t to = trace.find("\r\n", from);
        if (to == std::string::npos)
            to = trace.size();
        if (to > from)
            lines.push_back(trace.substr(from, to - from));
        from = to + 2;
    }
    return lines;
}

// ---- Report -------------------------------------------------------------------

// A value of a report: a text, or a number/boolean written as it is.
struct Field {
    std::string key;
    std::string value;
    bool literal = false;
};

Field Text(std::string key, std::string value) { return {std::move(key), std::move(value), false}; }
Field Number(std::string key, long long value) { return {std::move(key), std::to_string(value), true}; }
Field Boolean(std::string key, bool value) { return {std::move(key), value ? "true" : "false", true}; }

// One part of a file's report. Kinds: a list of records (one line each in plain
// text), one record (one "key: value" line per field), or a list of lines.
struct Block {
    enum class Kind { Records, Record, Lines };
    Kind kind = Kind::Lines;
    std::string key;   // JSON member name
    std::string title; // plain-text heading
    std::vector<std::vector<Field>> records;
    std::vector<std::string> recordLines; // plain-text line of each record
    std::vector<std::string> lines;
    bool absent = false; // JSON null: the file has no such part
};

struct FileReport {
    std::string path;
    bool read = false;
    std::string status;
    std::vector<Block> blocks;
};

const char* LinkName(const TimgData& data, const tSection* slot)
{
    if (slot == data.exifSection)
        return "exif";
    if (slot == data.iptcSection)
        return "iptc";
    if (slot == data.commentSection)
        return "comment";
    if (slot == data.headerSection)
        return "header";
    return "";
}

Block SegmentsBlock(TimgData& data)
{
    Block b;
    b.kind = Block::Kind::Records;
    b.key = "segments";
    b.title = "Segments";
    for (int n = 1; n <= data.sectionCount && n <= TimgData::SlotCount; ++n) {
        const tSection& s = data.Slot(n);
        const std::string link = LinkName(data, &s);
        b.records.push_back({Number("slot", n), Text("marker", Hex(static_cast<unsigned>(s.marker & 0xFF), 2)),
                             Number("length", s.length), Text("link", link)});
        b.recordLines.push_back(std::to_string(n) + "  FF" + Hex(static_cast<unsigned>(s.marker & 0xFF), 2) +
                                "  length " + std::to_string(s.length) + (link.empty() ? "" : "  " + link));
    }
    return b;
}

Block ExifValuesBlock(const TimgData& data)
{
    Block b;
    b.kind = Block::Kind::Record;
    b.key = "exif";
    b.title = "EXIF values";
    if (!data.exifInfo) {
        b.absent = true;
        return b;
    }
    const TImageInfo& i = *data.exifInfo;
    b.records.push_back({
        Text("cameraMake", i.cameraMake),
        Text("cameraModel", i.cameraModel),
        Text("exifVersion", i.exifVersion),
        Text("dateTime", i.dateTime),
        Number("imageWidth", i.imageWidth),
        Number("imageHeight", i.imageHeight),
        Number("widthValuePos", i.widthValuePos),
        Number("heightValuePos", i.heightValuePos),
        Number("thumbDirOffset", i.thumbDirOffset),
        Number("thumbSpan", i.thumbSpan),
        Boolean("thumbnailPresent", data.ThumbnailPresent()),
        Number("flashValue", i.flashValue),
        Text("userCommentText", i.userCommentText),
        Number("makerNotePos", i.makerNotePos),
        Number("makerNoteLength", static_cast<long long>(i.makerNoteBytes.size())),
        Boolean("makerResult", i.makerResult),
        Boolean("tiffSource", i.tiffSource),
    });
    return b;
}

Block TagsBlock(const TimgData& data)
{
    Block b;
    b.kind = Block::Kind::Records;
    b.key = "tags";
    b.title = "Tags";
    if (!data.exifInfo)
        return b;
    const TImageInfo& info = *data.exifInfo;
    for (int n = 0; n < info.tagCount; ++n) {
        const TTagEntry& e = info.tags[static_cast<size_t>(n)];
        b.records.push_back({Text("tagId", "0x" + Hex(e.tagId, 4)), Text("name", e.tagName), Text("caption", e.caption),
                             Text("value", e.valueText), Number("type", e.valueType), Number("origin", e.origin)});
        b.recordLines.push_back(PlainText(e.tagName) + " | " + PlainText(e.caption) + " | " + PlainText(e.valueText));
    }
    return b;
}

Block LinesBlock(std::string key, std::string title, const std::string& trace)
{
    Block b;
    b.kind = Block::Kind::Lines;
    b.key = std::move(key);
    b.title = std::move(title);
    b.lines = TraceLines(trace);
    return b;
}

// The parts of a report, in the order they are shown. A further kind of metadata
// (the IPTC records) comes in as one more block here.
std::vector<Block> ReportBlocks(TimgData& data)
{
    std::vector<Block> blocks;
    blocks.push_back(SegmentsBlock(data));
    blocks.push_back(ExifValuesBlock(data));
    blocks.push_back(TagsBlock(data));
    const TImageInfo* info = data.exifInfo.get();
    blocks.push_back(LinesBlock("trace", "Trace", info ? info->traceText : std::string()));
    blocks.push_back(LinesBlock("makerNotes", "Maker notes", info ? info->makerTrace : std::string()));
    return blocks;
}

FileReport ReadReport(const std::string& path)
{
    TimgData data(255);
    FileReport r;
    r.path = path;
    r.read = data.ParseFile(path);
    r.status = data.errorText;
    r.blocks = ReportBlocks(data);
    return r;
}

// ---- Output -------------------------------------------------------------------

void WritePlain(std::ostream& out, const FileReport& r)
{
    out << "File: " << PlainText(r.path) << "\n";
    out << "Status: " << PlainText(r.status) << (r.read ? "" : " (not read)") << "\n";
    for (const Block& b : r.blocks) {
        if (b.absent)
            continue;
        out << b.title << ":\n";
        if (b.kind == Block::Kind::Records) {
            for (const std::string& line : b.recordLines)
                out << "  " << line << "\n";
        } else if (b.kind == Block::Kind::Record) {
            for (const Field& f : b.records.front())
                out << "  " << f.key << ": " << PlainText(f.value) << "\n";
        } else {
            for (const std::string& line : b.lines)
                out << "  " << PlainText(line) << "\n";
        }
    }
}

void WriteJsonFields(std::ostream& out, const std::vector<Field>& fields)
{
    out << "{";
    for (size_t i = 0; i < fields.size(); ++i)
        out << (i ? ", " : "") << JsonString(fields[i].key) << ": "
            << (fields[i].literal ? fields[i].value : JsonString(fields[i].value));
    out << "}";
}

void WriteJson(std::ostream& out, const FileReport& r)
{
    out << "  {\n";
    out << "    \"path\": " << JsonString(r.path) << ",\n";
    out << "    \"read\": " << (r.read ? "true" : "false") << ",\n";
    out << "    \"status\": " << JsonString(r.status);
    for (const Block& b : r.blocks) {
        out << ",\n    " << JsonString(b.key) << ": ";
        if (b.absent) {
            out << "null";
        } else if (b.kind == Block::Kind::Record) {
            WriteJsonFields(out, b.records.front());
        } else if (b.kind == Block::Kind::Records) {
            out << "[";
            for (size_t i = 0; i < b.records.size(); ++i) {
                out << (i ? ",\n      " : "\n      ");
                WriteJsonFields(out, b.records[i]);
            }
            out << (b.records.empty() ? "]" : "\n    ]");
        } else {
            out << "[";
            for (size_t i = 0; i < b.lines.size(); ++i)
                out << (i ? ",\n      " : "\n      ") << JsonString(b.lines[i]);
            out << (b.lines.empty() ? "]" : "\n    ]");
        }
    }
    out << "\n  }";
}

} // namespace

int ShowMetadata(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err)
{
    for (const std::string& p : paths)
        if (p.size() > 1 && p[0] == '-') {
            err << "varnotte-cli: option " << p << " does not go with --show-metadata\n";
            return 2;
        }
    if (paths.empty()) {
        err << "varnotte-cli: --show-metadata needs at least one FILE\n";
        return 2;
    }
    int status = 0;
    bool first = true;
    if (json)
        out << "[";
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            err << "varnotte-cli: " << path << ": no such file\n";
            status = 1;
            continue;
        }
        const FileReport report = ReadReport(path);
        if (json) {
            out << (first ? "\n" : ",\n");
            WriteJson(out, report);
        } else {
            if (!first)
                out << "\n";
            WritePlain(out, report);
        }
        first = false;
    }
    if (json)
        out << (first ? "]\n" : "\n]\n");
    out.flush();
    return status;
}
