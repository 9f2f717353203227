// A column's value as CSV writes it, and the field as CSV quotes it.
#include "sweep/report/columns.h"

#include "table/format.h"

namespace {

// The whole-number test must come before is_number(), which is true for integers too; otherwise a
// count would go through format, which may be null. Null, absent and object values match no test
// and give an empty field.
std::string scalar_field(const Json &v, const char *format) {
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return printed(format, v.get<double>());
    if (v.is_string()) return v.get<std::string>();
    return "";
}

}  // namespace

// The list [3, 4] becomes "3;4", which csv_quoted leaves bare because ";" is not among its
// triggers.
std::string csv_field(const Json &value, const char *format) {
    if (!value.is_array()) return scalar_field(value, format);
    std::string text;
    for (const Json &item : value) {
        if (!text.empty()) text += ";";
        text += scalar_field(item, format);
    }
    return text;
}

std::string csv_quoted(const std::string &field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
