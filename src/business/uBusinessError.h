// The failure that business functions raise. what() is the message text the
// evaluator's dispatcher logs and traces.
#pragma once

#include <stdexcept>
#include <string>

#include "common/uVlxError.h"

namespace wyv {

class EBusinessError : public EVlxError {
 public:
  explicit EBusinessError(const std::string& msg) : EVlxError(msg) {}
};

}  // namespace wyv
