// Format patterns with arguments: "%s", "%d", "%x", "%f", "%.2f", "%g", "%n", "%%", with index, width and "-".
#pragma once

#include <initializer_list>
#include <string>

#include "platform/text/Variant.h"

namespace vek {

// Raises EConvertError when the pattern asks for more arguments than given or a kind that does not fit.
std::string Format(const std::string& pattern, std::initializer_list<Variant> args);

}  // namespace vek
