// TSP runs in Lua 5.4 against proxy objects for the SMU channels. Every attribute an object does
// not have is a run-time error, as on the instrument, so a script with a wrong name fails.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "instrument.hpp"

namespace visa_sim {

namespace {

enum class Kind {
  Channel2600,
  Source2600,
  Measure2600,  // smua / smub
  Smu2450,
  Source2450,
  Measure2450,
  ILimit2450,
  VLimit2450,
  Autozero2450,  // smu
};

struct Proxy {
  Kind kind;
  Channel* channel;
  Instrument* instrument;
};

const char* kMeta = "visa_sim.proxy";

Instrument& instrument_of(lua_State* L) {
  return *static_cast<Instrument*>(lua_touserdata(L, lua_upvalueindex(1)));
}

void push_proxy(lua_State* L, Kind kind, Channel* channel, Instrument* instrument) {
  auto* p = static_cast<Proxy*>(lua_newuserdatauv(L, sizeof(Proxy), 0));
  *p = {kind, channel, instrument};
  luaL_setmetatable(L, kMeta);
}

Proxy& self(lua_State* L, int index) {
  return *static_cast<Proxy*>(luaL_checkudata(L, index, kMeta));
}

// Methods are closures over the proxy (TSP calls them without self).
using Method = int (*)(lua_State* L, Proxy& p);

int call_method(lua_State* L) {
  auto* p = static_cast<Proxy*>(lua_touserdata(L, lua_upvalueindex(1)));
  auto method = reinterpret_cast<Method>(lua_touserdata(L, lua_upvalueindex(2)));
  return method(L, *p);
}

void push_method(lua_State* L, int proxy_index, Method method) {
  lua_pushvalue(L, proxy_index);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(method));
  lua_pushcclosure(L, call_method, 2);
}

int measure_now(lua_State* L, Proxy& p, Channel::Measure what) {
  p.instrument->spend_measurement(*p.channel);
  lua_pushnumber(L, p.channel->measured(what));
  return 1;
}

struct Property {
  std::function<void(lua_State*, Proxy&, int self_index)> get;
  std::function<void(lua_State*, Proxy&, int value_index)> set;  // empty: read-only
};

double number_arg(lua_State* L, int index) { return luaL_checknumber(L, index); }

// A value the instrument refuses: its error goes to the queue and the statement has no effect,
// while the script goes on with the next one. Only a run-time error aborts a TSP script.
void refuse(Proxy& p, bool high) {
  p.instrument->error(out_of_range_error(p.instrument->model(), high));
}

// A value the instrument takes only inside [lo, hi]; outside it the instrument queues
// "parameter out of range" and keeps the setting it had.
bool within(Proxy& p, double value, double lo, double hi) {
  if (value >= lo && value <= hi) return true;
  p.instrument->error("-222,\"Parameter data out of range\"");
  return false;
}

Property bounded(double Channel::*member, double lo, double hi) {
  return {[member](lua_State* L, Proxy& p, int) { lua_pushnumber(L, p.channel->*member); },
          [member, lo, hi](lua_State* L, Proxy& p, int v) {
            double value = number_arg(L, v);
            if (within(p, value, lo, hi)) p.channel->*member = value;
          }};
}

bool& autorange_of(Channel& c, bool volts) { return volts ? c.autorange_v : c.autorange_i; }
double& range_of(Channel& c, bool volts) { return volts ? c.range_v : c.range_i; }

// The smallest source range that holds `magnitude`, or 0 when none does.
double fitting_range(Model model, bool volts, double magnitude) {
  for (double range : source_ranges(model, volts)) {
    if (magnitude <= range * (1 + 1e-12)) return range;
  }
  return 0;
}

// Whether `value` fits the channel's fixed source range, with that range's share over full scale
// ("If a manual source range is selected, the level cannot exceed the range"); any value fits
// while the source autoranges.
bool fits_fixed_range(Proxy& p, double value, bool volts) {
  if (autorange_of(*p.channel, volts)) return true;
  double bound = range_of(*p.channel, volts) * over_range(p.instrument->model());
  return std::fabs(value) <= bound * (1 + 1e-12);
}

// The 2600B takes a level beyond a fixed source range while the output is off and returns the
// error only when the output is turned on (its reference manual, "Range considerations").
bool range_checked_at_output_on(Proxy& p) {
  return p.instrument->model() == Model::K2600 && !p.channel->output;
}

// Whether the instrument takes a level: within the model's range and, on a fixed source range,
// within that range (on a 2600B with the output off, later). A level it does not take is refused.
bool level_taken(Proxy& p, double value, bool volts) {
  Ranges most = ranges_of(p.instrument->model());
  bool within_model = std::fabs(value) <= (volts ? most.volts : most.amps) * (1 + 1e-12);
  if (within_model && (range_checked_at_output_on(p) || fits_fixed_range(p, value, volts)))
    return true;
  refuse(p, value > 0);
  return false;
}

Property source_level(double Channel::*member, bool volts) {
  return {[member](lua_State* L, Proxy& p, int) { lua_pushnumber(L, p.channel->*member); },
          [member, volts](lua_State* L, Proxy& p, int v) {
            double value = number_arg(L, v);
            if (level_taken(p, value, volts)) p.channel->*member = value;
          }};
}

// Limits are magnitudes; below the smallest (a limit of 0 among them) is "too small".
Property source_limit(double Channel::*member, bool volts) {
  return {[member](lua_State* L, Proxy& p, int) { lua_pushnumber(L, p.channel->*member); },
          [member, volts](lua_State* L, Proxy& p, int v) {
            double value = number_arg(L, v);
            LimitSpan span = p.instrument->limit_span(volts);
            double magnitude = std::fabs(value);
            if (magnitude < span.lo * (1 - 1e-12)) return refuse(p, false);
            if (magnitude > span.hi * (1 + 1e-12)) return refuse(p, true);
            p.channel->*member = value;
          }};
}

// Setting a source range fixes the smallest range that holds the value; reading it gives the
// range in use, the one autorange chose for the level when it is on.
Property source_range(bool volts, std::function<bool(const Channel&)> sources_volts = nullptr) {
  auto which = [volts, sources_volts](const Channel& c) {
    return sources_volts ? sources_volts(c) : volts;
  };
  return {[which](lua_State* L, Proxy& p, int) {
            bool v = which(*p.channel);
            double level = v ? p.channel->level_v : p.channel->level_i;
            lua_pushnumber(L, autorange_of(*p.channel, v)
                                  ? fitting_range(p.instrument->model(), v, std::fabs(level))
                                  : range_of(*p.channel, v));
          },
          [which](lua_State* L, Proxy& p, int value_index) {
            bool v = which(*p.channel);
            double range =
                fitting_range(p.instrument->model(), v, std::fabs(number_arg(L, value_index)));
            if (range == 0) return refuse(p, true);
            range_of(*p.channel, v) = range;
            autorange_of(*p.channel, v) = false;
          }};
}

// Autorange off keeps the range autorange had chosen for the present level.
Property source_autorange(bool volts, std::function<bool(const Channel&)> sources_volts = nullptr) {
  auto which = [volts, sources_volts](const Channel& c) {
    return sources_volts ? sources_volts(c) : volts;
  };
  return {[which](lua_State* L, Proxy& p, int) {
            lua_pushinteger(L, autorange_of(*p.channel, which(*p.channel)) ? 1 : 0);
          },
          [which](lua_State* L, Proxy& p, int value_index) {
            bool v = which(*p.channel);
            bool on = luaL_checkinteger(L, value_index) != 0;
            if (!on && autorange_of(*p.channel, v)) {
              double level = v ? p.channel->level_v : p.channel->level_i;
              double range = fitting_range(p.instrument->model(), v, std::fabs(level));
              range_of(*p.channel, v) =
                  range > 0 ? range : source_ranges(p.instrument->model(), v).back();
            }
            autorange_of(*p.channel, v) = on;
          }};
}

Property constant(lua_Integer value) {
  return {[value](lua_State* L, Proxy&, int) { lua_pushinteger(L, value); }, {}};
}

Property child(Kind kind) {
  return {[kind](lua_State* L, Proxy& p, int) { push_proxy(L, kind, p.channel, p.instrument); },
          {}};
}

Property method(Method m) {
  return {[m](lua_State* L, Proxy&, int self_index) { push_method(L, self_index, m); }, {}};
}

// Accepted and ignored: ranges, auto-range and auto-zero switches the model does not simulate.
Property ignored() {
  return {[](lua_State* L, Proxy&, int) { lua_pushinteger(L, 0); }, [](lua_State*, Proxy&, int) {}};
}

// Turning on a 2600B whose level lies beyond its fixed source range is refused: the error goes to
// the queue and the output stays off.
Property output_state() {
  return {[](lua_State* L, Proxy& p, int) { lua_pushinteger(L, p.channel->output ? 1 : 0); },
          [](lua_State* L, Proxy& p, int v) {
            bool on = luaL_checkinteger(L, v) != 0;
            if (on && range_checked_at_output_on(p)) {
              bool volts = !p.channel->source_current;
              double level = volts ? p.channel->level_v : p.channel->level_i;
              if (!fits_fixed_range(p, level, volts)) return refuse(p, level > 0);
            }
            p.channel->output = on;
          }};
}

// The 2450 has one source range setting, that of the source function in use.
bool sources_volts(const Channel& c) { return !c.source_current; }

// The 2450's measurement set-up, from its TSP reference: integration time, auto-zero and sensing
// belong to the selected measure function (`smu.measure.func` brings a function's own back);
// readback belongs to the source function; the terminals are one setting of the instrument,
// `smu.terminals` in the current manual and `smu.measure.terminals` in earlier ones.
using Table = std::map<std::string, Property>;

Channel::MeasureSetup& selected_setup(Proxy& p) { return p.channel->setup(p.channel->measure); }

Property switch_of(bool Channel::MeasureSetup::*member) {
  return {[member](lua_State* L, Proxy& p, int) {
            lua_pushinteger(L, selected_setup(p).*member ? 1 : 0);
          },
          [member](lua_State* L, Proxy& p, int v) {
            selected_setup(p).*member = luaL_checkinteger(L, v) != 0;
          }};
}

Property terminals() {
  return {[](lua_State* L, Proxy& p, int) { lua_pushinteger(L, p.channel->rear_terminals); },
          [](lua_State* L, Proxy& p, int v) {
            auto t = luaL_checkinteger(L, v);
            if (t != 0 && t != 1) luaL_error(L, "invalid terminals");
            p.channel->select_terminals(t == 1);
          }};
}

void add_2450_setup(std::map<Kind, Table>& t) {
  auto& smu = t[Kind::Smu2450];
  smu["SENSE_2WIRE"] = constant(0);
  smu["SENSE_4WIRE"] = constant(1);
  smu["TERMINALS_FRONT"] = constant(0);
  smu["TERMINALS_REAR"] = constant(1);
  smu["terminals"] = terminals();
  auto& measure = t[Kind::Measure2450];
  measure["terminals"] = terminals();
  measure["nplc"] = {[](lua_State* L, Proxy& p, int) { lua_pushnumber(L, selected_setup(p).nplc); },
                     [](lua_State* L, Proxy& p, int v) {
                       double value = number_arg(L, v);
                       if (within(p, value, 0.01, 10)) selected_setup(p).nplc = value;
                     }};
  measure["sense"] = switch_of(&Channel::MeasureSetup::remote_sense);
  measure["autozero"] = child(Kind::Autozero2450);
  t[Kind::Autozero2450] = {{"enable", switch_of(&Channel::MeasureSetup::autozero)}};
  t[Kind::Source2450]["readback"] = {
      [](lua_State* L, Proxy& p, int) {
        lua_pushinteger(L, p.channel->readback[p.channel->source_current ? 1 : 0]);
      },
      [](lua_State* L, Proxy& p, int v) {
        p.channel->readback[p.channel->source_current ? 1 : 0] = luaL_checkinteger(L, v) != 0;
      }};
}

const std::map<std::string, Property>& properties(Kind kind) {
  static const std::map<Kind, std::map<std::string, Property>> table = [] {
    std::map<Kind, std::map<std::string, Property>> t;
    t[Kind::Channel2600] = {
        {"source", child(Kind::Source2600)},
        {"measure", child(Kind::Measure2600)},
        {"OUTPUT_OFF", constant(0)},
        {"OUTPUT_ON", constant(1)},
        {"OUTPUT_DCAMPS", constant(0)},
        {"OUTPUT_DCVOLTS", constant(1)},
        {"AUTORANGE_OFF", constant(0)},
        {"AUTORANGE_ON", constant(1)},
        {"reset", method([](lua_State*, Proxy& p) {
           p.channel->reset();
           p.instrument->note_change(*p.channel);
           return 0;
         })},
    };
    t[Kind::Source2600] = {
        {"output", output_state()},
        {"func",
         {[](lua_State* L, Proxy& p, int) {
            lua_pushinteger(L, p.channel->source_current ? 0 : 1);
          },
          [](lua_State* L, Proxy& p, int v) {
            p.channel->source_current = luaL_checkinteger(L, v) == 0;
          }}},
        {"levelv", source_level(&Channel::level_v, true)},
        {"leveli", source_level(&Channel::level_i, false)},
        {"limitv", source_limit(&Channel::limit_v, true)},
        {"limiti", source_limit(&Channel::limit_i, false)},
        {"rangev", source_range(true)},
        {"rangei", source_range(false)},
        {"autorangev", source_autorange(true)},
        {"autorangei", source_autorange(false)},
    };
    t[Kind::Measure2600] = {
        {"nplc", bounded(&Channel::nplc, 0.001, 25)},
        {"rangev", ignored()},
        {"rangei", ignored()},
        {"autorangev", ignored()},
        {"autorangei", ignored()},
        {"autozero", ignored()},
        {"i", method([](lua_State* L, Proxy& p) {
           return measure_now(L, p, Channel::Measure::Current);
         })},
        {"v", method([](lua_State* L, Proxy& p) {
           return measure_now(L, p, Channel::Measure::Voltage);
         })},
        {"r", method([](lua_State* L, Proxy& p) {
           return measure_now(L, p, Channel::Measure::Resistance);
         })},
        {"iv", method([](lua_State* L, Proxy& p) {
           p.instrument->spend_measurement(*p.channel);
           lua_pushnumber(L, p.channel->measured(Channel::Measure::Current));
           lua_pushnumber(L, p.channel->measured(Channel::Measure::Voltage));
           return 2;
         })},
    };
    t[Kind::Smu2450] = {
        {"source", child(Kind::Source2450)},
        {"measure", child(Kind::Measure2450)},
        {"OFF", constant(0)},
        {"ON", constant(1)},
        {"FUNC_DC_CURRENT", constant(0)},
        {"FUNC_DC_VOLTAGE", constant(1)},
        {"FUNC_RESISTANCE", constant(2)},
        {"reset", method([](lua_State*, Proxy& p) {
           p.channel->reset();
           p.instrument->note_change(*p.channel);
           return 0;
         })},
    };
    t[Kind::Source2450] = {
        {"output", output_state()},
        {"func",
         {[](lua_State* L, Proxy& p, int) {
            lua_pushinteger(L, p.channel->source_current ? 0 : 1);
          },
          [](lua_State* L, Proxy& p, int v) {
            auto f = luaL_checkinteger(L, v);
            if (f != 0 && f != 1) luaL_error(L, "invalid source function");
            p.channel->source_current = f == 0;
          }}},
        {"level",
         {[](lua_State* L, Proxy& p, int) {
            lua_pushnumber(L, p.channel->source_current ? p.channel->level_i : p.channel->level_v);
          },
          [](lua_State* L, Proxy& p, int v) {
            double value = number_arg(L, v);
            bool amps = p.channel->source_current;
            if (level_taken(p, value, !amps))
              (amps ? p.channel->level_i : p.channel->level_v) = value;
          }}},
        {"ilimit", child(Kind::ILimit2450)},
        {"vlimit", child(Kind::VLimit2450)},
        {"range", source_range(true, sources_volts)},
        {"autorange", source_autorange(true, sources_volts)},
        {"delay", ignored()},
    };
    t[Kind::ILimit2450] = {{"level", source_limit(&Channel::limit_i, false)}};
    t[Kind::VLimit2450] = {{"level", source_limit(&Channel::limit_v, true)}};
    t[Kind::Measure2450] = {
        {"func",
         {[](lua_State* L, Proxy& p, int) {
            lua_pushinteger(L, static_cast<int>(p.channel->measure) == 1 ? 1 : 0);
          },
          [](lua_State* L, Proxy& p, int v) {
            auto f = luaL_checkinteger(L, v);
            p.channel->measure = f == 1   ? Channel::Measure::Voltage
                                 : f == 2 ? Channel::Measure::Resistance
                                          : Channel::Measure::Current;
          }}},
        {"range", ignored()},
        {"autorange", ignored()},
        {"count", ignored()},
        {"read",
         method([](lua_State* L, Proxy& p) { return measure_now(L, p, p.channel->measure); })},
    };
    add_2450_setup(t);
    return t;
  }();
  return table.at(kind);
}

int proxy_index(lua_State* L) {
  Proxy& p = self(L, 1);
  const char* key = luaL_checkstring(L, 2);
  const auto& props = properties(p.kind);
  auto it = props.find(key);
  if (it == props.end()) return luaL_error(L, "attempt to read unknown attribute '%s'", key);
  it->second.get(L, p, 1);
  return 1;
}

int proxy_newindex(lua_State* L) {
  Proxy& p = self(L, 1);
  const char* key = luaL_checkstring(L, 2);
  const auto& props = properties(p.kind);
  auto it = props.find(key);
  if (it == props.end() || !it->second.set) {
    return luaL_error(L, "attempt to write unknown or read-only attribute '%s'", key);
  }
  it->second.set(L, p, 3);
  p.instrument->note_change(*p.channel);
  return 0;
}

int tsp_print(lua_State* L) {
  Instrument& instrument = instrument_of(L);
  std::string line;
  int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) line += "\t";
    line += luaL_tolstring(L, i, nullptr);
    lua_pop(L, 1);
  }
  instrument.reply(line);
  return 0;
}

