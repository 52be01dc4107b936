// The floor of one request: what a client of PostgreSQL sent for it,
// replayed through libpq exactly as it went, from many connections at once.
//
// The capture is the file bench/iview_vs_directus.sh records with its
// protocol relay between a client (wyvhost) and the server: for every
// connection the bytes the client sent, where the server answered, and the
// marks the script set around the request. A round trip is what the client
// sent between two answers of the server, once its last message asked for
// one (a sync or a simple query). The request is what went after the first
// mark and before the second, on the one connection that sent anything
// there.
//
//   uPgReplay_bench show CAPTURE
//     lists the request: its round trips, each call with its statement and
//     values, the syncs.
//   uPgReplay_bench run CAPTURE CONNINFO CLIENTS SECONDS [KEYTABLE]
//     replays the request over and over from CLIENTS connections for
//     SECONDS: every round trip in libpq's pipeline mode (a simple query on
//     its own), its calls left in one segment, the same calls with the
//     same values, the same syncs, a round trip's answers all read before
//     the next one goes. The statements the client had prepared before the
//     request are prepared once per connection before the clock starts;
//     one it prepared within the request is prepared within every replay.
//     The first value of the insert into KEYTABLE is the request's key:
//     wherever that value is sent, each replay sends a fresh one of the
//     same length. Prints "floor-requests", "floor-duration-us",
//     "floor-failed", "floor-p50-us" and "floor-p99-us" lines.
//   uPgReplay_bench pgbench CAPTURE OUT LAST KEYTABLE
//     writes the request as a pgbench script: one pipeline per round trip,
//     the values written into the statements, the key as :rid, and only the
//     statements up to the last one that begins with LAST (what follows it
//     is the session's reset, left out).
//
// Exits 2 when the capture holds no request or a message this replay does
// not know (it never replays something else than what was sent).
#include <libpq-fe.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/uDbBackend.h"
#include "uBenchTiming.h"

namespace {

using benchtime::Clock;

// One libpq call the client made, as its messages show it.
struct Call {
  enum Kind { kPrepare, kParams, kPrepared, kSync, kSimple } kind = kSync;
  std::string name;  // the prepared statement (kPrepare, kPrepared)
  std::string sql;   // kPrepare, kParams, kSimple
  std::vector<Oid> types;
  std::vector<std::optional<std::string>> values;
  std::vector<int> formats;  // one per value, empty when the client sent none (all text)
  int resultFormat = 0;
};

using Trip = std::vector<Call>;

struct Capture {
  std::map<std::string, std::string> startup;  // the startup message's settings
  std::map<std::string, Call> prepared;        // prepared before the request, by name: those it runs
  std::map<std::string, std::string> sqlOf;    // every statement the request runs by name
  std::vector<Trip> request;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "uPgReplay_bench: %s\n", why.c_str());
  std::exit(2);
}

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads the fields of one protocol message in order.
class Fields {
 public:
  explicit Fields(const std::string& body) : s_(body) {}
  Fields(std::string&&) = delete;
  std::string Str() {
    const std::size_t end = s_.find('\0', at_);
    if (end == std::string::npos) Fail("a message field runs past its message");
    std::string v = s_.substr(at_, end - at_);
    at_ = end + 1;
    return v;
  }
  std::int32_t Int32() {
    Need(4);
    const auto v = static_cast<std::int32_t>(Be32(reinterpret_cast<const unsigned char*>(s_.data() + at_)));
    at_ += 4;
    return v;
  }
  int Int16() {
    Need(2);
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data() + at_);
    at_ += 2;
    return static_cast<std::int16_t>((p[0] << 8) | p[1]);
  }
  std::string Bytes(std::size_t n) {
    Need(n);
    std::string v = s_.substr(at_, n);
    at_ += n;
    return v;
  }
  char Byte() { return Bytes(1)[0]; }

 private:
  void Need(std::size_t n) const {
    if (at_ + n > s_.size()) Fail("a message is shorter than its fields");
  }
  const std::string& s_;
  std::size_t at_ = 0;
};

struct Message {
  char type;
  std::string body;
};

