// Rendering of tag values as text, the renderers of the tables, and the
// after-parse step that adds the estimated 35 mm focal length.
#include "exifRender.h"

#include "exifTables.h"
#include "imageInfo.h"
#include "integerText.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// open + middle + close, built by appending: GCC 12 reports a false -Wrestrict
// overlap for "literal" + std::string&&.
std::string Enclosed(std::string_view open, std::string_view middle, std::string_view close)
{
    std::string out;
    out.reserve(open.size() + middle.size() + close.size());
    out.append(open).append(middle).append(close);
    return out;
}

// The "C" locale, made once and never changed, so that formatting on any thread
// writes "." as the decimal separator.
locale_t ClassicLocale()
{
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

std::string FormatV(const char* format, va_list args)
{
    const locale_t classic = ClassicLocale();
    const locale_t previous = classic ? ::uselocale(classic) : static_cast<locale_t>(nullptr);
    std::string out;
    char buffer[256];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) {
        out.assign(buffer, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    if (classic)
        ::uselocale(previous);
    return out;
}

// Formats a pattern whose argument has been matched to its conversion by the caller.
std::string FormatChecked(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}


int32_t ParseIntOrRaise(const std::string& s)
{
    const std::optional<int32_t> v = ParseInt32(s);
    if (!v)
        throw std::invalid_argument("'" + s + "' is not a valid integer value");
    return *v;
}

// The three ", "-separated parts of a rendered value of three rationals.
void SplitThree(const std::string& text, double& a, double& b, double& c)
{
    const std::string rest = TextAfter(text, ", ");
    a = ParseFraction(TextBefore(text, ", "));
    b = ParseFraction(TextBefore(rest, ", "));
    c = ParseFraction(TextAfter(rest, ", "));
}

// The one conversion of a table pattern: 's', a floating-point letter, or 0 when
// the pattern has none, more than one, or one of another kind.
char SoleConversion(const std::string& pattern)
{
    char found = 0;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        ++i;
        if (i < pattern.size() && pattern[i] == '%')
            continue;
        while (i < pattern.size() && std::string_view("-+ #0").find(pattern[i]) != std::string_view::npos)
            ++i;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
            ++i;
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
                ++i;
        }
        if (i >= pattern.size())
            return 0;
        const char c = pattern[i];
        if (c != 's' && std::string_view("fFeEgG").find(c) == std::string_view::npos)
            return 0;
        found = c;
        ++conversions;
    }
    return conversions == 1 ? found : 0;
}

} // namespace

