// The NIR family's firmware: byte commands with a CRC-16, acknowledged with 0x06.
#include <cstring>
#include <optional>

#include "sim_device.h"
#include "sim_wire.h"

namespace ftsim {
namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

std::vector<uint8_t> reply(uint8_t ack, const std::vector<uint8_t>& payload) {
  // Built by push_back and insert rather than from a one-element list: GCC 12 at -O2 warns
  // falsely about the list form.
  std::vector<uint8_t> r;
  r.reserve(payload.size() + 3);
  r.push_back(ack);
  r.insert(r.end(), payload.begin(), payload.end());
  append_be16(r, crc16(r.data(), r.size()));
  return r;
}

class NirDevice final : public Device {
 public:
  explicit NirDevice(const DeviceConfig& cfg) : Device(cfg) {}

  std::vector<uint8_t> handle(const std::vector<uint8_t>& req) override {
    if (req.size() < 3) return {};
    const size_t n = req.size() - 2;
    // A frame whose CRC does not match is not ours (a UV-VIS packet, noise): stay silent.
    if (crc16(req.data(), n) != get_be16(req.data() + n)) return {};
    const std::vector<uint8_t> cmd(req.begin(), req.begin() + long(n));
    auto answer = execute(cmd);
    return answer ? reply(kAck, *answer) : reply(kNak, {});
  }

  void force_reply_code(std::vector<uint8_t>& r, uint8_t code) override {
    if (r.size() < 3) return;
    r[0] = code;
    const uint16_t c = crc16(r.data(), r.size() - 2);
    r[r.size() - 2] = static_cast<uint8_t>(c >> 8);
    r[r.size() - 1] = static_cast<uint8_t>(c);
  }

 private:
  using Payload = std::optional<std::vector<uint8_t>>;

  Payload execute(const std::vector<uint8_t>& c) {
    std::vector<uint8_t> p;
    if (c[0] == 0x3F && c.size() >= 2) return query(c);
    switch (c[0]) {
      case 0x69:
        if (c.size() != 5) return std::nullopt;
        integration_us_ = get_be32(c.data() + 1);
        return p;
      case 0x41:
        if (c.size() != 3) return std::nullopt;
        average_ = c[2];
        return p;
      case 0x40:
        if (c.size() != 2) return std::nullopt;
        level_ = c[1];
        return p;
      case 0xA5:
        if (c.size() != 2) return std::nullopt;
        flash_guard_ = c[1];
        return p;
      case 0x52: integration_us_ = 10000; average_ = 1; return p;
      case 0x78:
        for (double v : {cfg_.wavelengths.empty() ? 0.0 : cfg_.wavelengths[0], 1.6, -2e-4, 3e-8})
          append_be_double(p, v);
        return p;
      case 0x74: {
        const int raw = static_cast<int>(cfg_.temperature_c / 0.0625);
        append_be16(p, static_cast<uint16_t>(raw < 0 ? 65536 + raw : raw));
        return p;
      }
      case 0x56: return std::vector<uint8_t>(cfg_.hardware_version.begin(), cfg_.hardware_version.end());
      case 0xBB:
        p = {cfg_.nir_model_type, 0, 0};
        append_be16(p, cfg_.nir_model_code);
        p.resize(8, 0);
        return p;
      case 0x53: {
        p = {0xAA, 0x55, 0xBB, 0x44, 0xCC, 0x33, 0xDD, 0x22};
        for (uint16_t v : acquire()) append_be16(p, v);
        p.insert(p.end(), {0xDD, 0xDD, 0xAA, 0xAA});
        return p;
      }
      case 0xAF: {
        if (c.size() < 4 || flash_guard_ != kFirmwareFlashUnlock) return std::nullopt;
        auto& s = sector(get_be16(c.data() + 1));
        s.assign(c.begin() + 3, c.end());
        return p;
      }
      default: return std::nullopt;
    }
  }

  Payload query(const std::vector<uint8_t>& c) {
    std::vector<uint8_t> p;
    switch (c[1]) {
      case 0x69: append_be32(p, integration_us_); return p;
      case 0x41: append_be16(p, average_); return p;
      case 0x40: return std::vector<uint8_t>{level_};
      case 0xA5: return std::vector<uint8_t>{flash_guard_};
      case 0x53:
        for (double w : cfg_.wavelengths) append_le_float(p, static_cast<float>(w));
        return p;
      case 0xAF:
        if (c.size() < 4) return std::nullopt;
        return sector(get_be16(c.data() + 2));
      default: return std::nullopt;
    }
  }

  std::vector<uint8_t>& sector(uint16_t n) {
    if (sectors_.size() <= n) sectors_.resize(n + 1u);
    auto& s = sectors_[n];
    if (s.empty()) {
      s.resize(256);
      for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i + n);
    }
    return s;
  }
};

}  // namespace

std::unique_ptr<Device> make_nir_device(const DeviceConfig& cfg) {
  return std::make_unique<NirDevice>(cfg);
}

}  // namespace ftsim
