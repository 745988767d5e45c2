// Reading the quality field's text as an integer, and keeping it within 1..100.
#pragma once

#include <cstdint>
#include <string>

// The value of text read as ParseInt32 reads it with hexadecimal allowed, or a failure
// "'<text>' ist kein gültiger Integerwert".
int32_t ReadQualityText(const std::string& text);

// The text the quality field holds after it is left: "86" when not a number,
// "1" below 1, "100" above 100, otherwise the text as typed.
std::string CorrectedQualityText(const std::string& text);
