#include "bridge/fs_bridge/store_error.hpp"

#include <system_error>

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

// What the operator reads for the system errors a file step meets in practice; the rest keep
// the system's own wording, with the number to look up.
std::string errno_reason(int error_number) {
  switch (error_number) {
    case ENOENT:
      return "路径不存在";
    case ENOTDIR:
      return "路径中有一段不是文件夹";
    case EACCES:
    case EPERM:
      return "没有访问权限";
    case EROFS:
      return "文件系统为只读";
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出磁盘配额";
    case EEXIST:
      return "已存在同名文件";
    case EISDIR:
      return "这是一个文件夹";
    case ENAMETOOLONG:
      return "路径过长";
    case EFBIG:
      return "文件过大";
    case EBUSY:
    case ETXTBSY:
      return "文件正被占用";
    case EIO:
      return "读写设备出错";
    default:
      return "系统错误 " + std::to_string(error_number) + " (" +
             std::generic_category().message(error_number) + ")";
  }
}

}  // namespace

std::string cause_text(const FileStoreError& error) {
  const int* error_number = std::get_if<int>(&error.cause);
  if (error_number == nullptr) return error.text;
  const std::string reason = errno_reason(*error_number);
  // Some texts of the store already say it ("这是一个文件夹: <path>").
  if (error.text.find(reason) != std::string::npos) return error.text;
  if (error.text.empty()) return reason;
  return error.text + "：" + reason;
}

models::BridgeErrorKind bridge_error_kind_from_io(const FileStoreError& error) {
  if (const int* error_number = std::get_if<int>(&error.cause)) {
    return kind_of_errno(*error_number);
  }
  return kind_of_own(std::get<StoreErrorKind>(error.cause));
}

}  // namespace halvora::fs_bridge
