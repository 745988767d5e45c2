// Reading an integer from text: the one parser every part of the program uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class IntegerSyntax {
    Decimal,              // decimal digits only
    DecimalOrHexadecimal, // also hexadecimal digits after "$", "x" or "0x" (x in either case)
};

// A 32-bit signed integer written as: optional leading blanks (spaces), an optional "+"
// or "-", then the digits of syntax; nothing may follow. A decimal value outside the
// 32-bit signed range is no number; a hexadecimal text gives the 32-bit pattern it
// spells ("$ffffffff" is -1), so it may hold up to eight digits' worth.
std::optional<int32_t> ParseInt32(std::string_view text, IntegerSyntax syntax = IntegerSyntax::Decimal);
