// PCRE2 (8-bit code units) with owners for its compiled patterns and match
// data.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>

namespace wyv {

struct Pcre2CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct Pcre2DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using Pcre2Code = std::unique_ptr<pcre2_code, Pcre2CodeFree>;
using Pcre2Data = std::unique_ptr<pcre2_match_data, Pcre2DataFree>;

// The compiled pattern, or null when it does not compile.
inline Pcre2Code CompilePcre2(const char* pattern, uint32_t options) {
  int err = 0;
  PCRE2_SIZE off = 0;
  return Pcre2Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &err,
                                 &off, nullptr));
}

}  // namespace wyv
