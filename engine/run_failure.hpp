#pragma once

#include <stdexcept>

// A run that could not produce its outputs; what() names the source or file and the cause.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
