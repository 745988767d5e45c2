#include "integerText.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

// The digits behind a hexadecimal mark, and the base they are in.
int BaseAndDigits(std::string_view& text, IntegerSyntax syntax)
{
    if (syntax == IntegerSyntax::DecimalOrHexadecimal) {
        for (const std::string_view mark : {"$", "0x", "0X", "x", "X"})
            if (text.starts_with(mark)) {
                text.remove_prefix(mark.size());
                return 16;
            }
    }
    return 10;
}

} // namespace

std::optional<int32_t> ParseInt32(std::string_view text, IntegerSyntax syntax)
{
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const int base = BaseAndDigits(text, syntax);
    // from_chars takes no sign into an unsigned value, so "-", "+" or a blank here is refused.
    uint32_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (base == 16)
        return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    if (magnitude > (negative ? uint32_t{0x80000000} : uint32_t{0x7FFFFFFF}))
        return std::nullopt;
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}
