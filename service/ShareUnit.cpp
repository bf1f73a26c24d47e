/*
 * Replaces separators in a copy: "a\b\c" becomes "a/b/c".
 */
#include "service/ShareUnit.h"

#include <algorithm>

std::string BackslashToSlash(const std::string& text) {
    std::string result = text;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}
