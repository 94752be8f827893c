#pragma once

#include <stdexcept>

// A JSON value from outside does not have the shape the program expects.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