// The client's messages of one connection, cut into round trips; a trip
// holds the messages whose first byte went in it.
struct Stream {
  std::string bytes;
  std::vector<std::size_t> tripStarts;  // offsets into bytes
  bool answered = false;                // the server answered since the client last sent
  bool asked = false;                   // the client's last message asks for an answer
  std::size_t parsed = 0;               // bytes cut into messages so far
  std::vector<std::pair<std::size_t, Message>> messages;  // offset, message
  bool started = false;                 // the startup message was read
  std::map<std::string, std::string> startup;
  std::optional<std::size_t> markFrom, markTo;  // byte offsets at the marks
};

void CutMessages(Stream& s) {
  while (true) {
    const std::size_t left = s.bytes.size() - s.parsed;
    const auto* p = reinterpret_cast<const unsigned char*>(s.bytes.data() + s.parsed);
    if (!s.started) {
      if (left < 8) return;
      const std::uint32_t len = Be32(p), code = Be32(p + 4);
      if (left < len) return;
      if (code == 80877103 || code == 80877104) {  // a request for encryption, refused by the relay
        s.parsed += len;
        continue;
      }
      s.started = true;
      const std::string body = s.bytes.substr(s.parsed + 8, len - 8);
      Fields f(body);
      for (std::string k = f.Str(); !k.empty(); k = f.Str()) s.startup[k] = f.Str();
      s.parsed += len;
      continue;
    }
    if (left < 5) return;
    const std::uint32_t len = Be32(p + 1);
    if (left < 1 + std::size_t{len}) return;
    s.messages.push_back({s.parsed, Message{static_cast<char>(p[0]), s.bytes.substr(s.parsed + 5, len - 4)}});
    s.asked = p[0] == 'S' || p[0] == 'Q' || p[0] == 'H' || p[0] == 'p' || p[0] == 'F';
    s.parsed += 1 + len;
  }
}

// The relay's records: a kind byte ('C' client bytes, 'S' the server
// answered, 'M' a mark, 'O' opened, 'E' ended), the connection (4 bytes),
// the length of what follows (4 bytes).
std::map<std::uint32_t, Stream> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::uint32_t, Stream> conns;
  int marks = 0;
  for (std::size_t at = 0; at + 9 <= all.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(all.data() + at);
    const char kind = static_cast<char>(p[0]);
    const std::uint32_t conn = Be32(p + 1), len = Be32(p + 5);
    if (at + 9 + len > all.size()) break;
    Stream& s = conns[conn];
    if (kind == 'C') {
      if (s.answered && s.asked) s.tripStarts.push_back(s.bytes.size());
      if (s.tripStarts.empty()) s.tripStarts.push_back(0);
      s.answered = false;
      s.bytes.append(all, at + 9, len);
      CutMessages(s);
    } else if (kind == 'S') {
      s.answered = true;
    } else if (kind == 'M') {
      ++marks;
      for (auto& [id, c] : conns) (marks == 1 ? c.markFrom : c.markTo) = c.bytes.size();
    }
    at += 9 + len;
  }
  if (marks < 2) Fail("the capture holds fewer than two marks");
  conns.erase(0);
  return conns;
}

