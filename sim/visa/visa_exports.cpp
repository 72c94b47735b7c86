// The vi* functions of the VISA C interface, over the simulated instruments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "instrument.hpp"
#include "sim_config.hpp"

#define VISA_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace visa_sim {
namespace {

constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kMoreData = 0x3FFF0006;                 // VI_SUCCESS_MAX_CNT
constexpr std::int32_t kErrorTimeout = -1073807339;           // VI_ERROR_TMO
constexpr std::int32_t kErrorResourceNotFound = -1073807343;  // VI_ERROR_RSRC_NFOUND
constexpr std::int32_t kErrorInvalidObject = -1073807346;     // VI_ERROR_INV_OBJECT
constexpr std::uint32_t kTimeoutAttribute = 0x3FFF001A;
constexpr std::uint32_t kBaudAttribute = 0x3FFF0021;

struct Session {
  enum class Type { ResourceManager, Instrument, FindList } type;
  std::shared_ptr<Instrument> instrument;
  std::string input;                     // bytes written but not yet a full line
  std::vector<std::string> matches;      // find list: the matches still to hand out
  std::uint64_t timeout_ms = 2000;
  std::string pending;                   // the reply being read
  std::uint64_t baud = 0;                // serial links: the rate set, 0 when none
};

struct State {
  std::mutex mutex;
  std::string config_text;
  SimConfig config;
  std::map<std::string, std::shared_ptr<Instrument>> instruments;
  std::map<std::uint32_t, Session> sessions;
  std::uint32_t next_handle = 1;
  std::uint64_t oversize_left = 0;
};

// Time spent inside the vi* functions, so a benchmark can tell the simulator's share apart.
std::atomic<std::uint64_t> busy_ns{0};

struct Busy {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~Busy() {
    busy_ns += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
  }
};

State& state() {
  static State s;
  return s;
}

// Re-reads the configuration; a changed configuration starts fresh instruments.
void refresh(State& s) {
  std::string text = current_config_text();
  if (text == s.config_text && !s.instruments.empty()) return;
  s.config_text = text;
  s.config = parse_config(text);
  s.instruments.clear();
  for (const auto& ic : s.config.instruments) {
    s.instruments[ic.resource] =
        std::make_shared<Instrument>(ic.resource, ic.model, ic.tsp, ic.idn, ic.dut);
    s.instruments[ic.resource]->stall_trigger = s.config.faults.stall_trigger;
  }
}

bool failing(const State& s, const char* call, std::int32_t& status) {
  if (s.config.faults.fail_call != call) return false;
  status = s.config.faults.fail_status;
  return true;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// VISA resource names compare without regard to case.
std::shared_ptr<Instrument> find_instrument(State& s, const std::string& name) {
  for (auto& [resource, instrument] : s.instruments) {
    if (upper(resource) == upper(name)) return instrument;
  }
  return nullptr;
}

// "USB?*INSTR": the text before "?" opens the name, the text after "*" ends it.
bool matches_expression(const std::string& resource, const std::string& expression) {
  auto q = expression.find('?');
  auto star = expression.find('*');
  std::string prefix = expression.substr(0, q == std::string::npos ? star : q);
  std::string suffix = star == std::string::npos ? "" : expression.substr(star + 1);
  std::string r = upper(resource);
  return r.rfind(upper(prefix), 0) == 0 && r.size() >= suffix.size() &&
         r.compare(r.size() - suffix.size(), suffix.size(), upper(suffix)) == 0;
}

std::uint32_t add_session(State& s, Session session) {
  std::uint32_t handle = s.next_handle++;
  s.sessions.emplace(handle, std::move(session));
  return handle;
}

void copy_descriptor(char* out, const std::string& text) {
  std::size_t n = std::min<std::size_t>(text.size(), 255);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace
}  // namespace visa_sim

using namespace visa_sim;

VISA_SIM_EXPORT std::int32_t viOpenDefaultRM(std::uint32_t* manager) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  refresh(s);
  std::int32_t status;
  if (failing(s, "viOpenDefaultRM", status)) return status;
  *manager = add_session(s, Session{Session::Type::ResourceManager, nullptr, {}, {}, 2000, {}});
  return kSuccess;
}

VISA_SIM_EXPORT std::int32_t viOpen(std::uint32_t manager, const char* resource, std::uint32_t,
                                    std::uint32_t, std::uint32_t* session) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viOpen", status)) return status;
  auto it = s.sessions.find(manager);
  if (it == s.sessions.end() || it->second.type != Session::Type::ResourceManager) {
    return kErrorInvalidObject;
  }
  auto instrument = find_instrument(s, resource);
  if (!instrument) return kErrorResourceNotFound;
  *session = add_session(s, Session{Session::Type::Instrument, instrument, {}, {}, 2000, {}});
  return kSuccess;
}

VISA_SIM_EXPORT std::int32_t viClose(std::uint32_t handle) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viClose", status)) return status;
  return s.sessions.erase(handle) ? kSuccess : kErrorInvalidObject;
}

VISA_SIM_EXPORT std::int32_t viSetAttribute(std::uint32_t session, std::uint32_t attribute,
                                            std::uint64_t value) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viSetAttribute", status)) return status;
  auto it = s.sessions.find(session);
  if (it == s.sessions.end()) return kErrorInvalidObject;
  if (attribute == kTimeoutAttribute) it->second.timeout_ms = value;
  if (attribute == kBaudAttribute) it->second.baud = value;
  return kSuccess;
}

