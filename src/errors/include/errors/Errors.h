#pragma once
// The errors that reach the user. Each carries the fixed message that the error box shows.
#include <stdexcept>
#include <string>

namespace errors {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Invalid operation, division by zero, overflow: raised where the arithmetic goes wrong.
class FloatError : public Error {
public:
    using Error::Error;
};

// A picture that cannot be opened, read or decoded, and rows outside a bitmap.
class GraphicError : public Error {
public:
    using Error::Error;
};

// A picture file that cannot be opened; the message stays the window's, `Code()` is the errno
// of the failed open for those who show the reason.
class OpenError : public GraphicError {
public:
    OpenError(const std::string& message, int code) : GraphicError(message), code_(code) { }
    int Code() const { return code_; }

private:
    int code_;
};

}  // namespace errors
