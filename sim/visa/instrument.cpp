#include "instrument.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace visa_sim {

void Channel::reset() {
  DeviceUnderTest keep = dut;
  std::string keep_name = name;
  bool keep_per_function = per_function;
  *this = Channel{};
  dut = keep;
  name = keep_name;
  per_function = keep_per_function;
}

void Channel::select_terminals(bool rear) {
  if (rear != rear_terminals) output = false;
  rear_terminals = rear;
}

double TimeModel::now() const {
  double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
  return real / scale;
}

std::chrono::steady_clock::time_point TimeModel::real(double instrument_seconds) const {
  // Far future instants are capped so the arithmetic cannot overflow.
  double seconds = std::min(instrument_seconds * scale, 1e9);
  return epoch + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
}

void Channel::terminals(double& volts, double& amps) const {
  volts = 0;
  amps = 0;
  if (!output) return;
  if (!source_current) {
    volts = level_v;
    amps = dut.current_at(volts);
    double limit = std::fabs(limit_i);
    if (std::fabs(amps) > limit) {
      amps = std::copysign(limit, amps);
      volts = dut.voltage_at(amps);
    }
  } else {
    amps = level_i;
    volts = dut.voltage_at(amps);
    double limit = std::fabs(limit_v);
    if (std::fabs(volts) > limit) {
      volts = std::copysign(limit, volts);
      amps = dut.current_at(volts);
    }
  }
}

double Channel::measured(Measure what) const {
  double v = 0, i = 0;
  terminals(v, i);
  switch (what) {
    case Measure::Current:
      return i;
    case Measure::Voltage:
      return v;
    case Measure::Resistance:
      return i == 0 ? 9.9e37 : v / i;
  }
  return 0;
}

namespace {

// The model number of a 2600-series identity reply, where it follows "Model "; 0 when there is
// none.
int model_number_2600(const std::string& idn) {
  std::string upper;
  for (char c : idn) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto at = upper.find("MODEL 26");
  if (at == std::string::npos || at + 10 > upper.size()) return 0;
  int number = 0;
  for (std::size_t i = at + 6; i < at + 10; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return 0;
    number = number * 10 + (upper[i] - '0');
  }
  return number;
}

// The 2600B reference manual: SMU B exists on the 2602B, 2604B, 2612B, 2614B, 2634B and 2636B
// only. The single-channel models, of the 2600, 2600A and 2600B lines, end in an odd digit
// (2601, 2611, 2635, 2651, 2657).
bool single_channel_2600(const std::string& idn) { return model_number_2600(idn) % 2 == 1; }

}  // namespace

Instrument::Instrument(std::string resource, Model model, bool tsp, std::string idn,
                       std::vector<DeviceUnderTest> duts, TimeModel time)
    : resource_(std::move(resource)), model_(model), tsp_(tsp), idn_(std::move(idn)), time_(time) {
  if (duts.empty()) duts.emplace_back();
  switch (model) {
    case Model::K2600:
      // A script that touches `smub` on a one-channel model stops with a run-time error.
      channels_.resize(single_channel_2600(idn_) ? 1 : 2);
      channels_[0].name = "smua";
      if (channels_.size() > 1) channels_[1].name = "smub";
      break;
    case Model::B2900:
      // One channel on a 2901, two on a 2912; the configuration gives one device per channel.
      channels_.resize(std::min<std::size_t>(duts.size(), 2));
      for (std::size_t i = 0; i < channels_.size(); ++i) channels_[i].name = std::to_string(i + 1);
      break;
    default:
      channels_.resize(1);
      channels_[0].name = "smu";
  }
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    channels_[i].dut = duts[std::min(i, duts.size() - 1)];
    // After a reset the 2900 measures voltage and current, the 2400 current only.
    if (model == Model::B2900) {
      channels_[i].sense_on = {Channel::Measure::Voltage, Channel::Measure::Current};
    }
    channels_[i].per_function = model == Model::K2450;
  }
  if (model == Model::K2450 || model == Model::K2600) lua_ = create_tsp_state(*this);
  // A serial session runs at 9600 Bd until its rate is set, as VISA opens one.
  std::string prefix = resource_.substr(0, 4);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (prefix == "ASRL") set_line_rate(9600);
}

void Instrument::set_line_rate(double baud) {
  if (baud > 0) byte_seconds_ = 10 / baud;
}

