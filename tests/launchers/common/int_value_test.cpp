/*
 * Checks the integer parser against a table of texts and then with null pointers, comparing both
 * its result and the variable it fills.
 */
#include "launcher/int_value.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseIntValue, OneDecimalIntegerAndNothingAfterIt) {
    struct {
        const char *text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"5", true, 5},
        {" 5", true, 5},
        {"\t+5", true, 5},
        {"-5", true, -5},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"5x", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"+", false, 0},
        {"0x10", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto &c : cases) {
        // No row expects 77, so finding it again after a rejected text such as "5x" shows that the
        // output was left alone, not set to 0.
        int32_t value = 77;
        EXPECT_EQ(launcher::ParseIntValue(c.text, &value), c.ok) << "[" << c.text << "]";
        EXPECT_EQ(value, c.ok ? c.value : 77) << "[" << c.text << "]";
    }
    int32_t value = 0;
    EXPECT_FALSE(launcher::ParseIntValue(nullptr, &value));
    EXPECT_FALSE(launcher::ParseIntValue("1", nullptr));
}

}  // namespace