int tsp_delay(lua_State* L) {
  double seconds = luaL_checknumber(L, 1);
  if (seconds < 0) return luaL_error(L, "delay must not be negative");
  instrument_of(L).spend(seconds);  // instrument time: the reply of the script comes that late
  return 0;
}

// The oldest error of the queue as code and message ("-285,\"TSP Syntax error ...\"").
bool pop_error(Instrument& instrument, lua_Integer& code, std::string& message) {
  auto& errors = instrument.errors();
  if (errors.empty()) return false;
  std::string text = errors.front();
  errors.erase(errors.begin());
  auto comma = text.find(',');
  code = std::strtoll(text.c_str(), nullptr, 10);
  message = comma == std::string::npos ? "" : text.substr(comma + 1);
  if (message.size() >= 2 && message.front() == '"' && message.back() == '"') {
    message = message.substr(1, message.size() - 2);
  }
  return true;
}

// The oldest error, then `trailing` more values: the severity and what follows it.
int push_next_error(lua_State* L, const char* empty, lua_Integer severity, int trailing) {
  lua_Integer code = 0;
  std::string message = empty;
  bool had = pop_error(instrument_of(L), code, message);
  lua_pushinteger(L, code);
  lua_pushstring(L, message.c_str());
  lua_pushinteger(L, had ? severity : 0);
  for (int i = 0; i < trailing; ++i) lua_pushinteger(L, 0);
  return 3 + trailing;
}