std::vector<Trip> Calls(const std::vector<std::vector<Message>>& trips, std::map<std::string, Call>* prepared) {
  std::vector<Trip> out;
  for (const auto& msgs : trips) {
    Trip trip;
    std::optional<Call> parse;  // the unnamed statement parsed last
    for (const Message& m : msgs) {
      Fields f(m.body);
      switch (m.type) {
        case 'P': {
          Call c;
          c.name = f.Str();
          c.sql = f.Str();
          const int n = f.Int16();
          for (int i = 0; i < n; ++i) c.types.push_back(static_cast<Oid>(f.Int32()));
          if (c.name.empty()) {
            parse = std::move(c);
          } else {
            c.kind = Call::kPrepare;
            if (prepared) (*prepared)[c.name] = c;
            trip.push_back(std::move(c));
          }
          break;
        }
        case 'B': {
          if (!f.Str().empty()) Fail("a named portal is not replayed");
          Call c;
          c.name = f.Str();
          const int nf = f.Int16();
          std::vector<int> fmts;
          for (int i = 0; i < nf; ++i) fmts.push_back(f.Int16());
          const int nv = f.Int16();
          for (int i = 0; i < nv; ++i) {
            const std::int32_t len = f.Int32();
            c.values.push_back(len < 0 ? std::nullopt : std::optional<std::string>(f.Bytes(static_cast<std::size_t>(len))));
            if (nf > 0) c.formats.push_back(fmts[nf == 1 ? 0 : static_cast<std::size_t>(i)]);
          }
          const int nr = f.Int16();
          for (int i = 0; i < nr; ++i) c.resultFormat = f.Int16();
          if (nr > 1) Fail("results in mixed formats are not replayed");
          if (c.name.empty()) {
            if (!parse) Fail("a bind without its statement");
            c.kind = Call::kParams;
            c.sql = parse->sql;
            c.types = parse->types;
            parse.reset();
          } else {
            c.kind = Call::kPrepared;
          }
          trip.push_back(std::move(c));
          break;
        }
        case 'D':
          if (f.Byte() != 'P' || trip.empty() || (trip.back().kind != Call::kParams && trip.back().kind != Call::kPrepared))
            Fail("a describe of its own is not replayed");
          break;
        case 'E':
          f.Str();
          if (f.Int32() != 0) Fail("an execute of some rows only is not replayed");
          break;
        case 'S':
          trip.push_back(Call{});
          break;
        case 'Q': {
          Call c;
          c.kind = Call::kSimple;
          c.sql = f.Str();
          trip.push_back(std::move(c));
          break;
        }
        case 'X':
          break;
        case 'p':  // the password, before any request
          break;
        default:
          Fail(std::string("a message of type '") + m.type + "' is not replayed");
      }
    }
    if (!trip.empty()) out.push_back(std::move(trip));
  }
  return out;
}

Capture Load(const std::string& path) {
  auto conns = ReadRecords(path);
  Capture cap;
  const Stream* req = nullptr;
  for (const auto& [id, s] : conns) {
    if (!s.markFrom || s.bytes.size() <= *s.markFrom) continue;
    if (req) Fail("more than one connection sent something during the request");
    req = &s;
  }
  if (!req) Fail("no connection sent anything during the request");
  const std::size_t from = *req->markFrom, to = req->markTo.value_or(req->bytes.size());
  // Every round trip of the connection, as its messages: before the
  // request and within it.
  std::map<std::size_t, std::vector<Message>> before, during;
  for (const auto& [at, m] : req->messages) {
    if (at >= to) break;
    const auto trip = static_cast<std::size_t>(
        std::upper_bound(req->tripStarts.begin(), req->tripStarts.end(), at) - req->tripStarts.begin());
    (at < from ? before : during)[trip].push_back(m);
  }
  auto trips = [](std::map<std::size_t, std::vector<Message>>& m) {
    std::vector<std::vector<Message>> v;
    for (auto& [k, msgs] : m) v.push_back(std::move(msgs));
    return v;
  };
  Calls(trips(before), &cap.prepared);
  std::map<std::string, Call> within;
  cap.request = Calls(trips(during), &within);
  for (const auto& m : {cap.prepared, within})
    for (const auto& [name, c] : m) cap.sqlOf[name] = c.sql;
  cap.startup = req->startup;
  if (cap.request.empty()) Fail("the request holds no call");
  for (const auto& t : cap.request) {
    if (std::any_of(t.begin(), t.end(), [](const Call& c) { return c.kind == Call::kSimple; }) && t.size() > 1)
      Fail("a simple query shares its round trip");
    for (const Call& c : t)
      if (c.kind == Call::kPrepared && !within.count(c.name) && !cap.prepared.count(c.name))
        Fail("the statement " + c.name + " was never prepared on the connection");
  }
  // Only what the request runs is prepared ahead.
  std::set<std::string> used;
  for (const auto& t : cap.request)
    for (const Call& c : t)
      if (c.kind == Call::kPrepared && !within.count(c.name)) used.insert(c.name);
  std::erase_if(cap.prepared, [&](const auto& kv) { return !used.count(kv.first); });
  return cap;
}

std::string OneLine(const std::string& s, std::size_t max) {
  std::string o;
  for (char ch : s) {
    if (ch == '\n' || ch == '\t' || ch == '\r') ch = ' ';
    if (ch == ' ' && !o.empty() && o.back() == ' ') continue;
    o += ch;
  }
  return o.size() > max ? o.substr(0, max) + "..." : o;
}

