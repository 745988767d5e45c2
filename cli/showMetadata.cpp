#include "showMetadata.h"

#include "codecLimits.h"
#include "language.h"
#include "metadataReport.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

namespace {

using Json = nlohmann::ordered_json; // members in the order they are shown

std::string Hex(unsigned value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// One line of plain text: control characters would break the layout.
std::string PlainText(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '.';
    return text;
}

std::string Dump(const Json& j, int indent = -1)
{
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The form's version, in every object.
constexpr int MetadataSchema = 1;

// A marker's name: "APP1", "COM", "DQT"; else "FF" and its byte.
std::string MarkerName(unsigned marker)
{
    if (marker >= 0xE0 && marker <= 0xEF)
        return "APP" + std::to_string(marker - 0xE0);
    switch (marker) {
    case 0xFE: return "COM";
    case 0xDB: return "DQT";
    case 0xC4: return "DHT";
    case 0xDD: return "DRI";
    case 0xCC: return "DAC";
    default: break;
    }
    if (marker >= 0xC0 && marker <= 0xCF)
        return "SOF" + std::to_string(marker - 0xC0);
    return "FF" + Hex(marker, 2);
}

Json TypeName(int type)
{
    static constexpr const char* Names[] = {"byte",  "ascii",  "short",     "long",  "rational", "sbyte",
                                            "undefined", "sshort", "slong", "srational", "float", "double"};
    if (type < 1 || type > 12)
        return nullptr;
    return Names[type - 1];
}

// The stored value: a number, an array of them, a text, or null.
Json StoredValue(const ReportTag& t)
{
    if (t.storedText)
        return *t.storedText;
    if (t.numbers.empty())
        return nullptr;
    const auto number = [](double n) {
        // Whole numbers as integers, so that a count reads 3, not 3.0.
        return n == static_cast<double>(static_cast<int64_t>(n)) ? Json(static_cast<int64_t>(n)) : Json(n);
    };
    if (t.numbers.size() == 1)
        return number(t.numbers.front());
    Json all = Json::array();
    for (double n : t.numbers)
        all.push_back(number(n));
    return all;
}

Json ExifJson(const ReportExifValues& v)
{
    return Json{
        {"cameraMake", v.cameraMake},
        {"cameraModel", v.cameraModel},
        {"exifVersion", v.exifVersion},
        {"dateTime", v.dateTime},
        {"imageWidth", v.imageWidth},
        {"imageHeight", v.imageHeight},
        {"widthValuePos", v.widthValuePos},
        {"heightValuePos", v.heightValuePos},
        {"thumbDirOffset", v.thumbDirOffset},
        {"thumbSpan", v.thumbSpan},
        {"thumbnailPresent", v.thumbnailPresent},
        {"flashValue", v.flashValue},
        {"userCommentText", v.userCommentText},
        {"makerNotePos", v.makerNotePos},
        {"makerNoteLength", v.makerNoteLength},
        {"makerResult", v.makerResult},
        {"tiffSource", v.tiffSource},
    };
}

// The estimate, and whether the table is libjpeg's standard one scaled for it.
std::string QualityText(const QualityEstimate& q)
{
    return Fill(q.standardTable ? Tr("{1} (libjpeg's standard table, scaled)")
                                : Tr("about {1} (a table of its own, nearest standard quality)"),
                {std::to_string(q.quality)});
}

std::string DatasetNumber(const varnotte::IptcRecord& row) { return std::to_string(row.record) + ":" + std::to_string(row.dataset); }

Json ReportJson(const MetadataReport& r)
{
    Json j{{"schema", MetadataSchema}, {"path", r.path}, {"read", r.read}, {"status", r.status}};
    Json& segments = j["segments"] = Json::array();
    for (const ReportSegment& s : r.segments)
        segments.push_back({{"slot", s.slot}, {"marker", MarkerName(s.marker)}, {"length", s.length}, {"link", s.link}});
    j["quality"] = r.quality ? Json{{"estimate", r.quality->quality}, {"standardTable", r.quality->standardTable}}
                             : Json(nullptr);
    j["exif"] = r.exif ? ExifJson(*r.exif) : Json(nullptr);
    Json& tags = j["tags"] = Json::array();
    for (const ReportTag& t : r.tags)
        tags.push_back({{"tagId", std::string("0x").append(Hex(t.tagId, 4))},
                        {"name", t.name},
                        {"caption", t.caption},
                        {"origin", t.origin == 0 ? "exif" : "maker-note"},
                        {"type", TypeName(t.valueType)},
                        {"value", StoredValue(t)},
                        {"text", t.value}});
    j["trace"] = r.trace;
    j["makerNotes"] = r.makerNotes;
    if (r.iptc) {
        Json& iptc = j["iptc"] = Json::array();
        for (const varnotte::IptcRecord& row : *r.iptc)
            iptc.push_back(
                {{"dataset", DatasetNumber(row)}, {"name", row.name}, {"caption", row.caption}, {"value", row.value}});
    } else {
        j["iptc"] = nullptr;
    }
    return j;
}

void WritePlain(std::ostream& out, const MetadataReport& r)
{
    out << Tr("File:") << " " << PlainText(r.path) << "\n";
    out << Tr("Status:") << " " << PlainText(r.status) << (r.read ? "" : std::string(" ") + Tr("(not read)")) << "\n";
    out << Tr("Segments:") << "\n";
    for (const ReportSegment& s : r.segments)
        out << "  " << s.slot << "  FF" << Hex(s.marker, 2) << "  " << Fill(Tr("length {1}"), {std::to_string(s.length)})
            << (s.link.empty() ? "" : "  " + s.link) << "\n";
    if (r.quality)
        out << Tr("JPEG quality:") << " " << QualityText(*r.quality) << "\n";
    if (r.exif) {
        out << Tr("EXIF values:") << "\n";
        const Json values = ExifJson(*r.exif);
        for (const auto& [key, value] : values.items())
            out << "  " << key << ": " << (value.is_string() ? PlainText(value.get<std::string>()) : Dump(value))
                << "\n";
    }
    out << Tr("Tags:") << "\n";
    for (const ReportTag& t : r.tags)
        out << "  " << PlainText(t.name) << " | " << PlainText(t.caption) << " | " << PlainText(t.value) << "\n";
    out << Tr("Trace:") << "\n";
    for (const std::string& line : r.trace)
        out << "  " << PlainText(line) << "\n";
    out << Tr("Maker notes:") << "\n";
    for (const std::string& line : r.makerNotes)
        out << "  " << PlainText(line) << "\n";
    if (r.iptc) {
        out << Tr("IPTC records:") << "\n";
        for (const varnotte::IptcRecord& row : *r.iptc)
            out << "  " << DatasetNumber(row) << "  " << PlainText(row.name) << " | " << PlainText(row.caption)
                << " | " << PlainText(row.value) << "\n";
    }
}

} // namespace

int ShowMetadata(const std::vector<std::string>& paths, bool json, uint64_t maxInputBytes, std::ostream& out,
                 std::ostream& err)
{
    MetadataReader reader;
    int status = 0;
    bool first = true;
    if (json)
        out << "[";
    for (const std::string& path : paths) {
        // A path that cannot be read has an entry of its own, so that the array has one
        // object per PATH.
        const auto cannotRead = [&](const char* code, const std::string& why) {
            err << "varnotte-cli: " << path << ": " << why << "\n";
            status = 1;
            if (json) {
                const Json entry{{"schema", MetadataSchema}, {"path", path}, {"code", code}, {"error", why}};
                out << (first ? "\n" : ",\n") << Dump(entry, 2);
                first = false;
            }
        };
        std::error_code ec;
        const std::filesystem::file_status kind = std::filesystem::status(path, ec);
        if (kind.type() == std::filesystem::file_type::not_found) {
            cannotRead("not-found", Tr("no such file or directory"));
            continue;
        }
        if (ec) {
            cannotRead("io-error", SystemReasonInSentence(ec.message()));
            continue;
        }
        if (kind.type() != std::filesystem::file_type::regular) {
            cannotRead("not-regular", kind.type() == std::filesystem::file_type::directory ? Tr("a folder, not a file")
                                                                                          : Tr("not a regular file"));
            continue;
        }
        const uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size > maxInputBytes) {
            cannotRead("too-large", Fill(Tr("file too large: {1} bytes (limit {2} bytes)"),
                                         {std::to_string(size), std::to_string(maxInputBytes)}));
            continue;
        }
        const MetadataReport report = reader.Read(path);
        if (json) {
            out << (first ? "\n" : ",\n") << Dump(ReportJson(report), 2);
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
