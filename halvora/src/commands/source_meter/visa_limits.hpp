#pragma once
// Fixed numbers of the VISA exchange.
#include <cstdint>

namespace halvora::source_meter {

inline constexpr std::uint32_t kTimeoutAttribute = 0x3FFF001A;  // VI_ATTR_TMO_VALUE
inline constexpr std::uint32_t kSessionTimeoutMs = 5000;
inline constexpr std::uint32_t kSerialBaudAttribute = 0x3FFF0021;  // VI_ATTR_ASRL_BAUD
inline constexpr std::uint32_t kSerialDefaultBaud = 9600;    // VISA's, and the page's, default
inline constexpr std::int32_t kStatusMoreData = 0x3FFF0006;  // VI_SUCCESS_MAX_CNT
inline constexpr std::int32_t kStatusResourceNotFound = -1073807343;  // VI_ERROR_RSRC_NFOUND
inline constexpr std::uint32_t kReadChunkBytes = 65536;
inline constexpr std::uint64_t kReplyLimitBytes = 33554432;
inline constexpr std::size_t kLogTextLimit = 2000;
inline constexpr std::uint32_t kImmediateTimeoutMs = 0;  // VI_TMO_IMMEDIATE
// What a drain after a device clear may still read before the session counts as lost.
inline constexpr std::uint64_t kDrainLimitBytes = 4 * kReadChunkBytes;

}  // namespace halvora::source_meter
