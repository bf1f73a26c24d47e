#include "ftp/FtpLimits.h"

#include <cstring>

namespace FtpLimits {

std::string LogText(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    std::size_t keep = end;
    if (keep > MaxLoggedText) {
        keep = MaxLoggedText;
        // Not inside a UTF-8 sequence.
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string result;
    result.reserve(keep + 40);
    for (std::size_t i = 0; i < keep; ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < keep && text[i + 1] == '\n') continue;
        if (c == '\0')
            result += "\\0";
        else
            result += c == '\r' || c == '\n' ? ' ' : c;
    }
    if (keep < end) result += "... (" + std::to_string(text.size() - keep) + " bytes left out)";
    return result;
}

std::size_t DropOverlongLines(std::string& listing) {
    std::size_t dropped = 0, kept = 0, start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        end = end == std::string::npos ? listing.size() : end + 1;
        if (end - start > MaxListingLine) {
            ++dropped;
        } else {
            if (dropped > 0) std::memmove(&listing[kept], &listing[start], end - start);
            kept += end - start;
        }
        start = end;
    }
    listing.resize(kept);
    return dropped;
}

}  // namespace FtpLimits
