// The UV-VIS family's firmware: register reads and writes in CRC-32 framed packets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "sim_device.h"
#include "sim_wire.h"

namespace ftsim {
namespace {

constexpr uint8_t kPreamble[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB};
constexpr uint8_t kAck = 0xAC;
constexpr uint8_t kCrcMismatch = 0xE1;
constexpr uint8_t kInvalid = 0xE2;
constexpr uint8_t kWriteProtect = 0xE3;
constexpr uint8_t kReady = 0xAA;
constexpr uint8_t kBusy = 0x55;
constexpr uint8_t kFailed = 0xEE;

std::vector<uint8_t> frame(uint8_t service, uint8_t reg, uint32_t address, uint8_t code,
                           const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(kPreamble, kPreamble + 8);
  const auto words = static_cast<uint16_t>((data.size() + 3) / 4);
  f.push_back(0xCC);
  append_be16(f, 2);
  append_be16(f, 1);
  f.push_back(service);
  f.push_back(0xEE);
  append_be16(f, words);
  append_be16(f, words);
  f.push_back(1);
  f.push_back(1);
  f.push_back(reg);
  f.push_back(static_cast<uint8_t>(address >> 16));
  f.push_back(static_cast<uint8_t>(address >> 8));
  f.push_back(static_cast<uint8_t>(address));
  f.push_back(0);
  f.push_back(0);
  f.push_back(code);
  f.insert(f.end(), data.begin(), data.end());
  f.resize(28 + words * 4u, 0);
  append_be32(f, crc32(f.data() + 8, f.size() - 8));
  return f;
}

std::vector<uint8_t> text_bytes(const std::string& s, size_t n) {
  std::vector<uint8_t> v(n, 0);
  std::memcpy(v.data(), s.data(), std::min(n, s.size()));
  return v;
}

std::vector<uint8_t> byte_word(uint8_t b) { return {0, 0, 0, b}; }

// A command that finishes after one busy poll, the way the firmware reports it.
struct Command {
  int busy_polls = 0;
  bool failed = false;
  bool used = false;
};

class UvvisDevice final : public Device {
 public:
  explicit UvvisDevice(const DeviceConfig& cfg) : Device(cfg) {
    stored_integration_us_ = integration_us_;
  }

  std::vector<uint8_t> handle(const std::vector<uint8_t>& req) override {
    // Anything that is not one of our packets (a NIR probe, line noise) gets no answer.
    if (req.size() < 32 || std::memcmp(req.data(), kPreamble, 8) != 0) return {};
    const uint8_t service = req[13];
    const uint8_t reg = req[21];
    const uint32_t address = (uint32_t{req[22]} << 16) | (uint32_t{req[23]} << 8) | req[24];
    if (crc32(req.data() + 8, req.size() - 12) != get_be32(req.data() + req.size() - 4)) {
      return frame(0xE0, reg, address, kCrcMismatch, {});
    }
    if (service == 0x0D) {
      const uint16_t words = get_be16(req.data() + 15);
      auto data = read(reg, address, words);
      if (!data) return frame(0xE0, reg, address, kInvalid, {});
      data->resize(words * 4u, 0);
      return frame(0xE0, reg, address, kAck, *data);
    }
    if (service == 0xAD) {
      const size_t len = std::min<size_t>(get_be16(req.data() + 17) * 4u, req.size() - 32);
      const std::vector<uint8_t> data(req.begin() + 28, req.begin() + 28 + long(len));
      return frame(0xEA, reg, address, write(reg, address, data), {});
    }
    return frame(0xE0, reg, address, kInvalid, {});
  }

