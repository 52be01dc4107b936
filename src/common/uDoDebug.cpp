#include "common/uDoDebug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace {

// Appends one block with a single write on a descriptor opened for
// appending, so that lines of several writers sharing the file never mix.
// Answers 0 or the errno of the failure.
int AppendBlock(const std::string& path, std::string_view block) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

std::string LineBlock(std::string_view s) {
  std::string block;
  const bool gap = s.size() >= 2 && s[0] == '>' && s[1] == '>';
  block.reserve(s.size() + (gap ? 4 : 2));
  if (gap) block += "\r\n";
  block += s;
  block += "\r\n";
  return block;
}

}  // namespace

TDoDebug::TDoDebug() { SetActive(false); }

std::string TDoDebug::ResolvedPath(const std::string& name) const {
  if (basedir.empty() || name.empty() || name[0] == '/') return name;
  return (std::filesystem::path(basedir) / name).string();
}

void TDoDebug::SetActive(bool value) {
  fActive = value;
  if (filename.empty()) filename = "tracemsg.txt";
  if (!isservice && value) {
    std::error_code ec;
    std::filesystem::remove(ResolvedPath(filename), ec);
  }
  if (value) {
    Msg = [this](std::string_view s) { WriteMsg(s); };
    if (!isservice) WriteMsg(exedetails);
  } else {
    Msg = [this](std::string_view s) { CollectMsg(s); };
  }
}

void TDoDebug::WriteMsg(std::string_view s) {
  if (writelog) tracefile.Add(std::string(s));
  if (!bWriteFlag) return;
  if (wyv::FindNoCase(s, "connectinfo") != std::string_view::npos) return;
  if (holding_) {
    held_ += LineBlock(s);
    return;
  }
  const int err = AppendBlock(ResolvedPath(filename), LineBlock(s));
  if (err != 0) {
    try {
      Log(std::string("Trace message ") + std::string(s));
      Log("WriteMsg failed with error " + std::to_string(err));
    } catch (...) {
      // A trace failure must never break the traced operation.
    }
  }
}

void TDoDebug::ReleaseHeld() {
  if (!holding_) return;
  holding_ = false;
  std::string block;
  block.swap(held_);
  if (block.empty() || !bWriteFlag) return;
  const std::string path = ResolvedPath(filename);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int err = AppendBlock(path, block);
  if (err != 0) {
    try {
      Log("WriteMsg failed with error " + std::to_string(err));
    } catch (...) {
    }
  }
}

void TDoDebug::CollectMsg(std::string_view s) {
  if (writelog) tracefile.Add(std::string(s));
  if (!isservice && !debugcomp.empty()) tracefile.Add(std::string(s));
}

void TDoDebug::Log(std::string_view s) {
  if (isservice) return;
  if (writelog) tracefile.Add(std::string(s));
  if (Vlx_logfname.empty()) return;
  const std::string path = ResolvedPath(Vlx_logfname);
  const int err = AppendBlock(path, LineBlock(s));
  if (err != 0)
    throw EInOutError("I/O error " + std::to_string(err) + " writing the file " + path);
}

namespace wyv {
namespace {

bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool EndsWithSecret(std::string_view ident) {
  for (std::string_view key : SecretKeys()) {
    if (ident.size() >= key.size() && SameText(ident.substr(ident.size() - key.size()), key))
      return true;
  }
  return false;
}

bool ValueEnd(char c) {
  switch (c) {
    case ' ': case ',': case ';': case '&': case '"': case '\'': case '<': case '>':
    case '}': case ']': case ')': case '\r': case '\n': case '\t':
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<std::string_view>& SecretKeys() {
  static const std::vector<std::string_view> keys{"password", "pwd",  "dbpwd",   "token",
                                                  "userauthkey", "seed", "redispwd"};
  return keys;
}

bool IsSecretKey(std::string_view name) {
  name = TrimView(name);
  return !name.empty() && EndsWithSecret(name);
}

std::string MaskValue(std::string_view name, std::string_view value) {
  return IsSecretKey(name) ? std::string("****") : std::string(value);
}

std::string MaskSecrets(std::string_view text) {
  std::string out;
  size_t copied = 0;  // text[0, copied) is already in out
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!IdentChar(text[i])) {
      ++i;
      continue;
    }
    const size_t b = i;
    while (i < n && IdentChar(text[i])) ++i;
    if (!EndsWithSecret(text.substr(b, i - b))) continue;
    size_t k = i;
    if (k < n && (text[k] == '"' || text[k] == '\'')) ++k;
    while (k < n && text[k] == ' ') ++k;
    if (k >= n) break;
    size_t vb = 0, ve = 0;
    if (text[k] == '>' && b > 0 && text[b - 1] == '<') {
      vb = k + 1;
      ve = text.find('<', vb);
      if (ve == std::string_view::npos) ve = n;
    } else if (text[k] == '=' || text[k] == ':') {
      ++k;
      while (k < n && text[k] == ' ') ++k;
      if (k < n && (text[k] == '"' || text[k] == '\'')) {
        const char q = text[k];
        vb = k + 1;
        ve = vb;
        // A JSON string may hold escaped quotes; the value runs to the real end.
        while (ve < n && text[ve] != q) ve += (text[ve] == '\\' && q == '"' && ve + 1 < n) ? 2 : 1;
        if (ve > n) ve = n;
      } else {
        vb = k;
        ve = vb;
        while (ve < n && !ValueEnd(text[ve])) ++ve;
      }
    } else {
      continue;
    }
    if (ve > vb) {
      if (out.empty()) out.reserve(n + 8);
      out.append(text.substr(copied, vb - copied));
      out += "****";
      copied = ve;
    }
    i = ve > i ? ve : i;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace wyv