int Show(const Capture& cap) {
  std::size_t syncs = 0, calls = 0;
  for (const auto& [name, c] : cap.prepared)
    std::printf("prepared once per connection: %s: %s\n", name.c_str(), OneLine(c.sql, 140).c_str());
  for (std::size_t t = 0; t < cap.request.size(); ++t)
    for (const Call& c : cap.request[t]) {
      if (c.kind == Call::kSync) {
        ++syncs;
        std::printf("%zu: sync\n", t + 1);
        continue;
      }
      ++calls;
      std::string line;
      if (c.kind == Call::kPrepare) line = "prepare " + c.name + ": " + c.sql;
      else if (c.kind == Call::kPrepared) line = "execute " + c.name + ": " + cap.sqlOf.at(c.name);
      else if (c.kind == Call::kSimple) line = "simple query: " + c.sql;
      else line = "unnamed: " + c.sql;
      std::printf("%zu: %s\n", t + 1, OneLine(line, 160).c_str());
    }
  std::printf("request: %zu round trips, %zu calls, %zu syncs, %zu statements prepared once per connection\n",
              cap.request.size(), calls, syncs, cap.prepared.size());
  return 0;
}

// The request's key: the first value of the insert into the table.
std::optional<std::string> KeyValue(const Capture& cap, const std::string& table) {
  const std::string head = "insert into " + table;
  for (const auto& t : cap.request)
    for (const Call& c : t) {
      const std::string& sql = c.kind == Call::kPrepared ? cap.sqlOf.at(c.name) : c.sql;
      std::string low = OneLine(sql, sql.size());
      std::transform(low.begin(), low.end(), low.begin(), [](unsigned char ch) { return std::tolower(ch); });
      while (!low.empty() && low[0] == ' ') low.erase(0, 1);
      if (low.compare(0, head.size(), head) == 0 && (low.size() == head.size() || low[head.size()] == ' ' ||
                                                     low[head.size()] == '(') &&
          !c.values.empty() && c.values[0])
        return c.values[0];
    }
  return std::nullopt;
}

struct Tally {
  long requests = 0, failed = 0;
  std::vector<double> latencies;  // microseconds
  Clock::time_point last;
};