void Instrument::reply(std::string text) {
  QueuedReply queued{std::move(text) + "\n", clock_seconds + reply_delay};
  // A reply goes out once it is ready and the line has sent the ones before it.
  queued.sent_from = std::max(queued.ready, line_free_);
  line_free_ = queued.sent_from + static_cast<double>(queued.text.size()) * byte_seconds_;
  replies_.push_back(std::move(queued));
}

std::size_t Instrument::arrived(const QueuedReply& reply, double now) const {
  if (now < reply.sent_from) return 0;
  if (byte_seconds_ <= 0) return reply.text.size();
  // The small allowance keeps a byte due exactly now from being lost to rounding.
  double bytes = std::floor((now - reply.sent_from) / byte_seconds_ + 1e-9);
  return static_cast<std::size_t>(std::min(bytes, static_cast<double>(reply.text.size())));
}

double Instrument::arrival(const QueuedReply& reply, std::size_t bytes) const {
  return reply.sent_from + static_cast<double>(bytes) * byte_seconds_;
}

void Instrument::clear_output() {
  double now = time_.now();
  replies_.clear();
  line_free_ = std::min(line_free_, now);
  busy_until_ = std::min(busy_until_, now);
  settle(now);
  while (!state_history_.empty() && state_history_.back().at > now) state_history_.pop_back();
  if (!changes_.empty()) {
    // The changes still ahead never happen: each channel stays as it stands now.
    for (std::size_t i = 0; i < channels_.size(); ++i) channels_[i] = settled_[i];
    changes_.clear();
  }
}

void Instrument::settle(double now) {
  if (changes_.empty()) settled_ = channels_;
  while (!changes_.empty() && changes_.front().at <= now) {
    settled_[changes_.front().index] = changes_.front().state;
    changes_.pop_front();
  }
}

void Instrument::note_change(const Channel& channel) {
  auto index = static_cast<std::size_t>(&channel - channels_.data());
  if (index >= channels_.size()) return;
  changes_.push_back({clock_seconds, index, channel});
  // Only what an observer at the terminals would see; a long run keeps its newest changes.
  constexpr std::size_t kHistoryLimit = 1'000'000;
  TimedState seen{clock_seconds, index, channel.output,
                  channel.source_current ? channel.level_i : channel.level_v};
  for (auto it = state_history_.rbegin(); it != state_history_.rend(); ++it) {
    if (it->index != index) continue;
    if (it->output == seen.output && it->level == seen.level) return;
    break;
  }
  state_history_.push_back(seen);
  if (state_history_.size() > kHistoryLimit) state_history_.pop_front();
}

Channel Instrument::channel_at(std::size_t index, double now) const {
  if (changes_.empty()) return channels_[index];
  Channel state = settled_[index];
  for (const auto& change : changes_) {
    if (change.at > now) break;
    if (change.index == index) state = change.state;
  }
  return state;
}

void Instrument::flush_sent() {
  double now = time_.now();
  while (!replies_.empty()) {
    auto& front = replies_.front();
    std::size_t come = arrived(front, now);
    if (come < front.text.size()) {
      front.taken = std::max(front.taken, come);  // the rest of it is still on its way
      return;
    }
    replies_.pop_front();
  }
}

Ranges ranges_of(Model model) {
  switch (model) {
    case Model::K2400:
    case Model::K2450:
      return {210, 1.05};
    case Model::K2600:
      return {202, 1.515};  // 2636B: the 200 V and 1.5 A ranges with their 1 % over-range
    case Model::B2900:
      return {210, 3.03};  // B2912A DC; 10.5 A only in pulses
  }
  return {};
}

// The 2450 and 2636B reference manuals: the 2450 sources 5 % over each range's full scale, the
// 2600B 1 %. The other models' ranges are not simulated: one range up to their maximum.
const std::vector<double>& source_ranges(Model model, bool volts) {
  static const std::vector<double> k2450v = {0.02, 0.2, 2, 20, 200};
  static const std::vector<double> k2450i = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1};
  static const std::vector<double> k2600v = {0.2, 2, 20, 200};
  static const std::vector<double> k2600i = {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4,
                                             1e-3, 1e-2, 0.1,  1,    1.5};
  static const std::vector<double> k2400v = {210}, k2400i = {1.05};
  static const std::vector<double> k2900v = {210}, k2900i = {3.03};
  switch (model) {
    case Model::K2450:
      return volts ? k2450v : k2450i;
    case Model::K2600:
      return volts ? k2600v : k2600i;
    case Model::K2400:
      return volts ? k2400v : k2400i;
    case Model::B2900:
      return volts ? k2900v : k2900i;
  }
  return k2400v;
}

