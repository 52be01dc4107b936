// TDoDebug: the trace sink of one session context, and the one masking
// helper for secrets that every trace line, log row and echo goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uStringList.h"

// The sink signature: one line of text.
using TOnDebug = std::function<void(std::string_view)>;

// One per session context, used by one request on one thread. Each line is
// appended with one open-append-close of the file, written in a single
// write so that lines of concurrent requests sharing a file never interleave.
// The sink writes every text exactly as given: callers mask secrets first
// (wyv::MaskSecrets).
class TDoDebug {
 public:
  TDoDebug();
  ~TDoDebug() = default;
  TDoDebug(const TDoDebug&) = delete;
  TDoDebug& operator=(const TDoDebug&) = delete;

  // Activation: true points Msg at WriteMsg (outside service mode deleting an
  // old trace file and writing exedetails as the first line), false points it
  // at CollectMsg. An empty filename becomes "tracemsg.txt".
  bool Active() const { return fActive && !stopped_; }
  void SetActive(bool value);
  // True when a line given to Msg goes anywhere (the trace file, or the
  // lines kept in tracefile): callers build long lines only then.
  bool Listening() const {
    return fActive ? (bWriteFlag && !stopped_) || writelog : writelog || (!isservice && !debugcomp.empty());
  }

  // The current sink; callers trace with DoDebug.Msg(text).
  TOnDebug Msg;
  // False only when Msg is one of this object's own sinks and it would
  // drop the line (Listening is false): a caller may then skip building a
  // costly line. A sink set from outside always heeds.
  bool Heeds() const;

  // Trace file path; a bare name resolves against basedir when that is set.
  std::string filename = "tracemsg.txt";
  std::string debugcomp;
  std::string exedetails;
  std::string Vlx_logfname;
  // Folder that bare file names resolve against (the library's folder).
  std::string basedir;
  TStringList tracefile;
  bool isservice = false;
  bool bWriteFlag = true;
  bool writelog = false;
  // Bytes the trace file may take (0: no limit). The line that would pass
  // them is replaced by "Trace stopped at <n> bytes (maxtracebytes)"; from
  // then on the file takes no line and Active answers false, so callers
  // that check it build none.
  std::uint64_t maxbytes = 0;

  // The active sink: appends s as one CR LF line (after an empty line when s
  // starts with ">>"); a line mentioning "connectinfo" is not written. File
  // failures are reported through Log only, never raised.
  void WriteMsg(std::string_view s);
  // Holding: the active sink keeps its lines in memory, in order, instead of
  // writing them, so that a call whose caller is not yet accepted leaves no
  // file (nor folder) behind. ReleaseHeld creates the trace file's folder,
  // writes what was held and goes on writing; DropHeld forgets it.
  void Hold() { holding_ = true; }
  bool Holding() const { return holding_; }
  void ReleaseHeld();
  void DropHeld() {
    held_.clear();
    holding_ = false;
  }
  // The inactive sink: keeps s in tracefile when writelog is set, and again
  // outside service mode when debugcomp is set.
  void CollectMsg(std::string_view s);
  // Appends s to Vlx_logfname; does nothing in service mode. Raises
  // EInOutError when the file cannot be written.
  void Log(std::string_view s);
  void clear() {}

 private:
  std::string ResolvedPath(const std::string& name) const;
  bool fActive = false;
  bool holding_ = false;
  bool stopped_ = false;
  std::uint64_t bytes_ = 0;  // written or held since the activation
  std::string held_;  // the held lines, as they would have been written
  struct WriteSink {
    TDoDebug* d;
    void operator()(std::string_view s) const { d->WriteMsg(s); }
  };
  struct CollectSink {
    TDoDebug* d;
    void operator()(std::string_view s) const { d->CollectMsg(s); }
  };
};

namespace wyv {

// The one list of secret keys: "password", "pwd", "dbpwd", "token",
// "userauthkey", "seed", "redispwd", "apikey", "secret", "authorization".
const std::vector<std::string_view>& SecretKeys();

// True when name, without case, is a secret key or a name ending in one
// (MailPassword, sMapPassword, newpwd ...).
bool IsSecretKey(std::string_view name);

// The text with the value of every secret key replaced by "****". Finds the
// keys in the forms key=value, key: value, "key":"value", key='value',
// key="value" (XML attributes) and <key>value</key>, without case.
// Allocates only when something is masked.
std::string MaskSecrets(std::string_view text);

// True for the names that carry a session id, a bearer credential: "s",
// "sessionid" and "appsessionkey", compared whole, without case. Not secret
// keys: those match by suffix and also decide which request names never
// become variables; these are masked only where a value is written down.
bool IsSessionKey(std::string_view name);

// "****" when name is a secret key or a session key, else value unchanged.
std::string MaskValue(std::string_view name, std::string_view value);

}  // namespace wyv
