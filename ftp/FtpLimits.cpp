/*
 * Makes a server's text fit for one log line: it first settles where to cut, then copies up to
 * there, replacing line ends and NUL bytes.
 */
#include "ftp/FtpLimits.h"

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
        // A CR LF pair gives one blank, from its LF.
        if (c == '\r' && i + 1 < keep && text[i + 1] == '\n') continue;
        if (c == '\0')
            result += "\\0";
        else
            result += c == '\r' || c == '\n' ? ' ' : c;
    }
    // 1000 ASCII bytes ending in CR LF keep 400 and report 600, line end included.
    if (keep < end) result += "... (" + std::to_string(text.size() - keep) + " bytes left out)";
    return result;
}

}  // namespace FtpLimits
