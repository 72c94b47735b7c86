/*
 * Handlers for the commands that scan, open, close and use devices, tied to their command names at
 * the end. Most pass a callable to run_with_device_state, which runs it on the SharedAppService
 * under the device-state lock and turns its reply into the JSON answer. Scan and open for Tolvex,
 * and close for any device, first let go of devices cached by multi-device acquisition. That
 * acquisition works on its own cache and does not go through the shared frame.
 */
#include "commands/device/device_commands.hpp"

#include "bridge/acquisition_bridge/multi_spectrum.hpp"
#include "bridge/capability_bridge/optional_reads.hpp"
#include "bridge/device_bridge/active_session.hpp"
#include "bridge/device_bridge/vendor_backends.hpp"
#include "commands/device/device_command_frame.hpp"
#include "commands/device/finish_device_reply.hpp"

namespace halvora::commands {

namespace {

namespace db = device_bridge;
using db::DeviceAdapter;
using db::SharedAppService;
using lib::CallContext;
using lib::CommandAnswer;
using lib::CommandArgs;

// The active adapter's reply to `op`, passed on unchanged.
template <class T, class Op>
CommandAnswer on_active(Op op) {
  // Capturing op by reference is enough: the body has run to its end before run_with_device_state
  // returns. Callers name T themselves, since it cannot be deduced from op.
  return run_with_device_state(
      [&](SharedAppService& service) { return db::with_active_adapter<T>(service, op); });
}

CommandAnswer scan_devices_for_vendor(const CommandArgs& args, const CallContext&) {
  // A chip the multi-device acquisition holds open answers no probe: freed first, so the scan
  // lists it with the rest. Freed before the device-state lock is taken, as for an open.
  if (args.vendor() == models::VendorKind::Tolvex) {
    // A scan has no selector to narrow this by, so the call names no device, whereas an open
    // passes its selector on.
    acquisition_bridge::close_cached_tolvex_devices();
  }
  return run_with_device_state(
      [&](SharedAppService& service) { return db::scan_vendor_devices(service, args.vendor()); });
}

CommandAnswer open_device_for_vendor(const CommandArgs& args, const CallContext&) {
  // A chip held by multi-device acquisition cannot be opened a second time. Freed before the
  // device-state lock is taken: the two locks are never held together.
  if (args.vendor() == models::VendorKind::Tolvex) {
    // This comes before the open is tried, so the release stands even when the open then fails or
    // the device state is unavailable.
    acquisition_bridge::release_cached_tolvex_devices_for(args.selector());
  }
  return run_with_device_state([&](SharedAppService& service) {
    return db::open_vendor_device(service, args.vendor(), args.selector());
  });
}

CommandAnswer close_active_device(const CommandArgs&, const CallContext&) {
  // Closing lets go of every device the program holds, the multi-device acquisition's too.
  acquisition_bridge::close_cached_tolvex_devices();
  // The cached devices are let go before this line, so that happens even when the answer is that
  // the state is unavailable.
  return run_with_device_state([](SharedAppService& service) { return service.close_active(); });
}

CommandAnswer get_active_device_info(const CommandArgs&, const CallContext&) {
  return on_active<models::DeviceInfo>([](DeviceAdapter& a) { return a.get_device_info(); });
}

CommandAnswer get_active_integration_time(const CommandArgs&, const CallContext&) {
  // The function already has the shape of a body, the service in and a reply out, so it needs no
  // lambda around it.
  return run_with_device_state(db::active_get_integration_time);
}

CommandAnswer set_active_integration_time(const CommandArgs& args, const CallContext&) {
  // The argument is read in the capture, before the lock is taken, and the body then holds its own
  // copy of the number.
  return run_with_device_state([us = args.u32("us")](SharedAppService& service) {
    return db::active_set_integration_time(service, us);
  });
}

CommandAnswer get_active_average_count(const CommandArgs&, const CallContext&) {
  return run_with_device_state(db::active_get_average_count);
}

CommandAnswer set_active_average_count(const CommandArgs& args, const CallContext&) {
  return run_with_device_state([count = args.u32("count")](SharedAppService& service) {
    return db::active_set_average_count(service, count);
  });
}

CommandAnswer get_active_smoothing_width(const CommandArgs&, const CallContext&) {
  return run_with_device_state(db::active_get_smoothing_width);
}

CommandAnswer set_active_smoothing_width(const CommandArgs& args, const CallContext&) {
  return run_with_device_state([width = args.u32("width")](SharedAppService& service) {
    return db::active_set_smoothing_width(service, width);
  });
}

CommandAnswer get_active_wavelengths(const CommandArgs&, const CallContext&) {
  return run_with_device_state(db::active_get_wavelengths);
}

CommandAnswer get_active_spectrum_intensities(const CommandArgs&, const CallContext&) {
  return run_with_device_state([](SharedAppService& service) {
    return db::with_active_adapter<models::VendorSpectrum>(service, [](DeviceAdapter& a) {
      // Converted inside the callback because the adapter, which names the vendor, is at hand only
      // there. The last argument tells which of the record's two lists this reply is about.
      return db::as_vendor_spectrum(a.get_spectrum_intensities(), a.vendor(),
                                    db::SpectrumSide::Intensities);
    });
  });
}

CommandAnswer acquire_active_spectrum(const CommandArgs&, const CallContext&) {
  return on_active<models::SpectrumData>([](DeviceAdapter& a) {
    auto reply = a.acquire_spectrum_once();
    // This changes the payload type and leaves the data out, so the lists are put in by hand
    // below. When the adapter gave no data, lists.data stays empty and finish_device_reply decides
    // what that means.
    auto lists = reply.without_data<SpectrumLists>();
    if (reply.data) {
      // The lists are moved, since a spectrum can be long and the adapter's reply is not read
      // again.
      lists.data =
          SpectrumLists{std::move(reply.data->wavelengths_nm), std::move(reply.data->intensities)};
    }
    // A supported success that lacks a list leaves here as an SdkInternalError failure, so a
    // caller never gets such a success without a spectrum.
    return finish_device_reply(std::move(lists));
  });
}

CommandAnswer benchmark_active_spectrum_data(const CommandArgs& args, const CallContext&) {
  return on_active<models::SpectrumBenchmark>(
      [iterations = args.u32("iterations")](DeviceAdapter& a) {
        // All iterations run under one hold of the device-state lock, so other commands that need
        // it wait until the benchmark is done.
        return a.benchmark_spectrum_data(iterations);
      });
}

CommandAnswer get_active_wavelength_coefficients(const CommandArgs&, const CallContext&) {
  return run_with_device_state(capability_bridge::active_get_wavelength_coefficients);
}

CommandAnswer acquire_tolvex_multi_spectrum(const CommandArgs& args, const CallContext&) {
  using Requests = std::vector<acquisition_bridge::TolvexMultiSpectrumRequest>;
  // The type asked for has to match what decode_multi_spectrum_devices put into its std::any,
  // because an any gives its content back only as that exact type.
  return lib::answer_json(acquisition_bridge::acquire_tolvex_multi_spectrum(
      args.record<Requests>("devices"), acquisition_bridge::tolvex_multi_cache()));
}

models::Decoded<std::any> decode_multi_spectrum_devices(const nlohmann::json& value,
                                                        const models::RepeatedKeys& repeated) {
  auto decoded = acquisition_bridge::decode_multi_spectrum_requests(value, repeated);
  // A decoding error is passed on as it is; only a good value is wrapped.
  if (!decoded) return models::Decoded<std::any>::fail(decoded.error());
  return models::Decoded<std::any>::ok(std::any(std::move(decoded.value())));
}

}  // namespace

void register_device_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("scan_devices_for_vendor", scan_devices_for_vendor);
  dispatcher.register_body("open_device_for_vendor", open_device_for_vendor);
  dispatcher.register_body("close_active_device", close_active_device);
  dispatcher.register_body("get_active_device_info", get_active_device_info);
  dispatcher.register_body("get_active_integration_time", get_active_integration_time);
  dispatcher.register_body("set_active_integration_time", set_active_integration_time);
  dispatcher.register_body("get_active_average_count", get_active_average_count);
  dispatcher.register_body("set_active_average_count", set_active_average_count);
  dispatcher.register_body("get_active_smoothing_width", get_active_smoothing_width);
  dispatcher.register_body("set_active_smoothing_width", set_active_smoothing_width);
  dispatcher.register_body("get_active_wavelengths", get_active_wavelengths);
  dispatcher.register_body("get_active_spectrum_intensities", get_active_spectrum_intensities);
  dispatcher.register_body("acquire_active_spectrum", acquire_active_spectrum);
  dispatcher.register_body("benchmark_active_spectrum_data", benchmark_active_spectrum_data);
  dispatcher.register_body("get_active_wavelength_coefficients",
                           get_active_wavelength_coefficients);
  // The one registration here with a decoder: devices is a list of records, which is turned into
  // typed requests before the handler reads it.
  dispatcher.register_body("acquire_tolvex_multi_spectrum", acquire_tolvex_multi_spectrum,
                           decode_multi_spectrum_devices);
}

}  // namespace halvora::commands
