#pragma once
// The errors that reach the user. Each carries the fixed message that the error box shows.
#include <stdexcept>
#include <string>

namespace platform {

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

}  // namespace platform