  void force_reply_code(std::vector<uint8_t>& reply, uint8_t code) override {
    if (reply.size() < 32) return;
    reply[27] = code;
    const uint32_t c = crc32(reply.data() + 8, reply.size() - 12);
    for (int i = 0; i < 4; ++i) reply[reply.size() - 4 + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
  }

 private:
  std::optional<std::vector<uint8_t>> read(uint8_t reg, uint32_t a, uint16_t words) {
    std::vector<uint8_t> v;
    if (reg == 0xC1) {
      switch (a) {
        case 0x00: append_be32(v, integration_us_); return v;
        case 0x01: append_be32(v, pulse_period_); append_be32(v, pulse_high_); return v;
        case 0x03: return byte_word(xenon_mode_);
        case 0x10: return byte_word(average_);
        case 0x11: return byte_word(level_);
        case 0x12: return byte_word(flash_guard_);
        case 0x20:
          for (double c : {cfg_.wavelengths.empty() ? 0.0 : cfg_.wavelengths[0], 0.44, -1e-5, 2e-9})
            append_be_double(v, c);
          return v;
        case 0x40:
          append_be16(v, 0);
          append_be16(v, static_cast<uint16_t>(std::lround(cfg_.temperature_c / 0.0625)));
          return v;
        case 0x41: v.assign(cfg_.hardware_bytes, cfg_.hardware_bytes + 4); v.resize(8); return v;
        case 0x43: append_be32(v, baud_); return v;
        case 0x44: return text_bytes(cfg_.detector_serial, 8);
        case 0x46: return text_bytes(cfg_.model, 16);
        case 0x4A: return status_words(flash_cmd_);
        case 0x4C: return status_words(capture_cmd_);
        case 0x50: return byte_word(0xAA);
        case 0x51: return std::vector<uint8_t>(trigger_, trigger_ + 4);
        case 0x52: append_be32(v, 0); append_be32(v, captures_); return v;
        case 0x64: append_be32(v, dac_word_); return v;
        default: return std::nullopt;
      }
    }
    if (reg == 0xC2) {
      switch (a) {
        case 0x00: append_be32(v, stored_integration_us_); return v;
        case 0x01: return byte_word(stored_average_);
        case 0x02: return byte_word(stored_smoothing_);
        case 0x03: return byte_word(50);
        case 0x04: return text_bytes(cfg_.serial, 12);
        case 0x0B: append_be32(v, static_cast<uint32_t>(cfg_.pixels) & 0xFFFF); return v;
        case 0x0D: {
          const auto [lo, hi] = std::minmax_element(cfg_.wavelengths.begin(), cfg_.wavelengths.end());
          append_be_double(v, lo == cfg_.wavelengths.end() ? 0.0 : *lo);
          append_be_double(v, hi == cfg_.wavelengths.end() ? 0.0 : *hi);
          return v;
        }
        default: return std::nullopt;
      }
    }
    if (reg == 0xC5) {
      for (uint32_t i = a; i < a + words; ++i) {
        append_le_float(v, i < cfg_.wavelengths.size() ? static_cast<float>(cfg_.wavelengths[i]) : 0.0f);
      }
      return v;
    }
    if (reg == 0xC6) {
      for (uint16_t c : acquire()) append_be16(v, c);
      return v;
    }
    if (reg == 0xC7) return flash_out_;
    return std::nullopt;
  }

  uint8_t write(uint8_t reg, uint32_t a, const std::vector<uint8_t>& d) {
    const auto u32 = [&] { return d.size() >= 4 ? get_be32(d.data()) : 0u; };
    const auto b3 = [&] { return d.size() >= 4 ? d[3] : uint8_t{0}; };
    if (reg == 0xC1) {
      switch (a) {
        case 0x00: integration_us_ = u32(); return kAck;
        case 0x01:
          if (d.size() < 8) return kInvalid;
          pulse_period_ = get_be32(d.data());
          pulse_high_ = get_be32(d.data() + 4);
          return kAck;
        case 0x03: xenon_mode_ = b3(); return kAck;
        case 0x10: average_ = b3(); return kAck;
        case 0x11: level_ = b3(); return kAck;
        case 0x12: flash_guard_ = b3(); return kAck;
        case 0x13:
          if (u32() != kFirmwareResetRequest) return kInvalid;
          integration_us_ = stored_integration_us_;
          average_ = stored_average_;
          return kAck;
        case 0x43: baud_ = u32() & 0xFFFF; return kAck;
        case 0x51: std::copy_n(d.begin(), std::min<size_t>(4, d.size()), trigger_); return kAck;
        case 0x64: dac_word_ = u32(); return kAck;
        case 0x4A: return flash_command(d);
        case 0x4C: return capture_command(d);
        default: return kInvalid;
      }
    }
    if (reg == 0xC2) {
      switch (a) {
        case 0x00: stored_integration_us_ = u32(); return kAck;
        case 0x01: stored_average_ = b3(); return kAck;
        case 0x02: stored_smoothing_ = b3(); return kAck;
        default: return kInvalid;
      }
    }
    if (reg == 0xC7 && a == 0) {
      flash_in_ = d;
      return kAck;
    }
    return kInvalid;
  }

  std::vector<uint8_t>& sector(uint16_t n) {
    if (sectors_.size() <= n) sectors_.resize(n + 1u);
    auto& s = sectors_[n];
    if (s.empty()) {
      s.resize(1024);
      for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + n);
    }
    return s;
  }

