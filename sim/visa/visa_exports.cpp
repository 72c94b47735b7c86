// The vi* functions of the VISA C interface, over the simulated instruments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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
constexpr std::int32_t kMoreData = 0x3FFF0006;                             // VI_SUCCESS_MAX_CNT
constexpr std::int32_t kErrorTimeout = -1073807339;                        // VI_ERROR_TMO
constexpr std::int32_t kErrorResourceNotFound = -1073807343;               // VI_ERROR_RSRC_NFOUND
constexpr std::int32_t kErrorInvalidObject = -1073807346;                  // VI_ERROR_INV_OBJECT
[[maybe_unused]] constexpr std::int32_t kErrorNotSupported = -1073807257;  // VI_ERROR_NSUP_OPER
[[maybe_unused]] constexpr std::int32_t kErrorInvalidMode = -1073807215;   // VI_ERROR_INV_MODE
constexpr std::uint32_t kTimeoutAttribute = 0x3FFF001A;
constexpr std::uint32_t kBaudAttribute = 0x3FFF0021;

constexpr std::uint64_t kInfiniteTimeout = 0xFFFFFFFF;  // VI_TMO_INFINITE

struct Session {
  enum class Type { ResourceManager, Instrument, FindList } type = Type::Instrument;
  std::shared_ptr<Instrument> instrument;
  std::string input;                 // bytes written but not yet a full line
  std::vector<std::string> matches;  // find list: the matches still to hand out
  std::uint64_t timeout_ms = 2000;
  std::string pending;              // the reply being read
  std::uint64_t baud = 0;           // serial links: the rate set, 0 when none
  std::uint64_t oversize_left = 0;  // bytes still to come of an oversized reply
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;  // a reply was queued or the output cleared
  std::string config_text;
  SimConfig config;
  std::map<std::string, std::shared_ptr<Instrument>> instruments;
  std::map<std::uint32_t, Session> sessions;
  std::uint32_t next_handle = 1;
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

void apply_faults(State& s, const Faults& faults) {
  s.config.faults = faults;
  for (auto& [resource, instrument] : s.instruments) {
    instrument->stall_trigger = faults.stall_trigger;
    instrument->reply_delay = faults.late_reply_ms / 1000;
  }
}

// Re-reads the configuration. Changed instruments start fresh; changed faults alone keep the
// instruments as they are, so a test can break a link and mend it again.
void refresh(State& s) {
  std::string text = current_config_text();
  if (text == s.config_text && !s.instruments.empty()) return;
  SimConfig config;
  try {
    config = parse_config(text);
  } catch (const std::exception&) {
    config = parse_config("{}");  // a configuration of the wrong shape offers nothing
  }
  s.config_text = text;
  bool same_instruments =
      config.instruments_text == s.config.instruments_text && !s.instruments.empty();
  Faults faults = config.faults;
  if (!same_instruments) {
    s.config = std::move(config);
    s.instruments.clear();
    TimeModel time;
    time.scale = s.config.time_scale;
    time.line_hz = s.config.line_hz;
    for (const auto& ic : s.config.instruments) {
      s.instruments[ic.resource] =
          std::make_shared<Instrument>(ic.resource, ic.model, ic.tsp, ic.idn, ic.duts, time);
    }
  }
  apply_faults(s, faults);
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

Session new_session(Session::Type type, std::shared_ptr<Instrument> instrument) {
  Session session;
  session.type = type;
  session.instrument = std::move(instrument);
  return session;
}

std::uint32_t add_session(State& s, Session session) {
  std::uint32_t handle = s.next_handle++;
  s.sessions.emplace(handle, std::move(session));
  return handle;
}

// The 2400's RS-232 port takes ^C (3) or ^X (24) as a break: it clears any pending operation
// and discards any pending output, at the character, without waiting for a line's end.
bool breaks_on(const Instrument& instrument, unsigned char byte) {
  return (byte == 0x03 || byte == 0x18) && instrument.model() == Model::K2400 &&
         instrument.serial_line();
}

void record_state(const State& s, Instrument& instrument) {
  if (s.config.state_log.empty()) return;
  std::FILE* file = std::fopen(s.config.state_log.c_str(), "a");
  if (file == nullptr) return;
  auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  double now = instrument.time().now();
  auto& channels = instrument.channels();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    auto describe = [](const Channel& ch) {
      return std::string(ch.output ? "on" : "off") + "," +
             std::to_string(ch.source_current ? ch.level_i : ch.level_v);
    };
    std::fprintf(file, "%lld %s %s now=%s end=%s\n", static_cast<long long>(wall_ms),
                 instrument.resource().c_str(), channels[i].name.c_str(),
                 describe(instrument.channel_at(i, now)).c_str(),
                 describe(instrument.channel_at_end(i)).c_str());
  }
  std::fclose(file);
}

// A read from a serial line: the reply's bytes as they have come down the line, until its end
// (its line feed), until the buffer is full, or until the time-out, which answers the bytes
// that did come with VI_ERROR_TMO, as VISA does.
std::int32_t read_serial(State& s, std::unique_lock<std::mutex>& hold, std::uint32_t session,
                         Instrument& instrument, unsigned char* buffer, std::uint32_t size,
                         std::uint32_t* returned, std::chrono::steady_clock::time_point deadline) {
  const TimeModel& time = instrument.time();
  std::uint32_t got = 0;
  while (true) {
    if (s.sessions.find(session) == s.sessions.end()) return kErrorInvalidObject;
    auto& queue = instrument.replies();
    auto wake = deadline;
    if (!s.config.faults.no_reply && !queue.empty()) {
      auto& front = queue.front();
      std::size_t come = instrument.arrived(front, time.now());
      auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size - got, come - front.taken));
      std::memcpy(buffer + got, front.text.data() + front.taken, n);
      front.taken += n;
      got += n;
      if (returned) *returned = got;
      if (front.taken == front.text.size()) {
        queue.pop_front();
        return kSuccess;
      }
      if (got == size) return kMoreData;
      std::size_t wanted = std::min(front.text.size(), front.taken + (size - got));
      wake = std::min(wake, time.real(instrument.arrival(front, wanted)));
    }
    if (std::chrono::steady_clock::now() >= deadline) return kErrorTimeout;
    s.changed.wait_until(hold, wake);
  }
}

