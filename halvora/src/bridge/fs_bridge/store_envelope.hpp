#pragma once
// Every answer of the store names the maker's vendor, whatever device is connected; a success
// carries no metadata, a failure its error kind and the cause as the metadata's message.
#include <optional>
#include <string>
#include <vector>

#include "bridge/fs_bridge/store_error.hpp"
#include "bridge/models/bridge_response.hpp"

namespace halvora::fs_bridge {

using FlagResponse = models::BridgeResponse<bool>;
using TextResponse = models::BridgeResponse<std::string>;
using ListResponse = models::BridgeResponse<std::vector<std::string>>;

template <class T>
models::BridgeResponse<T> store_failure(const FileStoreError& error) {
  return models::BridgeResponse<T>::failure(
      models::VendorKind::Tolvex, bridge_error_kind_from_io(error),
      models::ResponseMeta{std::nullopt, store_cause_text(error), std::nullopt, std::nullopt});
}

// Success with data that may be null.
template <class T>
models::BridgeResponse<T> store_success(std::optional<T> data) {
  models::BridgeResponse<T> response;
  response.vendor = models::VendorKind::Tolvex;
  response.supported = true;
  response.success = true;
  response.data = std::move(data);
  return response;
}

template <class T>
models::BridgeResponse<T> store_envelope(StoreResult<T> result) {
  if (!result) return store_failure<T>(result.error());
  return store_success<T>(std::move(result.value()));
}

template <class T>
models::BridgeResponse<T> store_envelope(StoreResult<std::optional<T>> result) {
  if (!result) return store_failure<T>(result.error());
  return store_success<T>(std::move(result.value()));
}

// Steps that yield nothing answer true.
inline FlagResponse store_envelope(const StoreResult<Done>& result) {
  if (!result) return store_failure<bool>(result.error());
  return store_success<bool>(true);
}

}  // namespace halvora::fs_bridge
