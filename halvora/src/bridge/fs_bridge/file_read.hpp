#pragma once
// Whole-file reads as UTF-8 text.
#include <filesystem>
#include <string>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

enum class Utf8Policy {
  Strict,  // bytes that are not UTF-8 fail the read
  Lossy,   // they become U+FFFD
};

// The whole file, byte-order mark and line ends included. Only a regular file of at most
// kMaxReadBytes is read.
StoreResult<std::string> read_text_file(const std::filesystem::path& path, Utf8Policy policy);

}  // namespace halvora::fs_bridge
