/*
 * Formats names, numbers, times and sizes for messages, each function depending only on its
 * arguments.
 */
#include "text_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string printable_name(std::string_view name)
{
    std::string shown;
    for (const char c : name) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else
            shown += c;
    }
    return shown;
}

std::string shortest_decimal(double value)
{
    char digits[400];
    // Gives the fewest digits that read back as the same double, never an exponent: 23.976 stays
    // so, 25 becomes "25.0" below.
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
    std::string number(digits, end);
    if (number.find('.') == std::string::npos)
        number += ".0";
    return number;
}

std::string clock_time(double seconds)
{
    // Negative, infinite and NaN times count as 0; fractions are dropped, so 83.9 gives "1:23".
    const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string clock_time_tenths(double seconds)
{
    // Rounded before splitting, so that 59.96 carries over to "1:00.0".
    const long long tenths = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 10) : 0;
    return clock_time(double(tenths / 10)) + "." + std::to_string(tenths % 10);
}

std::string size_text(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}
