#pragma once

#include <string>

// The text with every "\" made "/".
std::string BackslashToSlash(const std::string& text);
