#include "adapters/tolvex/quz_status.hpp"

#include "lib/text.hpp"

#include <cstring>

namespace halvora::tolvex {

std::optional<BridgeErrorKind> map_quz_status(QuzStatus status) {
  switch (status) {
    case 0:
      return std::nullopt;
    case -11:
      return BridgeErrorKind::UnsupportedFeature;
    case -9:
      return BridgeErrorKind::Timeout;
    case -5:
      return BridgeErrorKind::InvalidParameter;
    case -4:
      return BridgeErrorKind::TransportError;
    case -3:
      return BridgeErrorKind::DeviceNotOpen;
    case -2:
      return BridgeErrorKind::DeviceNotFound;
    default:
      return BridgeErrorKind::SdkInternalError;
  }
}

namespace {

bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else
      return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string> c_buffer_to_string(const char* buffer, std::size_t size) {
  const void* nul = std::memchr(buffer, '\0', size);
  std::size_t length = nul ? static_cast<const char*>(nul) - buffer : size;
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(buffer), length)) return std::nullopt;
  return std::string(buffer, length);
}

std::string trim_text(const std::string& text) { return std::string(text::trim(text)); }

}  // namespace halvora::tolvex