// One connection replaying the request until the deadline.
class Replayer {
 public:
  Replayer(const Capture& cap, const std::string& conninfo, const std::optional<std::string>& key, int client)
      : cap_(cap), key_(key) {
    std::vector<const char*> keys{"dbname"}, vals{conninfo.c_str()};
    // The client's own settings travel as they did; where it connects and
    // as whom come from conninfo.
    for (const char* k : {"options", "client_encoding"})
      if (auto it = cap.startup.find(k); it != cap.startup.end()) {
        keys.push_back(k);
        vals.push_back(it->second.c_str());
      }
    keys.push_back("application_name");
    vals.push_back("wyvfloor");
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    c_ = PQconnectdbParams(keys.data(), vals.data(), 1);
    if (PQstatus(c_) != CONNECTION_OK) Fail(std::string("cannot connect: ") + PQerrorMessage(c_));
    for (const auto& [name, c] : cap.prepared) {
      PGresult* r = PQprepare(c_, name.c_str(), c.sql.c_str(), static_cast<int>(c.types.size()), c.types.data());
      if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail("cannot prepare " + name + ": " + PQerrorMessage(c_));
      PQclear(r);
    }
    if (key_) {
      // Fresh keys of the captured key's length, unique over the clients.
      keyNo_ = (static_cast<unsigned long long>(client) << 48) ^
               (static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()) &
                0xffffffffffffULL);
    }
  }
  ~Replayer() { PQfinish(c_); }
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  void Run(Clock::time_point until, Tally& t) {
    while (Clock::now() < until) {
      const auto t0 = Clock::now();
      const bool ok = Once();
      t.last = Clock::now();
      t.latencies.push_back(std::chrono::duration<double, std::micro>(t.last - t0).count());
      ++t.requests;
      if (!ok) ++t.failed;
    }
  }

 private:
  // One request: every round trip, its answers read whole before the next.
  bool Once() {
    std::string fresh;
    if (key_) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%016llx", ++keyNo_);
      fresh = buf;
      fresh = fresh.size() >= key_->size() ? fresh.substr(fresh.size() - key_->size())
                                           : std::string(key_->size() - fresh.size(), '0') + fresh;
    }
    bool ok = true;
    for (const Trip& trip : cap_.request) {
      if (trip[0].kind == Call::kSimple) {
        if (PQpipelineStatus(c_) != PQ_PIPELINE_OFF && !PQexitPipelineMode(c_)) return false;
        if (!PQsendQuery(c_, trip[0].sql.c_str())) return false;
        while (PGresult* r = PQgetResult(c_)) {
          ok = ok && PQresultStatus(r) != PGRES_FATAL_ERROR;
          PQclear(r);
        }
        continue;
      }
      if (PQpipelineStatus(c_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(c_)) return false;
      {
        std::optional<wyv::SocketCork> cork;
        if (trip.size() > 2) cork.emplace(PQsocket(c_));
        for (const Call& c : trip)
          if (!Send(c, fresh)) return false;
      }
      for (const Call& c : trip) {
        PGresult* r = PQgetResult(c_);
        if (!r) return false;
        const auto st = PQresultStatus(r);
        PQclear(r);
        if (c.kind == Call::kSync) {
          if (st != PGRES_PIPELINE_SYNC) return false;
          continue;
        }
        if (st == PGRES_FATAL_ERROR || st == PGRES_PIPELINE_ABORTED) ok = false;
        if (PGresult* extra = PQgetResult(c_)) {
          PQclear(extra);
          return false;
        }
      }
    }
    return ok;
  }

  bool Send(const Call& c, const std::string& fresh) {
    vals_.clear();
    lens_.clear();
    for (const auto& v : c.values) {
      const std::string* s = v ? &*v : nullptr;
      if (s && key_ && *s == *key_) s = &fresh;
      vals_.push_back(s ? s->data() : nullptr);
      lens_.push_back(s ? static_cast<int>(s->size()) : 0);
    }
    const int n = static_cast<int>(c.values.size());
    switch (c.kind) {
      case Call::kSync:
        return PQpipelineSync(c_) == 1;
      case Call::kPrepare:
        return PQsendPrepare(c_, c.name.c_str(), c.sql.c_str(), static_cast<int>(c.types.size()), c.types.data()) == 1;
      case Call::kParams:
        return PQsendQueryParams(c_, c.sql.c_str(), n, c.types.empty() ? nullptr : c.types.data(), vals_.data(),
                                 lens_.data(), Formats(c), c.resultFormat) == 1;
      case Call::kPrepared:
        return PQsendQueryPrepared(c_, c.name.c_str(), n, vals_.data(), lens_.data(), Formats(c),
                                   c.resultFormat) == 1;
      case Call::kSimple:
        break;
    }
    return false;
  }

  static const int* Formats(const Call& c) { return c.formats.empty() ? nullptr : c.formats.data(); }

  const Capture& cap_;
  std::optional<std::string> key_;
  unsigned long long keyNo_ = 0;
  PGconn* c_ = nullptr;
  std::vector<const char*> vals_;
  std::vector<int> lens_;
};

int Run(const Capture& cap, const std::string& conninfo, int clients, double seconds, const std::string& keyTable) {
  std::optional<std::string> key;
  if (!keyTable.empty()) {
    key = KeyValue(cap, keyTable);
    if (!key) Fail("the request inserts no row into " + keyTable);
  }
  std::vector<std::unique_ptr<Replayer>> reps;
  for (int i = 0; i < clients; ++i) reps.push_back(std::make_unique<Replayer>(cap, conninfo, key, i + 1));
  std::vector<Tally> tallies(static_cast<std::size_t>(clients));
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] { reps[static_cast<std::size_t>(i)]->Run(until, tallies[static_cast<std::size_t>(i)]); });
  for (auto& t : threads) t.join();
  long requests = 0, failed = 0;
  Clock::time_point last = start;
  std::vector<double> lat;
  for (const Tally& t : tallies) {
    requests += t.requests;
    failed += t.failed;
    last = std::max(last, t.last);
    lat.insert(lat.end(), t.latencies.begin(), t.latencies.end());
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * static_cast<double>(lat.size())))]; };
  std::printf("floor-requests %ld\nfloor-duration-us %.0f\nfloor-failed %ld\nfloor-p50-us %.0f\nfloor-p99-us %.0f\n",
              requests, std::chrono::duration<double, std::micro>(last - start).count(), failed, pct(0.50), pct(0.99));
  return 0;
}

