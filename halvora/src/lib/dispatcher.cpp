#include "lib/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <asio/post.hpp>

namespace halvora::lib {

void Dispatcher::register_body(std::string_view name, CommandBody body,
                               RecordDecoder record_decoder) {
  const CatalogueEntry* entry = find_command(name);
  if (entry == nullptr) throw std::logic_error("not a catalogue command: " + std::string(name));
  for (const auto& spec : entry->args) {
    if (spec.type == ArgType::Record && !record_decoder) {
      throw std::logic_error("command needs a record decoder: " + std::string(name));
    }
  }
  bodies_.insert_or_assign(std::string(name),
                           Registered{entry, std::move(body), std::move(record_decoder)});
}

bool Dispatcher::has_body(std::string_view name) const { return lookup(name) != nullptr; }

RecordDecoder Dispatcher::record_decoder(std::string_view name) const {
  const Registered* command = lookup(name);
  return command == nullptr ? RecordDecoder{} : command->record_decoder;
}

const Dispatcher::Registered* Dispatcher::lookup(std::string_view name) const {
  if (find_command(name) == nullptr) return nullptr;  // cheap length-grouped exact match first
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

CommandAnswer Dispatcher::run(const Registered& command, const CommandCall& call) {
  const auto& entry = *command.entry;
  CommandArgs args;
  for (const auto& spec : entry.args) {
    auto value =
        decode_arg(spec, entry.name, call.args, call.bytes_payload, command.record_decoder);
    if (!value) {
      return CommandAnswer::reject("invalid args `" + std::string(spec.key) + "` for command `" +
                                   std::string(entry.name) + "`: " + value.error());
    }
    args.add(spec.key, std::move(value.value()));
  }
  try {
    return command.body(args, CallContext{entry.name, call.window_label});
  } catch (const std::exception& e) {
    // A body throws only on a programming fault; the call still gets its one answer.
    std::fprintf(stderr, "[dispatch] command %s failed: %s\n", call.name.c_str(), e.what());
    return CommandAnswer::reject(std::string("internal error: ") + e.what());
  }
}

CommandAnswer Dispatcher::run_now(const CommandCall& call) const {
  const Registered* command = lookup(call.name);
  if (command == nullptr) return CommandAnswer::reject(command_not_found_text(call.name));
  return run(*command, call);
}

bool Dispatcher::dispatch_app_command(CommandCall call) {
  const Registered* command = lookup(call.name);
  if (command == nullptr) return false;

  auto deliver = [](const CommandCall& c, CommandAnswer answer) {
    if (answer.resolved) {
      c.responder.resolve(std::move(answer.text));
    } else {
      c.responder.reject(std::move(answer.text));
    }
  };
  if (command->entry->kind == CommandKind::Immediate) {
    deliver(call, run(*command, call));
    return true;
  }
  asio::post(pool_,
             [command, call = std::move(call), deliver]() { deliver(call, run(*command, call)); });
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace halvora::lib