std::string TrimBlanksAndControls(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<uint8_t>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

std::string TextBefore(const std::string& text, const std::string& separator)
{
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string TextAfter(const std::string& text, const std::string& separator)
{
    if (separator.empty())
        return text;
    const size_t at = text.find(separator);
    return at == std::string::npos ? std::string() : text.substr(at + separator.size());
}

std::string StringPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

std::string ApplyFormatPattern(const std::string& pattern, const std::string& text, double number)
{
    const char conversion = SoleConversion(pattern);
    const bool textPattern = pattern.find("%s") != std::string::npos;
    if (conversion == 's' && textPattern)
        return FormatChecked(pattern.c_str(), text.c_str());
    if (conversion != 0 && conversion != 's' && !textPattern)
        return FormatChecked(pattern.c_str(), number);
    return text;
}

std::string DecodeValue(const std::string& valueCodes, const std::string& key)
{
    const std::string wanted = Enclosed(",", TrimBlanksAndControls(key), ":");
    const std::string list = "," + valueCodes + ",";
    const size_t at = list.find(wanted);
    if (at == std::string::npos)
        return {};
    const size_t from = at + wanted.size();
    return list.substr(from, list.find(',', from) - from);
}

double ParseFraction(const std::string& text)
{
    const std::string t = TrimBlanksAndControls(text);
    int32_t whole = 0;
    std::string fraction = t;
    const size_t blank = t.find(' ');
    if (blank != std::string::npos) {
        const std::optional<int32_t> w = ParseInt32(t.substr(0, blank));
        if (!w)
            return 0;
        whole = *w;
        fraction = t.substr(blank + 1);
    }
    const size_t slash = fraction.find('/');
    if (slash == std::string::npos)
        return 0;
    const std::optional<int32_t> numerator = ParseInt32(std::string_view(fraction).substr(0, slash));
    const std::optional<int32_t> denominator = ParseInt32(std::string_view(fraction).substr(slash + 1));
    if (!numerator || !denominator || *denominator == 0)
        return 0;
    // 32-bit arithmetic as the stored values have: the sum wraps like they would.
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(int64_t{whole} * *denominator + *numerator));
    return static_cast<double>(sum) / *denominator;
}

std::string RenderComponents(const std::string& text, TRenderContext&)
{
    static const char* const Names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    std::string out;
    for (size_t i = 1; i <= 4 && i < text.size(); ++i) {
        const auto code = static_cast<uint8_t>(text[i]);
        if (code >= 1 && code <= 6)
            out += Names[code];
    }
    return out;
}

std::string RenderShutterSpeed(const std::string& text, TRenderContext&)
{
    const double x = ParseFraction(text);
    const double t = 1 / std::exp(x * std::log(2.0));
    std::string out = StringPrintf("%4.4f sec", t);
    if (t <= 0.5) {
        const double reciprocal = 1 / t;
        // A speed beyond what 32 bits hold has no sensible fraction to show.
        if (std::isfinite(reciprocal) && reciprocal < 2147483647.5)
            out += StringPrintf(" (1/%d)", RoundToInt32(reciprocal));
    }
    return out;
}

std::string RenderFlash(const std::string& text, TRenderContext&)
{
    const int32_t v = ParseIntOrRaise(TrimBlanksAndControls(text));
    std::string out = (v & 1) ? "On" : "Off";
    switch (v & 6) {
    case 2: out += ", UNKNOWN"; break;
    case 4: out += ", no strobe return"; break;
    case 6: out += ", strobe return"; break;
    default: break;
    }
    switch (v & 24) {
    case 8: out += ", forced"; break;
    case 16: out += ", surpressed"; break;
    case 24: out += ", auto mode"; break;
    default: break;
    }
    if (v & 32)
        out += ", no flash function";
    if (v & 64)
        out += ", red-eye reduction";
    return out;
}

std::string RenderUserComment(const std::string& text, TRenderContext&) { return text.size() > 8 ? text.substr(8) : std::string(); }

std::string RenderXpText(const std::string& text, TRenderContext&)
{
    // The value is UCS-2 little-endian text rendered as byte numbers: the odd fields
    // are the low bytes of its characters.
    size_t commas = 0;
    for (const char c : text)
        commas += c == ',';
    std::string out;
    std::string rest = text;
    for (size_t k = 1; k <= commas; ++k) {
        const std::string field = TextBefore(rest, ",");
        rest = TextAfter(rest, ",");
        if (k % 2 == 0)
            continue;
        const int32_t v = ParseIntOrRaise(TrimBlanksAndControls(field));
        if ((v & 0xFF) != 0)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

std::string RenderGpsCoordinate(const std::string& text, TRenderContext&)
{
    double degrees, minutes, seconds;
    SplitThree(text, degrees, minutes, seconds);
    if (seconds == 0) {
        // Minutes with a fraction instead of seconds: the fraction becomes seconds.
        seconds = (minutes - std::trunc(minutes)) * 100 * 0.6;
        minutes = std::trunc(minutes);
    }
    return StringPrintf("%0.0f Degrees %0.0f Minutes %0.0f Seconds", degrees, minutes, seconds);
}

std::string RenderGpsTime(const std::string& text, TRenderContext&)
{
    double h, m, s;
    SplitThree(text, h, m, s);
    return StringPrintf("%0.0f:%0.0f:%0.0f", h, m, s);
}

std::string TImageInfo::RenderValue(const std::string& raw, int type, const std::string& valueCodes,
                                    const std::string& formatText) const
{
    if (type < 0 || type > 12)
        return "?";
    const int size = ComponentSizes[type];
    if (size == 0)
        return "0";
    size_t k = raw.size() / static_cast<size_t>(size);
    if (k > 8)
        k = 8;
    std::string text;
    for (size_t i = 0; i < k; ++i) {
        if (!text.empty())
            text += ", ";
        const std::string component = raw.substr(i * static_cast<size_t>(size), static_cast<size_t>(size));
        switch (type) {
        case 1: case 3: case 4: case 6: case 8: case 9: {
            const std::string v = std::to_string(BytesToInt(component));
            text += !valueCodes.empty() ? DecodeValue(valueCodes, v) : v;
            break;
        }
        case 5: case 10:
            text += StringPrintf("%d/%d", BytesToInt(component.substr(0, 4)), BytesToInt(component.substr(4, 4)));
            if (!valueCodes.empty())
                text += DecodeValue(valueCodes, text);
            break;
        case 11: case 12:
            text += "-9999.99";
            break;
        default: // ASCII and UNDEFINED have no numbers
            text += "?";
            break;
        }
    }
    if (!formatText.empty())
        text = ApplyFormatPattern(formatText, text, NumericValue(raw, type));
    return text;
}

std::string TImageInfo::RenderTableValue(const std::string& raw, int type, const TTagRow& row) const
{
    std::string text;
    if (type == 2) {
        text = raw.empty() ? std::string() : raw.substr(0, raw.size() - 1); // less the terminating zero
    } else if (type == 7) {
        text = Enclosed("\"", std::string_view(raw).substr(0, raw.find('\0')), "\"");
    } else {
        text = RenderValue(raw, type, std::string(row.valueCodes), std::string(row.formatText));
    }
    if (row.tagId != 0 && row.renderProc) {
        TRenderContext context; // the EXIF and GPS renderers list nothing
        return row.renderProc(text, context);
    }
    return PrintableText(text);
}

std::string TImageInfo::RenderMakerValue(const std::string& raw, int type, int tag, const TTagRow* table,
                                         size_t tableRows, int32_t row) const
{
    try {
        if (type == 2)
            return Enclosed("\"", std::string_view(raw).substr(0, raw.find('\0')), "\"");
        if (type == 7)
            return "\"" + raw + "\"";
        const std::string codes = row >= 0 ? MakerCodesOfTag(tag, table, tableRows) : std::string();
        const std::string format = row >= 0 ? std::string(table[row].formatText) : std::string();
        return RenderValue(raw, type, codes, format);
    } catch (const std::exception&) {
        return "\"" + raw + "\"";
    }
}

void TImageInfo::AddFocalLength35()
{
    if (FindTagIndex("FocalLengthin35mmFilm") >= 0)
        return;
    int32_t unit = IntValueOf("FocalPlaneResolutionUnit");
    if (unit <= 0)
        unit = IntValueOf("ResolutionUnit");
    const double mmPerUnit = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
    const double focal = NumericValueOf("FocalLength");
    if (mmPerUnit == 0 || focal == 0)
        return;
    double sensorWidth = 0, sensorHeight = 0;
    const int32_t x = IntValueOf("FocalPlaneXResolution");
    if (x > 0)
        sensorWidth = imageWidth * mmPerUnit / x;
    const int32_t y = IntValueOf("FocalPlaneYResolution");
    if (y > 0)
        sensorHeight = imageHeight * mmPerUnit / y;
    // Without the focal-plane resolution there is no sensor size and no estimate.
    if (!(sensorWidth * sensorHeight > 0))
        return;
    const double crop = FullFrameDiagonal / std::sqrt(sensorWidth * sensorWidth + sensorHeight * sensorHeight);

    const int32_t rowIndex = TableRowOfName("FocalLengthIn35mmFilm");
    TTagEntry entry = EntryOf(ExifTagTable[rowIndex]);
    entry.valueText = StringPrintf("%5.2f", focal * crop);
    entry.rawBytes.clear();
    entry.formatText = "%s mm";
    entry.valueType = 10;
    AddTag(entry);

    traceText += "\r\n" + entry.caption + " = " + entry.valueText;
}