// 2600: errorqueue.next() gives code, message, severity, node; "Queue Is Empty" at the end.
int errorqueue_next(lua_State* L) { return push_next_error(L, "Queue Is Empty", 2, 1); }

// 2450: eventlog.next() gives number, message, severity, node, seconds, nanoseconds.
int eventlog_next(lua_State* L) { return push_next_error(L, "No error", 1, 3); }

// Reading the error count is a query of the instrument's error system, not free as a local
// variable is: it takes a little instrument time, which a script's waits must allow for.
constexpr double kErrorCountSeconds = 0.0001;

int error_count(lua_State* L) {
  Instrument& instrument = instrument_of(L);
  instrument.spend(kErrorCountSeconds);
  lua_pushinteger(L, static_cast<lua_Integer>(instrument.errors().size()));
  return 1;
}

// 2450: eventlog.getcount(type) counts the unread events of the given severities (all when
// none is given); the simulated log holds errors only.
int eventlog_count(lua_State* L) {
  lua_Integer type = luaL_optinteger(L, 1, 7);
  if ((type & 1) == 0) {
    lua_pushinteger(L, 0);
    return 1;
  }
  return error_count(L);
}

int error_clear(lua_State* L) {
  instrument_of(L).errors().clear();
  return 0;
}

// errorqueue.count is an attribute, read each time it is asked for.
int errorqueue_index(lua_State* L) {
  std::string key = luaL_checkstring(L, 2);
  if (key == "count") return error_count(L);
  return luaL_error(L, "attempt to read unknown attribute '%s'", key.c_str());
}

