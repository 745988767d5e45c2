#include "qualityText.h"

#include "integerText.h"

#include <stdexcept>

int32_t ReadQualityText(const std::string& text)
{
    const std::optional<int32_t> value = ParseInt32(text, IntegerSyntax::DecimalOrHexadecimal);
    if (!value)
        throw std::runtime_error("'" + text + "' ist kein gültiger Integerwert");
    return *value;
}

std::string CorrectedQualityText(const std::string& text)
{
    const std::optional<int32_t> value = ParseInt32(text, IntegerSyntax::DecimalOrHexadecimal);
    if (!value)
        return "86";
    if (*value < 1)
        return "1";
    if (*value > 100)
        return "100";
    return text;
}