VISA_SIM_EXPORT std::int32_t viWrite(std::uint32_t session, const unsigned char* bytes,
                                     std::uint32_t count, std::uint32_t* written) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (written) *written = 0;
  std::int32_t status;
  if (failing(s, "viWrite", status)) return status;
  auto it = s.sessions.find(session);
  if (it == s.sessions.end() || !it->second.instrument) return kErrorInvalidObject;
  auto& sess = it->second;
  sess.input.append(reinterpret_cast<const char*>(bytes), count);
  std::size_t end;
  while ((end = sess.input.find('\n')) != std::string::npos) {
    std::string line = sess.input.substr(0, end);
    sess.input.erase(0, end + 1);
    sess.instrument->handle_line(line);
  }
  if (written) *written = count;
  return kSuccess;
}

VISA_SIM_EXPORT std::int32_t viRead(std::uint32_t session, unsigned char* buffer,
                                    std::uint32_t size, std::uint32_t* returned) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (returned) *returned = 0;
  std::int32_t status;
  if (failing(s, "viRead", status)) return status;
  auto it = s.sessions.find(session);
  if (it == s.sessions.end() || !it->second.instrument) return kErrorInvalidObject;
  auto& sess = it->second;
  if (s.config.faults.no_reply) return kErrorTimeout;

  auto& queue = sess.instrument->replies();
  if (sess.pending.empty() && s.oversize_left == 0) {
    if (queue.empty()) return kErrorTimeout;  // nothing to say: the read runs into its time-out
    sess.pending = queue.front();
    queue.pop_front();
    if (s.config.faults.reply_bytes > 0) {
      s.oversize_left = s.config.faults.reply_bytes;
      sess.pending.clear();
    }
  }
  if (s.oversize_left > 0) {
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, s.oversize_left));
    std::memset(buffer, '7', n);
    s.oversize_left -= n;
    if (returned) *returned = n;
    return s.oversize_left > 0 ? kMoreData : kSuccess;
  }
  auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, sess.pending.size()));
  std::memcpy(buffer, sess.pending.data(), n);
  sess.pending.erase(0, n);
  if (returned) *returned = n;
  return sess.pending.empty() ? kSuccess : kMoreData;
}

VISA_SIM_EXPORT std::int32_t viFindRsrc(std::uint32_t manager, const char* expression,
                                        std::uint32_t* find_list, std::uint32_t* count,
                                        char* first) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viFindRsrc", status)) return status;
  if (s.sessions.find(manager) == s.sessions.end()) return kErrorInvalidObject;
  std::vector<std::string> matches;
  for (const auto& [resource, instrument] : s.instruments) {
    if (matches_expression(resource, expression)) matches.push_back(resource);
  }
  if (matches.empty()) return kErrorResourceNotFound;
  if (count) *count = static_cast<std::uint32_t>(matches.size());
  copy_descriptor(first, matches.front());
  matches.erase(matches.begin());
  *find_list = add_session(s, Session{Session::Type::FindList, nullptr, {}, matches, 0, {}});
  return kSuccess;
}

#ifndef VISA_SIM_WITHOUT_FIND_NEXT
VISA_SIM_EXPORT std::int32_t viFindNext(std::uint32_t find_list, char* next) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viFindNext", status)) return status;
  auto it = s.sessions.find(find_list);
  if (it == s.sessions.end() || it->second.type != Session::Type::FindList) return kErrorInvalidObject;
  auto& matches = it->second.matches;
  if (matches.empty()) return kErrorResourceNotFound;
  copy_descriptor(next, matches.front());
  matches.erase(matches.begin());
  return kSuccess;
}
#endif

VISA_SIM_EXPORT std::uint64_t visa_sim_busy_ns() { return busy_ns.load(); }

// Test hooks: how many handles are open, the time-out of the newest instrument session of a
// resource, and the command lines an instrument has received.
VISA_SIM_EXPORT std::uint32_t visa_sim_open_handles() {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  return static_cast<std::uint32_t>(s.sessions.size());
}

VISA_SIM_EXPORT std::uint64_t visa_sim_timeout_ms(const char* resource) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::uint64_t timeout = 0;
  for (const auto& [handle, session] : s.sessions) {
    if (session.instrument && upper(session.instrument->resource()) == upper(resource)) {
      timeout = session.timeout_ms;
    }
  }
  return timeout;
}

VISA_SIM_EXPORT std::uint64_t visa_sim_baud(const char* resource) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::uint64_t baud = 0;
  for (const auto& [handle, session] : s.sessions) {
    if (session.instrument && upper(session.instrument->resource()) == upper(resource)) {
      baud = session.baud;
    }
  }
  return baud;
}

// The output state and source level of an instrument's first channel.
VISA_SIM_EXPORT int visa_sim_output(const char* resource, double* level) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return -1;
  const auto& ch = instrument->channels()[0];
  if (level) *level = ch.source_current ? ch.level_i : ch.level_v;
  return ch.output ? 1 : 0;
}

VISA_SIM_EXPORT std::size_t visa_sim_history(const char* resource, char* out, std::size_t size) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return 0;
  std::string joined;
  for (const auto& line : instrument->history()) joined += line + "\n";
  if (out != nullptr && size > 0) {
    std::size_t n = std::min(size - 1, joined.size());
    std::memcpy(out, joined.data(), n);
    out[n] = '\0';
  }
  return joined.size();
}

VISA_SIM_EXPORT std::size_t visa_sim_errors(const char* resource, char* out, std::size_t size) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return 0;
  std::string joined;
  for (const auto& e : instrument->errors()) joined += e + "\n";
  if (out != nullptr && size > 0) {
    std::size_t n = std::min(size - 1, joined.size());
    std::memcpy(out, joined.data(), n);
    out[n] = '\0';
  }
  return joined.size();
}