void push_closure(lua_State* L, Instrument& instrument, lua_CFunction f) {
  lua_pushlightuserdata(L, &instrument);
  lua_pushcclosure(L, f, 1);
}

void register_error_queue(lua_State* L, Instrument& instrument) {
  lua_newtable(L);
  if (instrument.model() == Model::K2600) {
    push_closure(L, instrument, errorqueue_next);
    lua_setfield(L, -2, "next");
    push_closure(L, instrument, error_clear);
    lua_setfield(L, -2, "clear");
    lua_newtable(L);
    push_closure(L, instrument, errorqueue_index);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "errorqueue");
    return;
  }
  push_closure(L, instrument, eventlog_next);
  lua_setfield(L, -2, "next");
  push_closure(L, instrument, eventlog_count);
  lua_setfield(L, -2, "getcount");
  push_closure(L, instrument, error_clear);
  lua_setfield(L, -2, "clear");
  const std::pair<const char*, lua_Integer> severities[] = {
      {"SEV_ERROR", 1}, {"SEV_WARN", 2}, {"SEV_INFO", 4}, {"SEV_ALL", 7}};
  for (const auto& [name, value] : severities) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "eventlog");
}

int timer_reset(lua_State* L) {
  instrument_of(L).reset_timer();
  return 0;
}

