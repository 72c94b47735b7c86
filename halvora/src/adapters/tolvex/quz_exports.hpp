#pragma once
// The device library's C interface as this program calls it: each export is looked up by name
// at the moment it is used, so these are the pointer types it is called through.
#include <cstdint>

namespace halvora::tolvex {

using QuzStatus = std::int32_t;

// The device family the library reports for an open device; the NIR family speaks the older
// byte-command protocol.
inline constexpr int kNirProtocol = 2;

struct QuzDeviceInfo {
  std::int32_t protocol;
  std::int32_t capabilities;
  char family_name[32];
  char model[32];
  char serial_number[32];
  char hardware_version[64];
};

namespace quz {
using NoArgs = QuzStatus (*)();
using IsOpen = int (*)();
using Close = void (*)();
using OpenByIndex = QuzStatus (*)(int index);
using OpenBySerial = QuzStatus (*)(const char* chip_serial);
using TextOut = QuzStatus (*)(char* buffer, int size);
using TextAtIndex = QuzStatus (*)(int index, char* buffer, int size);
using DeviceInfoOut = QuzStatus (*)(QuzDeviceInfo* info);
using IntOut = QuzStatus (*)(int* value);
using U8Out = QuzStatus (*)(std::uint8_t* value);
using U16Out = QuzStatus (*)(std::uint16_t* value);
using U32Out = QuzStatus (*)(std::uint32_t* value);
using U8In = QuzStatus (*)(std::uint8_t value);
using U16In = QuzStatus (*)(std::uint16_t value);
using U32In = QuzStatus (*)(std::uint32_t value);
using IntIn = QuzStatus (*)(int value);
using DoublesOut = QuzStatus (*)(double* values, int count);
using CountsOut = QuzStatus (*)(std::uint16_t* values, int count);
using Coefficients = QuzStatus (*)(double* coefficients);
using PulseOut = QuzStatus (*)(std::uint32_t* period_10ns, std::uint32_t* high_10ns);
using PulseIn = QuzStatus (*)(std::uint32_t period_10ns, std::uint32_t high_10ns);
using TriggerOut = QuzStatus (*)(std::uint8_t* enabled, std::uint8_t* type, std::uint8_t* scans);
using TriggerIn = QuzStatus (*)(std::uint8_t enabled, std::uint8_t type, std::uint8_t scans);
using FlashRead = QuzStatus (*)(int sector, std::uint8_t* buffer, int length);
using FlashWrite = QuzStatus (*)(int sector, const std::uint8_t* data, int length);
}  // namespace quz

}  // namespace halvora::tolvex
