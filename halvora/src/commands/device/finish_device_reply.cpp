/*
 * Joins the two optional lists of an acquire reply into one SpectrumData, or reports a success
 * that lacks either as a failure.
 */
#include "commands/device/finish_device_reply.hpp"

namespace halvora::commands {

models::BridgeResponse<models::SpectrumData> finish_device_reply(
    models::BridgeResponse<SpectrumLists> reply) {
  auto answer = reply.without_data<models::SpectrumData>();
  // Presence counts, not length: two empty lists pass, intensities without wavelengths do not.
  if (reply.data && reply.data->first && reply.data->second) {
    answer.data =
        models::SpectrumData{std::move(*reply.data->first), std::move(*reply.data->second)};
    return answer;
  }
  if (reply.supported && reply.success) {
    return models::BridgeResponse<models::SpectrumData>::failure(
        reply.vendor, models::BridgeErrorKind::SdkInternalError);
  }
  // An unsupported or failed reply keeps its own outcome.
  return answer;
}

}  // namespace halvora::commands
