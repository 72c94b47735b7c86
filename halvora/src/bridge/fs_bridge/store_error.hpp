#pragma once
// What a file-system step of the store fails with, and how that reaches the page: as an error
// kind, and beside it the cause in a few fixed words the page can tell the operator.
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "bridge/models/error_kind.hpp"

namespace halvora::fs_bridge {

// Failures the store names itself rather than taking from the operating system.
enum class StoreErrorKind { NotFound, InvalidInput, PermissionDenied, InvalidData, Other };

struct FileStoreError {
  std::variant<int, StoreErrorKind> cause;  // an errno value, or a kind of the store's own
  std::string text;

  static FileStoreError os(int error_number, std::string text) {
    return {error_number, std::move(text)};
  }
  static FileStoreError os(const std::error_code& code, std::string text) {
    return {code.value(), std::move(text)};
  }
  static FileStoreError own(StoreErrorKind kind, std::string text) {
    return {kind, std::move(text)};
  }
};

// Either the value of a store operation or its failure.
template <class T>
class StoreResult {
 public:
  StoreResult(T value) : state_(std::move(value)) {}               // NOLINT: implicit by design
  StoreResult(FileStoreError error) : state_(std::move(error)) {}  // NOLINT

  explicit operator bool() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const FileStoreError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, FileStoreError> state_;
};

// What a step that yields nothing returns on success.
struct Done {};

// One table for every command of the store. System error numbers are sorted the way the
// matching Windows codes are: a name that leads nowhere or is malformed is the caller's
// mistake, a refused access means someone else holds the file, anything else is a transport
// fault.
models::BridgeErrorKind bridge_error_kind_from_io(const FileStoreError& error);

// "<cause>: <what the store was doing>", the cause one of "not found", "not a folder",
// "is a folder", "access denied", "read-only", "disk full"; a failure of another sort gives the
// store's text with the system's reason.
std::string store_cause_text(const FileStoreError& error);

}  // namespace halvora::fs_bridge
