#pragma once

#include <stdexcept>

namespace cw {

// A run that cannot start, or a file operation that fails where nothing
// catches it. The message is the exact text to show the user.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A run refused before any output because what its settings ask for cannot
// be had (the command line's exit code 2, as for other refused settings).
class RunRefused : public RunError {
  public:
    using RunError::RunError;
};

}  // namespace cw
