#include "bridge/fs_bridge/fs_commands.hpp"

#include "bridge/fs_bridge/app_log.hpp"
#include "bridge/fs_bridge/app_paths.hpp"
#include "bridge/fs_bridge/atomic_write.hpp"
#include "bridge/fs_bridge/file_read.hpp"
#include "bridge/fs_bridge/launcher.hpp"
#include "bridge/fs_bridge/listing.hpp"
#include "bridge/fs_bridge/settings_file.hpp"
#include "bridge/fs_bridge/stale_temporaries.hpp"
#include "bridge/fs_bridge/store_envelope.hpp"

namespace halvora::fs_bridge {

namespace {

using lib::CallContext;
using lib::CommandAnswer;
using lib::CommandArgs;

StoreResult<std::string> as_text(StoreResult<stdfs::path> path) {
  if (!path) return path.error();
  return path_text(path.value());
}

CommandAnswer file_exists(const CommandArgs& args, const CallContext&) {
  auto path = page_path(args.text("path"));
  return lib::answer_json(store_success<bool>(path && path_exists(path.value())));
}

CommandAnswer read_calibration_file(const CommandArgs& args, const CallContext&) {
  auto path = page_path(args.text("path"));
  if (!path) return lib::answer_json(store_failure<std::string>(path.error()));
  return lib::answer_json(store_envelope(read_text_file(path.value(), Utf8Policy::Strict)));
}

StoreResult<Done> write_file(std::string_view path_arg, std::string_view content) {
  auto path = page_path(path_arg);
  if (!path) return path.error();
  const stdfs::path parent = path.value().parent_path();
  if (!parent.empty()) {
    if (auto made = create_folder(parent); !made) return made.error();
  }
  return replace_file(path.value(), content);
}

CommandAnswer write_calibration_file(const CommandArgs& args, const CallContext&) {
  return lib::answer_json(store_envelope(write_file(args.text("path"), args.text("content"))));
}

CommandAnswer rename_calibration_file(const CommandArgs& args, const CallContext&) {
  auto source = page_path(args.text("path"));
  if (!source) return lib::answer_json(store_failure<bool>(source.error()));
  auto target = page_path(args.text("targetPath"));
  if (!target) return lib::answer_json(store_failure<bool>(target.error()));
  return lib::answer_json(store_envelope(move_file_over(source.value(), target.value())));
}

StoreResult<Done> make_project_scaffold(std::string_view root_arg) {
  auto root = page_path(root_arg);
  if (!root) return root.error();
  for (const char* folder : {"data", "calibration", "logs"}) {
    if (auto made = create_folder(root.value() / folder); !made) return made.error();
  }
  // The page makes sure of a project's folders each time it opens one.
  remove_stale_temporaries_of_project(root.value());
  return Done{};
}

CommandAnswer create_project_scaffold(const CommandArgs& args, const CallContext&) {
  return lib::answer_json(store_envelope(make_project_scaffold(args.text("rootPath"))));
}

CommandAnswer list_files_by_extension(const CommandArgs& args, const CallContext&) {
  auto root = page_path(args.text("rootPath"));
  if (!root) return lib::answer_json(store_failure<std::vector<std::string>>(root.error()));
  return lib::answer_json(
      store_envelope(collect_files_by_extension(root.value(), args.text("extension"))));
}

// Answers both `get_executable_dir` and `get_default_app_dir`.
CommandAnswer get_executable_dir(const CommandArgs&, const CallContext&) {
  return lib::answer_json(store_envelope(as_text(app_root_dir())));
}

CommandAnswer ensure_default_log_dir(const CommandArgs&, const CallContext&) {
  return lib::answer_json(store_envelope(as_text(ensure_logs_dir())));
}

CommandAnswer ensure_device_basic_dir(const CommandArgs& args, const CallContext&) {
  return lib::answer_json(store_envelope(as_text(device_basic_dir(args.text("serial")))));
}

CommandAnswer append_log_entry_command(const CommandArgs& args, const CallContext&) {
  return lib::answer_json(
      store_envelope(append_log_entry(args.text("projectPath"), args.text("entryJson"))));
}

CommandAnswer read_logs_command(const CommandArgs& args, const CallContext&) {
  const LogQuery query{args.count("limit"), args.count("offset"), args.optional_text("level"),
                       args.optional_text("category"), args.optional_text("keyword")};
  return lib::answer_json(store_envelope(read_logs(args.text("projectPath"), query)));
}

CommandAnswer read_settings_file(const CommandArgs&, const CallContext&) {
  return lib::answer_json(store_envelope(read_settings()));
}

CommandAnswer write_settings_file(const CommandArgs& args, const CallContext&) {
  return lib::answer_json(store_envelope(write_settings(args.text("content"))));
}

CommandAnswer delete_settings_file(const CommandArgs&, const CallContext&) {
  return lib::answer_json(store_envelope(delete_settings()));
}

CommandAnswer open_directory_command(const CommandArgs& args, const CallContext&) {
  return lib::answer_json(store_envelope(open_directory(args.text("path"))));
}

CommandAnswer open_official_website_command(const CommandArgs&, const CallContext&) {
  return lib::answer_json(store_envelope(open_official_website()));
}

}  // namespace

void register_fs_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("file_exists", file_exists);
  dispatcher.register_body("read_calibration_file", read_calibration_file);
  dispatcher.register_body("write_calibration_file", write_calibration_file);
  dispatcher.register_body("rename_calibration_file", rename_calibration_file);
  dispatcher.register_body("create_project_scaffold", create_project_scaffold);
  dispatcher.register_body("list_files_by_extension", list_files_by_extension);
  dispatcher.register_body("get_executable_dir", get_executable_dir);
  dispatcher.register_body("get_default_app_dir", get_executable_dir);
  dispatcher.register_body("ensure_default_log_dir", ensure_default_log_dir);
  dispatcher.register_body("ensure_device_basic_dir", ensure_device_basic_dir);
  dispatcher.register_body("append_log_entry", append_log_entry_command);
  dispatcher.register_body("read_logs", read_logs_command);
  dispatcher.register_body("read_settings_file", read_settings_file);
  dispatcher.register_body("write_settings_file", write_settings_file);
  dispatcher.register_body("delete_settings_file", delete_settings_file);
  dispatcher.register_body("open_directory", open_directory_command);
  dispatcher.register_body("open_official_website", open_official_website_command);
}

}  // namespace halvora::fs_bridge
