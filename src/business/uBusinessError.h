// The failure that business functions raise. what() is the message text the
// evaluator's dispatcher logs and traces.
#pragma once

#include <stdexcept>
#include <string>

namespace wyv {

class EBusinessError : public std::runtime_error {
 public:
  explicit EBusinessError(const std::string& msg) : std::runtime_error(msg) {}
};

}  // namespace wyv