// A test hook's text into the caller's buffer, cut to fit; its whole length, so the caller can
// ask again with room for all of it.
std::size_t copy_text(const std::string& text, char* out, std::size_t size) {
  if (out != nullptr && size > 0) {
    std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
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
  *manager = add_session(s, new_session(Session::Type::ResourceManager, nullptr));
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
  *session = add_session(s, new_session(Session::Type::Instrument, instrument));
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
  if (attribute == kBaudAttribute) {
    it->second.baud = value;
    // The instrument is set to the rate the host uses, as an operator matches the two.
    if (it->second.instrument && it->second.instrument->serial_line())
      it->second.instrument->set_line_rate(static_cast<double>(value));
  }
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
  std::uint32_t taken = count;
  if (s.config.faults.short_write_bytes)
    taken = std::min(count, *s.config.faults.short_write_bytes);
  for (std::uint32_t i = 0; i < taken; ++i) {
    if (breaks_on(*sess.instrument, bytes[i])) {
      sess.input.clear();
      sess.instrument->clear_output();
    } else {
      sess.input.push_back(static_cast<char>(bytes[i]));
    }
  }
  std::size_t end;
  while ((end = sess.input.find('\n')) != std::string::npos) {
    std::string line = sess.input.substr(0, end);
    sess.input.erase(0, end + 1);
    sess.instrument->handle_line(line);
  }
  if (written) *written = taken;
  record_state(s, *sess.instrument);
  s.changed.notify_all();
  return kSuccess;
}

// A read waits, up to the session's time-out in instrument time, for the next reply of the
// instrument's output queue; a reply that comes later stays queued for whoever reads next, as
// on a real instrument. A serial line delivers it at the line's rate.
VISA_SIM_EXPORT std::int32_t viRead(std::uint32_t session, unsigned char* buffer,
                                    std::uint32_t size, std::uint32_t* returned) {
  Busy busy;
  auto& s = state();
  std::unique_lock<std::mutex> hold(s.mutex);
  if (returned) *returned = 0;
  std::int32_t status;
  if (failing(s, "viRead", status)) return status;
  auto it = s.sessions.find(session);
  if (it == s.sessions.end() || !it->second.instrument) return kErrorInvalidObject;
  auto instrument = it->second.instrument;
  // Every way out of the read records the state, the lock still held.
  struct Recorded {
    const State& s;
    Instrument& instrument;
    ~Recorded() { record_state(s, instrument); }
  } recorded{s, *instrument};
  const TimeModel& time = instrument->time();
  std::uint64_t timeout_ms = it->second.timeout_ms;
  auto deadline = timeout_ms >= kInfiniteTimeout
                      ? std::chrono::steady_clock::time_point::max()
                      : std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(timeout_ms / 1000.0 * time.scale));
  // An oversized reply stands in for a whole one; it is handed over as a bus hands it over.
  if (instrument->serial_line() && s.config.faults.reply_bytes == 0) {
    return read_serial(s, hold, session, *instrument, buffer, size, returned, deadline);
  }
  while (true) {
    it = s.sessions.find(session);
    if (it == s.sessions.end()) return kErrorInvalidObject;  // closed meanwhile
    auto& sess = it->second;
    if (!sess.pending.empty() || sess.oversize_left > 0) break;
    auto& queue = instrument->replies();
    auto now = std::chrono::steady_clock::now();
    if (!s.config.faults.no_reply && !queue.empty() && time.real(queue.front().ready) <= now) {
      sess.pending = queue.front().text;
      queue.pop_front();
      if (s.config.faults.reply_bytes > 0) {
        sess.oversize_left = s.config.faults.reply_bytes;
        sess.pending.clear();
      }
      break;
    }
    if (now >= deadline) return kErrorTimeout;
    auto wake = deadline;
    if (!s.config.faults.no_reply && !queue.empty())
      wake = std::min(wake, time.real(queue.front().ready));
    s.changed.wait_until(hold, wake);
  }
  auto& sess = it->second;
  if (sess.oversize_left > 0) {
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, sess.oversize_left));
    std::memset(buffer, '7', n);
    sess.oversize_left -= n;
    if (returned) *returned = n;
    return sess.oversize_left > 0 ? kMoreData : kSuccess;
  }
  auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, sess.pending.size()));
  std::memcpy(buffer, sess.pending.data(), n);
  sess.pending.erase(0, n);
  if (returned) *returned = n;
  return sess.pending.empty() ? kSuccess : kMoreData;
}