double over_range(Model model) {
  switch (model) {
    case Model::K2450:
      return 1.05;
    case Model::K2600:
      return 1.01;
    default:
      return 1;
  }
}

namespace {

// 2450: limits of 20 mV to 210 V and 1 nA to 1.05 A; 2636B: 20 mV to 200 V and 100 pA to
// 1.5 A, and a limit of 0 is "Parameter too small".
LimitSpan model_limit_span(Model model, bool volts) {
  switch (model) {
    case Model::K2450:
      return volts ? LimitSpan{0.02, 210} : LimitSpan{1e-9, 1.05};
    case Model::K2600:
      return volts ? LimitSpan{0.02, 200} : LimitSpan{1e-10, 1.5};
    default: {
      Ranges r = ranges_of(model);
      return {0, volts ? r.volts : r.amps};
    }
  }
}

}  // namespace

// The 2600B reference manual (smuX.source.limitY): the 2601B, 2602B, 2604B, 2611B, 2612B and
// 2614B take current limits of 10 nA to 3 A.
LimitSpan Instrument::limit_span(bool volts) const {
  int number = model_ == Model::K2600 ? model_number_2600(idn_) : 0;
  if (!volts && number >= 2601 && number <= 2614) return {1e-8, 3};
  return model_limit_span(model_, volts);
}

std::string out_of_range_error(Model model, bool high) {
  switch (model) {
    case Model::K2600:
      return high ? "1101,\"Parameter too big\"" : "1102,\"Parameter too small\"";
    case Model::B2900:
      return "-222,\"Data out of range\"";
    default:
      return "-222,\"Parameter data out of range\"";
  }
}

Instrument::~Instrument() {
  if (lua_ != nullptr) close_tsp_state(lua_);
}

void Instrument::handle_line(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  if (line.empty()) return;
  remote = true;
  history_.push_back(line);
  double now = time_.now();
  settle(now);
  clock_seconds = std::max(busy_until_, now);
  if (!handle_common(line)) {
    if (tsp_) {
      handle_tsp(line);
    } else {
      handle_scpi(line);
    }
  }
  busy_until_ = clock_seconds;
}

bool Instrument::handle_common(const std::string& line) {
  std::string upper = line;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (upper.empty() || upper[0] != '*') return false;
  if (upper == "*IDN?") {
    reply(idn_);
  } else if (upper == "*RST") {
    for (auto& c : channels_) {
      c.reset();
      if (model_ == Model::B2900)
        c.sense_on = {Channel::Measure::Voltage, Channel::Measure::Current};
    }
  } else if (upper == "*CLS") {
    errors_.clear();
  } else if (upper == "*OPC?") {
    reply("1");
  } else if (upper == "*WAI") {
  } else if (upper == "*ESE?") {
    reply(std::to_string(event_enable));
  } else if (upper.rfind("*ESE ", 0) == 0) {
    char* end = nullptr;
    long value = std::strtol(upper.c_str() + 5, &end, 10);
    if (end == upper.c_str() + 5 || *end != '\0' || value < 0 || value > 255)
      error(out_of_range_error(model_, value > 255));
    else
      event_enable = static_cast<int>(value);
  } else if (model_ == Model::K2450 && upper == "*LANG?") {
    reply(tsp_ ? "TSP" : "SCPI");
  } else if (model_ == Model::K2450 && upper.rfind("*LANG ", 0) == 0) {
    std::string word = upper.substr(6);
    if (word == "TSP")
      tsp_ = true;
    else if (word == "SCPI")
      tsp_ = false;
    else
      error("-224,\"Illegal parameter value\"");
  } else if (tsp_) {
    return false;  // let Lua report it
  } else {
    error("-113,\"Undefined header\"");
  }
  return true;
}

void Instrument::handle_scpi(const std::string& line) {
  // Several commands may share a line, separated by ";".
  std::size_t start = 0;
  while (start <= line.size()) {
    auto end = line.find(';', start);
    std::string part =
        line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) run_scpi(*this, part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void Instrument::handle_tsp(const std::string& line) {
  std::string why;
  if (!run_tsp(lua_, line, why)) error("-285,\"TSP Syntax error: " + why + "\"");
}

}  // namespace visa_sim
