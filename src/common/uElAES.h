// The AES-128 block cipher in ECB mode over byte streams, with the zero
// padding of the platform's stored cipher texts. The block itself is
// OpenSSL's; the stream framing is the platform's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/uVlxError.h"

using TAESKey128 = std::array<std::uint8_t, 16>;
using TAESBuffer = std::array<std::uint8_t, 16>;

// Raised for a cipher text whose length is not a whole number of blocks
// ("Invalid buffer size for decryption") and for a cipher that cannot run.
class EAESError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

// One block each way (FIPS-197). Thread-safe.
TAESBuffer EncryptAES(const TAESBuffer& InBuf, const TAESKey128& Key);
TAESBuffer DecryptAES(const TAESBuffer& InBuf, const TAESKey128& Key);

// Encrypts Count bytes of Source (0: all of it; more than there are: the
// rest) block by block and appends them to Dest; a last partial block is
// filled up with zero bytes first. Thread-safe.
void AESEncryptStream(std::string_view Source, std::size_t Count, const TAESKey128& Key, std::string& Dest);

// Decrypts Count bytes of Source (0: all of it) and appends every plain
// block, padding included, to Dest. Raises EAESError "Invalid buffer size
// for decryption" when the count is not a multiple of 16.
void AESDecryptStream(std::string_view Source, std::size_t Count, const TAESKey128& Key, std::string& Dest);
