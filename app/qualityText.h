// Reading the quality field's text as an integer, and keeping it within 1..100.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Optional leading blanks, an optional sign, then decimal digits or hexadecimal
// digits after "$", "x" or "0x"; nothing may follow. Empty when not a number.
std::optional<int32_t> ParseIntegerText(const std::string& text);

// The value of text, or a failure "'<text>' ist kein gültiger Integerwert".
int32_t ReadQualityText(const std::string& text);

// The text the quality field holds after it is left: "86" when not a number,
// "1" below 1, "100" above 100, otherwise the text as typed.
std::string CorrectedQualityText(const std::string& text);