// pgbench reads ":name" as a variable, also inside a literal.
std::string ColonFree(const std::string& literal) {
  std::string o;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == ':' && i + 1 < literal.size() && (std::isalpha(static_cast<unsigned char>(literal[i + 1])) || literal[i + 1] == '_'))
      o += "'||chr(58)||'";
    else
      o += literal[i];
  }
  return o;
}

std::string Literal(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  std::string o = "'";
  for (char ch : *v) o += ch == '\'' ? std::string("''") : std::string(1, ch);
  return ColonFree(o + "'");
}

// The statement with its values written in ($n outside a literal).
std::string Inline(const std::string& sql, const Call& c, const std::optional<std::string>& key) {
  std::string o;
  for (std::size_t i = 0; i < sql.size();) {
    if (sql[i] == '\'') {
      std::size_t j = i + 1;
      while (j < sql.size() && !(sql[j] == '\'' && (j + 1 >= sql.size() || sql[j + 1] != '\''))) j += sql[j] == '\'' ? 2 : 1;
      o += ColonFree(sql.substr(i, j + 1 - i));
      i = j + 1;
    } else if (sql[i] == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      std::size_t j = i + 1;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
      const std::size_t n = std::stoul(sql.substr(i + 1, j - i - 1));
      const auto& v = n >= 1 && n <= c.values.size() ? c.values[n - 1] : std::nullopt;
      o += key && v && *v == *key ? std::string(":rid") : Literal(v);
      i = j;
    } else {
      o += sql[i] == '\n' || sql[i] == '\r' ? ' ' : sql[i];
      ++i;
    }
  }
  return o;
}

int Pgbench(const Capture& cap, const std::string& out, const std::string& last, const std::string& keyTable) {
  const auto key = KeyValue(cap, keyTable);
  if (!key) Fail("the request inserts no row into " + keyTable);
  std::vector<std::vector<std::string>> trips;
  std::size_t keep = 0, seen = 0;
  for (const auto& t : cap.request) {
    trips.emplace_back();
    for (const Call& c : t) {
      if (c.kind != Call::kParams && c.kind != Call::kPrepared) continue;
      const std::string& sql = c.kind == Call::kPrepared ? cap.sqlOf.at(c.name) : c.sql;
      trips.back().push_back(Inline(sql, c, key));
      ++seen;
      std::string low = OneLine(sql, sql.size());
      std::transform(low.begin(), low.end(), low.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (low.rfind(last, 0) == 0) keep = seen;
    }
  }
  if (keep == 0) Fail("no statement begins with " + last);
  std::ofstream f(out);
  // Wide enough that no two requests of the run draw one id (a duplicate
  // key would abort the client).
  f << "\\set rid random(1, 9000000000000000000)\n";
  std::size_t n = 0;
  for (const auto& t : trips) {
    if (n >= keep || t.empty()) continue;
    f << "\\startpipeline\n";
    for (const auto& s : t)
      if (n++ < keep) f << s << ";\n";
    f << "\\endpipeline\n";
  }
  std::printf("prepared floor: %zu statements, the reset's %zu left out\n", keep, seen - keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "show") return Show(Load(a[1]));
  if ((a.size() == 5 || a.size() == 6) && a[0] == "run")
    return Run(Load(a[1]), a[2], std::atoi(a[3].c_str()), std::atof(a[4].c_str()), a.size() == 6 ? a[5] : "");
  if (a.size() == 5 && a[0] == "pgbench") return Pgbench(Load(a[1]), a[2], a[3], a[4]);
  std::fprintf(stderr,
               "usage: uPgReplay_bench show CAPTURE\n"
               "       uPgReplay_bench run CAPTURE CONNINFO CLIENTS SECONDS [KEYTABLE]\n"
               "       uPgReplay_bench pgbench CAPTURE OUT LAST KEYTABLE\n");
  return 2;
}