// A device clear: the instrument drops its output queue and ends a script it is running, and the
// session drops what it had half read or half written. A serial line carries no device clear:
// there VISA flushes the host's buffers only, and a reply the instrument is still working on
// arrives afterwards.
VISA_SIM_EXPORT std::int32_t viClear(std::uint32_t session) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viClear", status)) return status;
  auto it = s.sessions.find(session);
  if (it == s.sessions.end() || !it->second.instrument) return kErrorInvalidObject;
  it->second.pending.clear();
  it->second.oversize_left = 0;
  it->second.input.clear();
  if (it->second.instrument->serial_line()) {
    it->second.instrument->flush_sent();
  } else {
    it->second.instrument->clear_output();
  }
  record_state(s, *it->second.instrument);
  s.changed.notify_all();
  return kSuccess;
}

#ifndef VISA_SIM_WITHOUT_GPIB_REN
// The remote-enable line and go-to-local. GPIB, USB488 and LAN instrument sessions have them;
// serial lines and sockets do not. Modes: 0 release the line, 1 assert it, 2 release it and
// send go-to-local, 3 assert it and address the device, 4 local lockout, 5 address the device
// with lockout, 6 go-to-local with the line left as it is. Releasing the line or go-to-local
// leaves remote; addressing enters it.
VISA_SIM_EXPORT std::int32_t viGpibControlREN(std::uint32_t session, std::uint16_t mode) {
  Busy busy;
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viGpibControlREN", status)) return status;
  auto it = s.sessions.find(session);
  if (it == s.sessions.end() || !it->second.instrument) return kErrorInvalidObject;
  auto& instrument = *it->second.instrument;
  std::string name = upper(instrument.resource());
  bool bus = name.rfind("GPIB", 0) == 0 || name.rfind("USB", 0) == 0 ||
             (name.rfind("TCPIP", 0) == 0 && name.find("::SOCKET") == std::string::npos);
  if (!bus) return kErrorNotSupported;
  if (mode > 6) return kErrorInvalidMode;
  if (mode == 0 || mode == 2 || mode == 6) instrument.remote = false;
  if (mode == 3 || mode == 5) instrument.remote = true;
  return kSuccess;
}
#endif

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
  Session list = new_session(Session::Type::FindList, nullptr);
  list.matches = matches;
  *find_list = add_session(s, std::move(list));
  return kSuccess;
}

