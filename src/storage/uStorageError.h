// The refusal type of transaction storage: every fixed message of a save,
// load, delete, cancel or posting map travels as an EDatabaseError.
#pragma once

#include "common/uVlxError.h"

class EDatabaseError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};
