// Exception types of the system. Every failure travels as an exception whose
// what() is the message text shown to the caller or written to the trace.
#pragma once

#include <stdexcept>
#include <string>

// Base of the system's own failures; what() is the message text.
class EVlxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not read as the number, date or time asked for.
class EConvertError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

// File and folder failures (open, write, close).
class EInOutError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};