#ifndef VISA_SIM_WITHOUT_FIND_NEXT
VISA_SIM_EXPORT std::int32_t viFindNext(std::uint32_t find_list, char* next) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::int32_t status;
  if (failing(s, "viFindNext", status)) return status;
  auto it = s.sessions.find(find_list);
  if (it == s.sessions.end() || it->second.type != Session::Type::FindList)
    return kErrorInvalidObject;
  auto& matches = it->second.matches;
  if (matches.empty()) return kErrorResourceNotFound;
  copy_descriptor(next, matches.front());
  matches.erase(matches.begin());
  return kSuccess;
}
#endif

VISA_SIM_EXPORT std::uint64_t visa_sim_busy_ns() { return busy_ns.load(); }

// Switches the faults (a JSON object, as under "faults") on live sessions; the instruments keep
// their state.
VISA_SIM_EXPORT void visa_sim_set_faults(const char* faults) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  refresh(s);  // the configuration first, so that it does not override these faults later
  apply_faults(s, parse_faults(faults == nullptr ? "" : faults));
  s.changed.notify_all();
}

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

// The output state and source level of an instrument's first channel, as they stand now while
// a script runs.
VISA_SIM_EXPORT int visa_sim_output(const char* resource, double* level) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return -1;
  auto ch = instrument->channel_at(0, instrument->time().now());
  if (level) *level = ch.source_current ? ch.level_i : ch.level_v;
  return ch.output ? 1 : 0;
}

// 1 when the instrument is in remote, 0 in local, -1 when there is no such instrument.
VISA_SIM_EXPORT int visa_sim_remote(const char* resource) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return -1;
  return instrument->remote ? 1 : 0;
}

// The same for channel `index` (from 0); -1 when the instrument has no such channel.
VISA_SIM_EXPORT int visa_sim_channel_output(const char* resource, std::uint32_t index,
                                            double* level) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument || index >= instrument->channels().size()) return -1;
  auto ch = instrument->channel_at(index, instrument->time().now());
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
  return copy_text(joined, out, size);
}

VISA_SIM_EXPORT std::size_t visa_sim_errors(const char* resource, char* out, std::size_t size) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return 0;
  std::string joined;
  for (const auto& e : instrument->errors()) joined += e + "\n";
  return copy_text(joined, out, size);
}

// The timed changes of every channel of an instrument, one line each, oldest first:
// "<instrument seconds> <channel> <on|off> <level>".
VISA_SIM_EXPORT std::size_t visa_sim_state_history(const char* resource, char* out,
                                                   std::size_t size) {
  auto& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  auto instrument = find_instrument(s, resource);
  if (!instrument) return 0;
  std::string joined;
  char line[128];
  for (const auto& change : instrument->state_history()) {
    std::snprintf(line, sizeof line, "%.9f %s %s %.12g\n", change.at,
                  instrument->channels()[change.index].name.c_str(), change.output ? "on" : "off",
                  change.level);
    joined += line;
  }
  return copy_text(joined, out, size);
}
