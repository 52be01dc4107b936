/*
 * Encrypts and decrypts single 16-byte blocks and whole strings with AES-128, all through one
 * OpenSSL routine that takes a direction flag. The string forms first cut the source to the
 * requested count, and encryption then fills it up to whole blocks. Results are appended to the
 * destination only after the cipher has succeeded, so an EAESError leaves it unchanged.
 */
#include "common/uElAES.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs whole blocks through AES-128-ECB without OpenSSL's own padding.
std::string RunBlocks(std::string_view in, const TAESKey128& key, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw EAESError("AES cipher could not be initialised");
  std::string out(in.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t done = 0;
  while (done < in.size()) {
    // OpenSSL takes an int length, so long input goes in slices of at most 2^30 bytes, a multiple
    // of 16. A partial block makes len fall short: 20 bytes give 16, and that raises.
    int slice = static_cast<int>(std::min<std::size_t>(in.size() - done, 1u << 30));
    int len = 0;
    if (EVP_CipherUpdate(ctx.get(), dst + done, &len, src + done, slice) != 1 || len != slice)
      throw EAESError("AES cipher failed");
    done += static_cast<std::size_t>(slice);
  }
  return out;
}

// A count of 0 means the whole source; one past the end is clamped by substr.
std::string_view Counted(std::string_view src, std::size_t count) {
  return count == 0 ? src : src.substr(0, count);
}

}  // namespace

TAESBuffer EncryptAES(const TAESBuffer& InBuf, const TAESKey128& Key) {
  std::string out = RunBlocks(std::string_view(reinterpret_cast<const char*>(InBuf.data()), 16), Key, true);
  TAESBuffer r;
  std::copy(out.begin(), out.end(), r.begin());
  return r;
}

TAESBuffer DecryptAES(const TAESBuffer& InBuf, const TAESKey128& Key) {
  std::string out = RunBlocks(std::string_view(reinterpret_cast<const char*>(InBuf.data()), 16), Key, false);
  TAESBuffer r;
  std::copy(out.begin(), out.end(), r.begin());
  return r;
}

void AESEncryptStream(std::string_view Source, std::size_t Count, const TAESKey128& Key, std::string& Dest) {
  std::string_view src = Counted(Source, Count);
  std::string padded(src);
  // Rounds up with zero bytes: 17 becomes 32, while 16 and 0 stay. Decryption does not strip them.
  padded.resize((src.size() + 15) / 16 * 16, '\0');
  Dest += RunBlocks(padded, Key, true);
}

void AESDecryptStream(std::string_view Source, std::size_t Count, const TAESKey128& Key, std::string& Dest) {
  std::string_view src = Counted(Source, Count);
  if (src.size() % 16 != 0) throw EAESError("Invalid buffer size for decryption");
  Dest += RunBlocks(src, Key, false);
}