int timer_seconds(lua_State* L) {
  lua_pushnumber(L, instrument_of(L).timer_seconds());
  return 1;
}

// The 2600's timer.reset() and timer.measure.t(); the 2450's timer.cleartime() and
// timer.gettime(). Both give seconds since the last reset, on instrument time.
void register_timer(lua_State* L, Instrument& instrument) {
  lua_newtable(L);
  if (instrument.model() == Model::K2600) {
    push_closure(L, instrument, timer_reset);
    lua_setfield(L, -2, "reset");
    lua_newtable(L);
    push_closure(L, instrument, timer_seconds);
    lua_setfield(L, -2, "t");
    lua_setfield(L, -2, "measure");
  } else {
    push_closure(L, instrument, timer_reset);
    lua_setfield(L, -2, "cleartime");
    push_closure(L, instrument, timer_seconds);
    lua_setfield(L, -2, "gettime");
  }
  lua_setglobal(L, "timer");
}

}  // namespace

lua_State* create_tsp_state(Instrument& instrument) {
  lua_State* L = luaL_newstate();
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
  lua_pop(L, 4);
  for (const char* name : {"dofile", "loadfile", "load", "require"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }

  luaL_newmetatable(L, kMeta);
  lua_pushcfunction(L, proxy_index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, proxy_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_pop(L, 1);

  lua_pushlightuserdata(L, &instrument);
  lua_pushcclosure(L, tsp_print, 1);
  lua_setglobal(L, "print");
  lua_pushlightuserdata(L, &instrument);
  lua_pushcclosure(L, tsp_delay, 1);
  lua_setglobal(L, "delay");

  register_error_queue(L, instrument);
  register_timer(L, instrument);
  if (instrument.model() == Model::K2600) {
    for (auto& channel : instrument.channels()) {
      push_proxy(L, Kind::Channel2600, &channel, &instrument);
      lua_setglobal(L, channel.name.c_str());
    }
  } else {
    push_proxy(L, Kind::Smu2450, &instrument.channels()[0], &instrument);
    lua_setglobal(L, "smu");
  }
  return L;
}

bool run_tsp(lua_State* L, const std::string& text, std::string& error) {
  if (luaL_loadbuffer(L, text.data(), text.size(), "=tsp") != LUA_OK ||
      lua_pcall(L, 0, 0, 0) != LUA_OK) {
    const char* why = lua_tostring(L, -1);
    error = why == nullptr ? "error" : why;
    lua_pop(L, 1);
    return false;
  }
  return true;
}

void close_tsp_state(lua_State* L) { lua_close(L); }

}  // namespace visa_sim
