// The words of the sweep's messages, one definition each.
#include "sweep/text/wording.h"

#include "table/format.h"

// Small pure helpers that build pieces of message text, each returning a new string and leaving
// its arguments as they were.
std::string counted(long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string cell_label(std::int64_t size_bytes, int stride) {
    return row_label(size_bytes) + " s" + std::to_string(stride);
}

std::string listed(const std::vector<std::string> &items, const char *last) {
    std::string text;
    // The last separator wins over the comma, so two items give "a or b" and three give "a, b or
    // c"; a single item gets no separator.
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") +
                items[i];
    return text;
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

std::string printable_text(const std::string &text) {
    std::string printable = text;
    for (char &c : printable)
        if (c < ' ' || c > '~') c = '?';
    return printable;
}

std::string one_line(const std::string &text) {
    static const char hex_digits[] = "0123456789abcdef";
    std::string line;
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare below a space and get escaped; 0x1b
    // splits into digits 1 and b.
    for (unsigned char c : text) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\t') line += "\\t";
        else if (c < ' ' || c == 0x7f)
            line += std::string("\\x") + hex_digits[c >> 4] + hex_digits[c & 15];
        else line += static_cast<char>(c);
    }
    return line;
}
