// A column's value as CSV writes it.
#include "sweep/report/columns.h"

#include <cstdio>

#include "table/format.h"

namespace {

// Without a format the text is returned whole and never passes through the buffer.
std::string text_by(const char *format, const std::string &text) {
    if (!format) return text;
    char buf[512];
    std::snprintf(buf, sizeof buf, format, text.c_str());
    return buf;
}

std::string scalar_field(const Json &v, const char *format) {
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    // Must come before is_number(), which is true for integers as well. Whole numbers therefore
    // ignore the column's format.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return printed(format, v.get<double>());
    if (v.is_string()) return text_by(format, v.get<std::string>());
    return "";
}

}  // namespace

// Nothing is added for an absent value: it is no array, matches no case of scalar_field and comes
// out empty.
std::string csv_field(const Json &value, const char *format) {
    if (!value.is_array()) return scalar_field(value, format);
    std::string text;
    for (const Json &item : value) {
        if (!text.empty()) text += ";";
        text += scalar_field(item, format);
    }
    return text;
}
