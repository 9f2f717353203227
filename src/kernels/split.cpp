// Text cut at a separator.
#include "kernels/split.h"

// Cuts at each separator in turn; after the last, find returns npos and substr stops at the text's
// end.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}
