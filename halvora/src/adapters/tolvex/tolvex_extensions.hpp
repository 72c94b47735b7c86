#pragma once
// The maker-specific device functions that the vendor-neutral adapter lacks (xenon lamp,
// external trigger, DAC, flash store, serial numbers), reached by namespace and command.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/tolvex/tolvex_sdk.hpp"
#include "bridge/device_bridge/device_adapter.hpp"

namespace halvora::tolvex {

// The bytes one flash sector holds; no read or write may ask for more.
inline constexpr std::size_t kFlashSectorBytes = 1024;
// The DAC holds 12 bits; a larger code would be cut on the wire and answered as set.
inline constexpr std::uint64_t kMaxDacCode = 4095;

// The fourteen extension commands, in the order sessions list them.
const std::vector<models::ExtensionCommand>& tolvex_extension_commands();

// A view of one session: it borrows the session's binding and id and lives as long as it does.
class TolvexExtensions : public device_bridge::ExtensionProvider {
 public:
  TolvexExtensions(const TolvexSdk& sdk, const std::string& session_id)
      : sdk_(sdk), session_id_(session_id) {}

  std::vector<models::ExtensionCommand> list_extension_commands() const override;
  device_bridge::BridgeResponse<nlohmann::json> call_extension(const std::string& ns,
                                                               const std::string& command,
                                                               nlohmann::json payload) override;

 private:
  const TolvexSdk& sdk_;
  const std::string& session_id_;
};

}  // namespace halvora::tolvex
