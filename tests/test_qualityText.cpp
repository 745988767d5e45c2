// Reading text as a 32-bit integer: the one parser, and the quality field's use of it.
#include "integerText.h"
#include "qualityText.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ParseInt32, ReadsBlanksSignDecimalAndHexadecimal)
{
    struct Row {
        const char* text;
        std::optional<int32_t> value; // with hexadecimal allowed; decimal alone reads only the decimal texts
    };
    const Row rows[] = {
        {"86", 86},
        {"  7", 7},
        {"+20", 20},
        {"-5", -5},
        {"050", 50},
        {"$64", 100},
        {"x64", 100},
        {"X64", 100},
        {"0x64", 100},
        {"0X1f", 31},
        {"-$10", -16},
        {"+0xA", 10},
        {"$ffffffff", -1}, // hexadecimal spells the 32-bit pattern
        {"$80000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"0", 0},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"$100000000", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"12345678901", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"50 ", std::nullopt},
        {"5 0", std::nullopt},
        {"- 5", std::nullopt},
        {"\t5", std::nullopt},
        {"abc", std::nullopt},
        {"$g", std::nullopt},
        {"0x-5", std::nullopt},
        {"1e2", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt}, // a full-width digit is not a digit
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ParseInt32(row.text, IntegerSyntax::DecimalOrHexadecimal), row.value) << '"' << row.text << '"';
        const bool hexadecimal = std::string_view(row.text).find_first_of("$xX") != std::string_view::npos;
        EXPECT_EQ(ParseInt32(row.text, IntegerSyntax::Decimal), hexadecimal ? std::nullopt : row.value)
            << '"' << row.text << '"';
    }
}

TEST(ReadQualityText, FailsWithTheTextWhenItIsNoNumber)
{
    EXPECT_EQ(ReadQualityText(" $64"), 100);
    try {
        ReadQualityText("abc");
        FAIL() << "no failure raised";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "'abc' ist kein gültiger Integerwert");
    }
}