  uint8_t flash_command(const std::vector<uint8_t>& d) {
    if (d.size() < 8 || d[1] != 0xDD) return kInvalid;
    const uint16_t n = get_be16(d.data() + 2);
    flash_cmd_ = Command{1, false, true};
    if (d[0] == 0xC0) {
      flash_out_ = sector(n);
    } else if (d[0] == 0xCF) {
      if (flash_guard_ != kFirmwareFlashUnlock) return kWriteProtect;
      const auto len = unpadded_length(get_be32(d.data() + 4));
      if (!len) {
        flash_cmd_.failed = true;
      } else {
        auto& s = sector(n);
        std::copy_n(flash_in_.begin(), std::min(*len, s.size()), s.begin());
      }
    } else {
      return kInvalid;
    }
    return kAck;
  }

  // The data arrived padded with zero bytes to whole words, and the host's CRC covers only the
  // bytes it meant. The wire carries no byte count, so zero bytes that end the last word are
  // read as padding: the CRC must cover the data without one or more of them, and covers the
  // whole words only when the last byte is not zero. A CRC over the padding never matches.
  std::optional<size_t> unpadded_length(uint32_t crc) const {
    const size_t padded = flash_in_.size();
    if (padded == 0 || flash_in_.back() != 0) {
      return crc32(flash_in_.data(), padded) == crc ? std::optional(padded) : std::nullopt;
    }
    for (size_t cut = 1; cut <= 3 && cut <= padded && flash_in_[padded - cut] == 0; ++cut) {
      if (crc32(flash_in_.data(), padded - cut) == crc) return padded - cut;
    }
    return std::nullopt;
  }

  uint8_t capture_command(const std::vector<uint8_t>& d) {
    if (d.size() < 8 || d[0] != 0xC0 || d[1] != 0xDD) return kInvalid;
    capture_cmd_ = Command{1, false, true};
    ++captures_;
    return kAck;
  }

  std::vector<uint8_t> status_words(Command& c) {
    uint8_t s = kReady;
    if (status_failed_fault || c.failed) {
      s = kFailed;
    } else if (status_busy_fault || c.busy_polls > 0) {
      s = kBusy;
      if (c.busy_polls > 0) --c.busy_polls;
    }
    return {0, s, 0, 0, 0, 0, 0, 0};
  }

  uint32_t stored_integration_us_ = 0;
  uint8_t stored_average_ = 1;
  uint8_t stored_smoothing_ = 0;
  uint32_t pulse_period_ = 10000;
  uint32_t pulse_high_ = 100;
  uint8_t xenon_mode_ = 0;
  uint32_t baud_ = 0;
  uint8_t trigger_[4] = {0, 0, 0, 0};
  uint32_t dac_word_ = 0;
  uint32_t captures_ = 0;
  Command flash_cmd_, capture_cmd_;
  std::vector<uint8_t> flash_in_, flash_out_;
};

}  // namespace

std::unique_ptr<Device> make_uvvis_device(const DeviceConfig& cfg) {
  return std::make_unique<UvvisDevice>(cfg);
}

}  // namespace ftsim
