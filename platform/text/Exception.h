// Exceptions of the platform: one base class with a message, and the few kinds callers tell apart.
#pragma once

#include <stdexcept>
#include <string>

namespace vek {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that is no number, date or Boolean ("'abc' is not a valid integer value").
class EConvertError : public Exception { using Exception::Exception; };
// A list read at an index at or beyond its count.
class EListError : public Exception { using Exception::Exception; };
// A file that cannot be opened or created.
class EFOpenError : public Exception { using Exception::Exception; };
// A failing write to an open file.
class EWriteError : public Exception { using Exception::Exception; };
// Any failure of the database engine.
class EDatabaseError : public Exception { using Exception::Exception; };

}  // namespace vek
