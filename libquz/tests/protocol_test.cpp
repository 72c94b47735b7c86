#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quz.h"
#include "quz_device.h"
#include "quz_nir.h"
#include "quz_protocol.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(Crc, StandardCheckValues) {
  const Bytes check = text("123456789");
  EXPECT_EQ(quz_crc32(check.data(), 9), 0xCBF43926u);
  EXPECT_EQ(quz::crc16_legacy(check.data(), 9), 0x4B37);  // CRC-16/MODBUS check value
  EXPECT_EQ(quz_crc32(check.data(), 0), 0u);
  EXPECT_EQ(quz_crc32(check.data(), -3), 0u);
}

TEST(Packet, QueryMatchesWorkedExampleByteForByte) {
  const Bytes expected = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB, 0xCC, 0x00, 0x01,
                          0x00, 0x02, 0x0D, 0xEE, 0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0xC1,
                          0x00, 0x00, 0x46, 0x00, 0x00, 0x00, 0xDE, 0xE1, 0x2E, 0xE5};
  uint8_t out[32];
  ASSERT_EQ(quz::build_query(0xC1, 0x46, 4, out), 32);
  EXPECT_EQ(Bytes(out, out + 32), expected);
}

TEST(Packet, WritePadsDataToWholeWords) {
  const Bytes data = {1, 2, 3, 4, 5};
  uint8_t out[64];
  ASSERT_EQ(quz::build_write(0xC1, 0x12, data.data(), 5, out), 40);
  EXPECT_EQ(out[13], 0xAD);
  EXPECT_EQ(quz::be16(out + 15), 2);
  EXPECT_EQ(quz::be16(out + 17), 2);
  EXPECT_EQ(Bytes(out + 28, out + 36), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(quz::be32(out + 36), quz_crc32(out + 8, 28));
}

class Parse : public ::testing::Test {
 protected:
  std::unique_ptr<QuzParsedPacket> p = std::make_unique<QuzParsedPacket>();
};

TEST_F(Parse, TooShortLeavesRecordZero) {
  const Bytes r = quztest::uv_reply(0xAC);
  std::memset(p.get(), 0x77, sizeof *p);
  EXPECT_EQ(quz_parse_response(r.data(), 23, p.get()), -1);
  const auto* raw = reinterpret_cast<const uint8_t*>(p.get());
  EXPECT_TRUE(std::all_of(raw, raw + sizeof *p, [](uint8_t b) { return b == 0; }));
}

TEST_F(Parse, TwentyFourBytesHaveNoRegisterOrReply) {
  Bytes r = quztest::uv_reply(0xAC);
  EXPECT_EQ(quz_parse_response(r.data(), 24, p.get()), 0);
  EXPECT_EQ(p->reg, 0);
  EXPECT_EQ(p->address, 0u);
  EXPECT_EQ(p->reply_code, 0);
  EXPECT_EQ(p->data_bytes, 0);
}

TEST_F(Parse, DataLengthComesFromReceivedBytes) {
  const Bytes empty = quztest::uv_reply(0xAC);
  ASSERT_EQ(empty.size(), 32u);
  EXPECT_EQ(quz_parse_response(empty.data(), 32, p.get()), 0);
  EXPECT_EQ(p->data_bytes, 0);
  EXPECT_EQ(p->crc_valid, 1);

  const Bytes four = quztest::uv_reply(0xAC, {9, 8, 7, 6});
  EXPECT_EQ(quz_parse_response(four.data(), 36, p.get()), 0);
  EXPECT_EQ(p->data_bytes, 4);
  EXPECT_EQ(p->data[0], 9);
  EXPECT_EQ(p->reply_code, 0xAC);
  EXPECT_EQ(p->reg, 0xC1);
}

TEST_F(Parse, WrongCrcStillParsesWithFlagClear) {
  const Bytes r = quztest::uv_reply(0xAC, {1, 2, 3, 4}, false);
  EXPECT_EQ(quz_parse_response(r.data(), static_cast<int>(r.size()), p.get()), 0);
  EXPECT_EQ(p->crc_valid, 0);
}

TEST_F(Parse, WrongPreambleIsReportedButFilled) {
  Bytes r = quztest::uv_reply(0xAC, {1, 2, 3, 4});
  r[7] = 0xAA;
  EXPECT_EQ(quz_parse_response(r.data(), static_cast<int>(r.size()), p.get()), -1);
  EXPECT_EQ(p->preamble_valid, 0);
  EXPECT_EQ(p->reply_code, 0xAC);
}

TEST_F(Parse, LongRepliesAreCutToTheRecord) {
  const Bytes big = quztest::uv_reply(0xAC, Bytes(9000, 0x42));
  EXPECT_EQ(quz_parse_response(big.data(), static_cast<int>(big.size()), p.get()), 0);
  EXPECT_EQ(p->data_bytes, 8192);
  EXPECT_EQ(p->crc_valid, 1);
  // Beyond the raw area nothing is read or written (checked under the address sanitizer).
  const Bytes huge = quztest::uv_reply(0xAC, Bytes(20000, 0x42));
  EXPECT_EQ(quz_parse_response(huge.data(), static_cast<int>(huge.size()), p.get()), 0);
  EXPECT_EQ(p->raw_length, 16384);
}

TEST(Names, ServiceAndReplyTexts) {
  EXPECT_STREQ(quz_srv_name(0x0D), "Read Memory (Query)");
  EXPECT_STREQ(quz_srv_name(0x3D), "Write Memory (No ACK)");
  EXPECT_STREQ(quz_srv_name(0x1AD), "Write Memory (With ACK)");
  EXPECT_STREQ(quz_srv_name(0xE0), "Response (With Data)");
  EXPECT_STREQ(quz_srv_name(0xEA), "Response (Write ACK)");
  EXPECT_STREQ(quz_srv_name(0x42), "Unknown Service");
  EXPECT_STREQ(quz_ans_reply_name(0xAC), "Normal ACK");
  EXPECT_STREQ(quz_ans_reply_name(0xE0), "Command Timeout");
  EXPECT_STREQ(quz_ans_reply_name(0xE1), "CRC Mismatch");
  EXPECT_STREQ(quz_ans_reply_name(0xE2), "Invalid Command");
  EXPECT_STREQ(quz_ans_reply_name(0x3E3), "Write Protect Not Open");
  EXPECT_STREQ(quz_ans_reply_name(0x00), "Unknown Reply");
}

TEST(Print, PacketPrintoutAndHexDump) {
  auto p = std::make_unique<QuzParsedPacket>();
  const Bytes r = quztest::uv_reply(0xAC, Bytes(40, 0x11));
  quz_parse_response(r.data(), static_cast<int>(r.size()), p.get());
  testing::internal::CaptureStdout();
  quz_print_parsed(p.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  ├─ SRV:  E0                    (Response (With Data))\n"), std::string::npos);
  EXPECT_NE(out.find("  ├─ PIO:  C1 000000             (Reg=C1h, Addr=000000h)\n"),
            std::string::npos);
  EXPECT_NE(out.find("... (40 bytes)\n"), std::string::npos);
  EXPECT_NE(out.find("  └─ CRC:  "), std::string::npos);
  EXPECT_NE(out.find("(CRC OK)\n"), std::string::npos);

  p->preamble_valid = 0;
  testing::internal::CaptureStdout();
  quz_print_parsed(p.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  [ERROR] Preamble mismatch, not a valid QUZ packet\n");

  const Bytes seventeen(17, 0xAB);
  testing::internal::CaptureStdout();
  quz_dump_hex(seventeen.data(), 17);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB\n        AB\n");
}

TEST(SpectrumTimeout, FollowsIntegrationAndAveragingWithCap) {
  struct Case {
    uint32_t us;
    uint8_t avg;
    uint32_t ms;
  };
  for (const Case c : {Case{10000, 1, 1010}, Case{1, 0, 1001}, Case{65000000, 2, 120000},
                       Case{1500, 3, 1006}}) {
    quz::g_current_integration_us = c.us;
    quz::g_current_average_number = c.avg;
    EXPECT_EQ(quz::spectrum_read_timeout_ms(), c.ms) << c.us << " us x " << int(c.avg);
  }
  quz::g_current_integration_us = 10000;
  quz::g_current_average_number = 1;
}

TEST(NirFrame, ResetRequestAndReplyChecks) {
  const uint8_t reset = 0x52;
  const uint16_t crc = quz::crc16_legacy(&reset, 1);
  EXPECT_EQ(crc >> 8, 0xBD);
  EXPECT_EQ(crc & 0xFF, 0x3E);

  int n = -1;
  const Bytes ack = {0x06, 0x42, 0x3F};
  EXPECT_EQ(quz::nir::decode_reply(ack.data(), 3, nullptr, &n, 0), 0);
  EXPECT_EQ(n, 0);
  const Bytes swapped = {0x06, 0x3F, 0x42};
  EXPECT_EQ(quz::nir::decode_reply(swapped.data(), 3, nullptr, &n, 0), -7);
  const Bytes nak = quztest::nir_reply(0x15, {1});
  EXPECT_EQ(quz::nir::decode_reply(nak.data(), static_cast<int>(nak.size()), nullptr, &n, 0), -4);
  EXPECT_EQ(quz::nir::decode_reply(ack.data(), 2, nullptr, &n, 0), -4);

  uint8_t payload[2] = {};
  const Bytes longer = quztest::nir_reply(0x06, {1, 2, 3, 4});
  EXPECT_EQ(quz::nir::decode_reply(longer.data(), static_cast<int>(longer.size()), payload, &n, 2),
            0);
  EXPECT_EQ(n, 2);  // cut to the capacity
  EXPECT_EQ(payload[1], 2);
}

TEST(NirFrame, SpectrumPayloadTakesExactlyThePixelCount) {
  const Bytes framed = {0xAA, 0x55, 0xBB, 0x44, 0xCC, 0x33, 0xDD, 0x22, 0x01, 0x02,
                        0x03, 0x04, 0xDD, 0xDD, 0xAA, 0xAA};
  uint16_t v[2] = {};
  EXPECT_EQ(quz::nir::decode_spectrum(framed.data(), 16, 2, v), 0);
  EXPECT_EQ(v[0], 0x0102);
  EXPECT_EQ(v[1], 0x0304);

  const Bytes short_header = {0xAA, 0x55, 0xBB, 0x44, 0x00, 0x07, 0x00, 0x08};
  EXPECT_EQ(quz::nir::decode_spectrum(short_header.data(), 8, 2, v), 0);
  EXPECT_EQ(v[0], 7);
  // Fewer bytes than the pixel count needs is a fault, not a shorter spectrum.
  EXPECT_EQ(quz::nir::decode_spectrum(short_header.data(), 8, 3, v), -4);
}

}  // namespace
