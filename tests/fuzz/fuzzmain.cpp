// One libFuzzer executable per target (WYV_FUZZ_TARGET names it).
#include "fuzztargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return wyvfuzz::WYV_FUZZ_TARGET(data, size);
}
