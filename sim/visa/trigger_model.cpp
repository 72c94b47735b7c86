// The 2450 trigger model, source configuration list and reading buffer in SCPI.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "instrument.hpp"

namespace visa_sim {

namespace {

constexpr std::size_t kMaxSteps = 50'000'000;  // a model that loops for ever stops here

std::vector<std::string> arguments(const std::string& text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    auto b = piece.find_first_not_of(" \t\"");
    auto e = piece.find_last_not_of(" \t\"");
    out.push_back(b == std::string::npos ? "" : piece.substr(b, e - b + 1));
    piece.clear();
  };
  for (char c : text) {
    if (c == ',')
      flush();
    else
      piece += c;
  }
  if (!piece.empty() || !out.empty()) flush();
  return out;
}

bool to_number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

std::string reading_text(double value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6E", value);
  return buffer;
}

void run_model(Instrument& instrument, Channel& ch) {
  auto& model = instrument.trigger;
  model.readings.clear();
  if (instrument.stall_trigger) return;
  std::map<std::uint32_t, std::uint32_t> counters;
  double t = 0;
  std::uint32_t b = model.blocks.empty() ? 0 : model.blocks.begin()->first;
  for (std::size_t step = 0; step < kMaxSteps; ++step) {
    auto it = model.blocks.find(b);
    if (it == model.blocks.end()) break;
    const auto& block = it->second;
    ++b;
    switch (block.kind) {
      case TriggerModel::Block::Kind::BufferClear:
        model.readings.clear();
        break;
      case TriggerModel::Block::Kind::Delay:
        t += block.seconds;
        break;
      case TriggerModel::Block::Kind::SourceState:
        ch.output = block.on;
        break;
      case TriggerModel::Block::Kind::Recall:
        if (block.index >= 1 && block.index <= model.list.size()) {
          const auto& e = model.list[block.index - 1];
          ch.source_current = e.source_current;
          ch.level_v = e.level_v;
          ch.level_i = e.level_i;
          ch.limit_i = e.limit_i;
          ch.limit_v = e.limit_v;
        } else {
          instrument.error("-222,\"Data out of range\"");
        }
        break;
      case TriggerModel::Block::Kind::Measure:
        // Stamped when it starts; the integration holds up the blocks after it.
        if (model.readings.size() < model.capacity) {
          model.readings.push_back(
              {ch.source_current ? ch.level_i : ch.level_v, ch.measured(ch.measure), t});
        }
        t += ch.reading_nplc() / instrument.time().line_hz;
        break;
      case TriggerModel::Block::Kind::Branch:
        // The loop body runs `count` times in all.
        if (++counters[it->first] < block.count) b = block.index;
        break;
    }
  }
}

}  // namespace

std::size_t TriggerModel::visible(double now) const {
  if (!running) return readings.size();
  double elapsed = now - started;
  return static_cast<std::size_t>(std::count_if(
      readings.begin(), readings.end(), [&](const Reading& r) { return r.seconds <= elapsed; }));
}

bool run_trigger_scpi(Instrument& instrument, Channel& ch, const std::string& header,
                      const std::string& argument) {
  if (instrument.model() != Model::K2450) return false;
  auto& model = instrument.trigger;
  auto args = arguments(argument);
  auto bad = [&] { instrument.error("-224,\"Illegal parameter value\""); };
  auto block_number = [&](std::uint32_t& n) {
    double v = 0;
    if (args.empty() || !to_number(args[0], v) || v < 1) return false;
    n = static_cast<std::uint32_t>(v);
    return true;
  };

  if (header == "ABOR") {
    if (model.running) {
      model.readings.resize(model.visible(instrument.clock_seconds));
      model.running = false;
    }
  } else if (header == "INIT") {
    run_model(instrument, ch);
    model.running = true;
    model.started = instrument.clock_seconds;
  } else if (header == "TRIG:LOAD:EMPT") {
    model.blocks.clear();
  } else if (header == "SOUR:CONF:LIST:DEL" || header == "SOUR:CONF:LIST:CRE") {
    model.list.clear();
  } else if (header == "SOUR:CONF:LIST:STORE") {
    model.list.push_back({ch.source_current, ch.level_v, ch.level_i, ch.limit_i, ch.limit_v});
  } else if (header == "TRAC:CLE") {
    model.readings.clear();
    model.running = false;
  } else if (header == "TRAC:POIN") {
    double v = 0;
    if (!args.empty() && to_number(args[0], v) && v >= 1)
      model.capacity = static_cast<std::size_t>(v);
    else
      bad();
  } else if (header == "TRAC:FILL:MODE") {
  } else if (header.rfind("TRIG:BLOC:", 0) == 0) {
    std::uint32_t n = 0;
    if (!block_number(n)) {
      bad();
      return true;
    }
    TriggerModel::Block block{TriggerModel::Block::Kind::BufferClear};
    double v = 0;
    if (header == "TRIG:BLOC:BUFF:CLE") {
    } else if (header == "TRIG:BLOC:DEL:CONS" && args.size() >= 2 && to_number(args[1], v) &&
               v >= 0) {
      block.kind = TriggerModel::Block::Kind::Delay;
      block.seconds = v;
    } else if (header == "TRIG:BLOC:CONF:RECALL" && args.size() >= 3 && to_number(args[2], v)) {
      block.kind = TriggerModel::Block::Kind::Recall;
      block.index = static_cast<std::uint32_t>(v);
    } else if (header == "TRIG:BLOC:SOUR" && args.size() >= 2) {  // ":STAT" is an optional node
      block.kind = TriggerModel::Block::Kind::SourceState;
      block.on = args[1] == "ON" || args[1] == "1";
    } else if (header == "TRIG:BLOC:MEAS") {
      block.kind = TriggerModel::Block::Kind::Measure;
    } else if (header == "TRIG:BLOC:BRAN:COUN" && args.size() >= 3 && to_number(args[1], v)) {
      block.kind = TriggerModel::Block::Kind::Branch;
      block.count = static_cast<std::uint32_t>(v);
      double target = 0;
      if (!to_number(args[2], target)) {
        bad();
        return true;
      }
      block.index = static_cast<std::uint32_t>(target);
    } else {
      bad();
      return true;
    }
    model.blocks[n] = block;
  } else if (header == "TRAC:ACT?") {
    instrument.reply(std::to_string(model.visible(instrument.clock_seconds)));
  } else if (header == "TRAC:DATA?") {
    double first = 0, last = 0;
    if (args.size() < 2 || !to_number(args[0], first) || !to_number(args[1], last) || first < 1 ||
        last < first || static_cast<std::size_t>(last) > model.visible(instrument.clock_seconds)) {
      instrument.error("-222,\"Data out of range\"");
      return true;
    }
    std::string out;
    for (auto i = static_cast<std::size_t>(first); i <= static_cast<std::size_t>(last); ++i) {
      const auto& r = model.readings[i - 1];
      for (std::size_t k = 3; k < args.size(); ++k) {
        double value = args[k] == "SOUR" ? r.source : args[k] == "READ" ? r.value : r.seconds;
        if (!out.empty()) out += ",";
        out += reading_text(value);
      }
    }
    instrument.reply(out);
  } else {
    return false;
  }
  return true;
}

}  // namespace visa_sim
