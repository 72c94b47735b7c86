#include "bridge/fs_bridge/store_error.hpp"

#include <cstring>

namespace halvora::fs_bridge {

namespace {

models::BridgeErrorKind kind_of_errno(int error_number) {
  using models::BridgeErrorKind;
  switch (error_number) {
    case ENOENT:   // file or path not found
    case ENOTDIR:  // a component of the path is not a folder: path not found
    case ENODEV:   // no such device: invalid drive
    case ENXIO:
    case EINVAL:  // invalid parameter
    case ENAMETOOLONG:
      return BridgeErrorKind::InvalidParameter;
    case EACCES:
    case EPERM:
    case EISDIR:  // Windows refuses to open a folder as a file with access denied
      return BridgeErrorKind::Busy;
    default:
      return BridgeErrorKind::TransportError;
  }
}

models::BridgeErrorKind kind_of_own(StoreErrorKind kind) {
  using models::BridgeErrorKind;
  switch (kind) {
    case StoreErrorKind::NotFound:
    case StoreErrorKind::InvalidInput:
      return BridgeErrorKind::InvalidParameter;
    case StoreErrorKind::PermissionDenied:
      return BridgeErrorKind::Busy;
    case StoreErrorKind::InvalidData:
    case StoreErrorKind::Other:
      break;
  }
  return BridgeErrorKind::TransportError;
}

}  // namespace

models::BridgeErrorKind bridge_error_kind_from_io(const FileStoreError& error) {
  if (const int* error_number = std::get_if<int>(&error.cause)) {
    return kind_of_errno(*error_number);
  }
  return kind_of_own(std::get<StoreErrorKind>(error.cause));
}

std::string store_cause_text(const FileStoreError& error) {
  const char* cause = nullptr;
  if (const int* error_number = std::get_if<int>(&error.cause)) {
    switch (*error_number) {
      case ENOENT:
        cause = "not found";
        break;
      case ENOTDIR:
        cause = "not a folder";
        break;
      case EISDIR:
        cause = "is a folder";
        break;
      case EACCES:
      case EPERM:
        cause = "access denied";
        break;
      case EROFS:
        cause = "read-only";
        break;
      case ENOSPC:
      case EDQUOT:
        cause = "disk full";
        break;
      default:
        return error.text + ": " + std::strerror(*error_number);
    }
  } else {
    switch (std::get<StoreErrorKind>(error.cause)) {
      case StoreErrorKind::NotFound:
        cause = "not found";
        break;
      case StoreErrorKind::PermissionDenied:
        cause = "access denied";
        break;
      case StoreErrorKind::InvalidInput:
      case StoreErrorKind::InvalidData:
      case StoreErrorKind::Other:
        return error.text;
    }
  }
  return std::string(cause) + ": " + error.text;
}

}  // namespace halvora::fs_bridge
