// Renderers of maker tags and the text helpers they are built from.
#include "makerNotes.h"

#include "exifRender.h"
#include "imageInfo.h"
#include "integerText.h"

#include <exception>
#include <optional>

namespace {

const std::string LineBreak = "\r\n";

bool BlankOnly(const std::string& s)
{
    return s.find_first_not_of(' ') == std::string::npos;
}

// A line "CR LF label = value" and the named entry behind it; nothing when the value is blank.
std::string NamedLine(TRenderContext& context, const std::string& label, const std::string& value)
{
    if (BlankOnly(value))
        return {};
    if (context.namedEntries)
        context.namedEntries->AddNamedTag(label, value, 2);
    return LineBreak + label + " = " + value;
}


// One line of an ExposureInfo block: either a coded element or a number piece.
struct SettingsLine {
    const char* label;
    bool coded;
    int number; // 0-based index for coded lines, 1-based piece for number lines
    const char* codes;
};

const char* const LowNormalHigh = "65535:Low,0:Normal,1:High";

const SettingsLine Settings1Lines[] = {
    {"Macro mode", true, 1, "1:Macro,2:Normal"},
    {"Self Timer", false, 2, ""},
    {"Compression Rate", true, 3, "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
    {"Flash Mode", true, 4, "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
    {"Drive Mode", true, 5, "0:Single,1:Continuous"},
    {"Focus Mode", true, 7, "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
    {"Image Size", true, 10, "0:Large,1:Medium,2:Small,4:5MPixel,5:2 MPixel,6:1.5 MPixel"},
    {"Easy Shoot", true, 11, "0:Full Auto,1:Manual,2:Landscape,3:Fast Shutter,4:Slow Shutter,5:Night,6:B&W,7:Sepia,8:Portrait,9:Sports,10:Macro/Close-Up,11:Pan Focus"},
    {"Contrast", true, 13, LowNormalHigh},
    {"Saturation", true, 14, LowNormalHigh},
    {"Sharpness", true, 15, LowNormalHigh},
    {"CCD ISO", true, 16, "0:Not used,15:auto,16:50,17:100,18:200,19:400"},
    {"Metering Mode", true, 17, LowNormalHigh},
    {"AF Point", true, 19, LowNormalHigh},
    {"Exposure Mode", true, 20, LowNormalHigh},
    {"Long focal", false, 24, ""},
    {"Short focal", false, 25, ""},
    {"Focal Units", false, 26, ""},
    {"Flash Details", false, 29, ""},
    {"Focus Mode", true, 32, LowNormalHigh},
};

const SettingsLine Settings2Lines[] = {
    {"White balance", true, 7, "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom"},
    {"Sequence Number", false, 9, ""},
    {"OpticalZoom Step", false, 11, ""},
    {"AF point", false, 14, ""},
    {"Flash bias", true, 15, "65472:-2 EV,65484:-1.67 EV,65488:-1.50 EV,65492:-1.33 EV,65504:-1 EV,65516:-0.67 EV,65520:-0.50 EV,65524:-0.33 EV,0:0 EV,12:0.33 EV,16:0.50 EV,20:0.67 EV,32:1 EV,44:1.33 EV,48:1.50 EV,52:1.67 EV,64:2 EV"},
    {"Distance", false, 19, ""},
};

struct CustomFunction {
    const char* label;
    const char* codes;
};
// Custom function numbers 1 to 15.
const CustomFunction CustomFunctions[15] = {
    {"Noise Reduction", "0: Off,1: On"},
    {"Shutter AE Lock Button", "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
    {"Mirror Lockup", "0:Disable,1:Enable"},
    {"Exposure Level", "0:1/2 stop,1:1/3 stop"},
    {"AF Assist", "0:On (auto),1:Off"},
    {"AV Shutter Speed", "0:Automatic,1: 1/200 (fixed)"},
    {"AEB Sequence", "0:0, -, + / Enabled1: 0, -, + / Disabled,2: -, 0, + / Enabled,3: -, 0, + / Disabled"},
    {"Shutter Sync", "0:1st-curtain sync,1: 2nd-curtain sync"},
    {"Lens AF Button", "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
    {"Fill Flash Reduction", "0:Enable,1:Disable"},
    {"Menu Return", "0:Top,1:Previous (volatile),2:Previous"},
    {"Set Button", "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
    {"Sensor Cleaning", "0:Disable,1:Enable"},
    {"Superimposed Display", "0: On,1: Off"},
    {"Shutter Release w/o CF Card", "0:Enable,1:Disable"},
};

template <size_t N>
std::string SettingsBlock(TRenderContext& context, const std::string& text, const SettingsLine (&lines)[N])
{
    context.expanded = true;
    std::string block;
    for (const SettingsLine& line : lines)
        block += line.coded ? CanonCodedLine(context, text, line.label, line.number, line.codes)
                            : CanonNumberLine(context, text, line.label, line.number);
    return block;
}

} // namespace

std::string FieldAt(const std::string& text, const std::string& separator, int n)
{
    std::string rest = text;
    for (int i = 1; i < n; ++i)
        rest = TextAfter(rest, separator);
    return TextBefore(rest, separator);
}

int CountSeparators(const std::string& text, const std::string& separator)
{
    if (separator.empty())
        return 0;
    int count = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, at + separator.size()))
        ++count;
    return count;
}

std::string DecodeFieldAt(const std::string& text, int index, const std::string& codes)
{
    try {
        return DecodeValue(codes, FieldAt(text, ",", index + 1));
    } catch (const std::exception&) {
        return "0";
    }
}

std::string CanonCodedLine(TRenderContext& context, const std::string& text, const std::string& label, int index,
                           const std::string& codes)
{
    return NamedLine(context, label, DecodeFieldAt(text, index, codes));
}

std::string CanonNumberLine(TRenderContext& context, const std::string& text, const std::string& label, int piece)
{
    return NamedLine(context, label, FieldAt(text, ",", piece));
}

std::string CanonFunctionLine(TRenderContext& context, const std::string& label, int setting,
                              const std::string& codes)
{
    return NamedLine(context, label, DecodeValue(codes, std::to_string(setting)));
}

std::string DecodeColorMode(const std::string& text, TRenderContext&)
{
    // The value is ASCII and arrives in double quotes: skip the opening one.
    const std::string mode = text.size() > 1 ? text.substr(1, 5) : std::string();
    if (mode == "MODE1")
        return "Mode1 (sRGB)";
    if (mode == "MODE2")
        return "Mode 2 (Adobe RGB)";
    if (mode == "MODE3")
        return "Mode 3 (sRGB): higher saturation";
    return mode;
}

std::string DecodeLensRange(const std::string& text, TRenderContext&)
{
    double numbers[4] = {0, 0, 0, 0};
    std::string rest = text;
    for (int i = 0; i < 3; ++i) {
        const size_t at = rest.find(", ");
        if (at == std::string::npos) {
            rest = rest.substr(0, 64);
            continue;
        }
        numbers[i] = ParseFraction(rest.substr(0, at));
        rest = rest.substr(at + 1, 64); // from the blank after the comma
    }
    numbers[3] = ParseFraction(rest);
    return StringPrintf("%0.1f-%0.1f(mm)  F%0.1f-F%0.1f", numbers[0], numbers[1], numbers[2], numbers[3]);
}

std::string DecodeCanonSettings1(const std::string& text, TRenderContext& context)
{
    return SettingsBlock(context, text, Settings1Lines);
}

std::string DecodeCanonSettings2(const std::string& text, TRenderContext& context)
{
    return SettingsBlock(context, text, Settings2Lines);
}

std::string DecodeCanonCustomFunctions(const std::string& text, TRenderContext& context)
{
    context.expanded = true;
    std::string block;
    // Pieces 1 to n only: the last piece is never read.
    const int n = CountSeparators(text, ",");
    for (int k = 1; k <= n; ++k) {
        const std::optional<int32_t> v = ParseInt32(FieldAt(text, ",", k));
        if (!v || *v < 0)
            continue;
        const int32_t number = *v / 256;
        const int setting = static_cast<int>(*v % 256);
        if (number >= 1 && number <= 15) {
            const CustomFunction& f = CustomFunctions[number - 1];
            block += CanonFunctionLine(context, f.label, setting, f.codes);
        }
    }
    return block;
}
