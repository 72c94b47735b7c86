#include "driver_setup/udev_rules.hpp"

#include <fnmatch.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <type_traits>

#include "lib/text.hpp"

namespace halvora::driver_setup {

namespace fs = std::filesystem;

namespace {

// One KEY[{attribute}] OP "value" of a rule.
struct RuleKey {
  std::string name;
  std::string attribute;
  std::string op;
  std::string value;
  bool ignore_case = false;  // i"..." values match in any case
};

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Keys udev only compares: assigning one makes the line invalid.
bool is_match_only(std::string_view name) {
  for (const std::string_view key :
       {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER", "DRIVERS",
        "ATTRS", "TAGS", "TEST", "RESULT", "CONST"}) {
    if (name == key) return true;
  }
  return false;
}

// The keys of one logical rule line, or nothing when udev would refuse the line.
std::optional<std::vector<RuleKey>> parse_rule(std::string_view line) {
  std::vector<RuleKey> keys;
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < line.size() && text::is_space(line[at])) ++at;
  };
  while (true) {
    while (at < line.size() && (text::is_space(line[at]) || line[at] == ',')) ++at;
    if (at == line.size()) break;
    RuleKey key;
    while (at < line.size() && is_key_char(line[at])) key.name += line[at++];
    if (key.name.empty()) return std::nullopt;
    if (at < line.size() && line[at] == '{') {
      const std::size_t close = line.find('}', at);
      if (close == std::string_view::npos) return std::nullopt;
      key.attribute = std::string(line.substr(at + 1, close - at - 1));
      at = close + 1;
    }
    skip_blanks();
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.substr(at).starts_with(op)) {
        key.op = op;
        at += key.op.size();
        break;
      }
    }
    if (key.op.empty()) return std::nullopt;
    if (key.op != "==" && key.op != "!=" && is_match_only(key.name)) return std::nullopt;
    skip_blanks();
    if (at + 1 < line.size() && (line[at] == 'e' || line[at] == 'i') && line[at + 1] == '"') {
      key.ignore_case = line[at] == 'i';
      ++at;
    }
    if (at == line.size() || line[at] != '"') return std::nullopt;
    ++at;
    bool closed = false;
    while (at < line.size()) {
      const char c = line[at++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && at < line.size() && line[at] == '"') {
        key.value += '"';
        ++at;
      } else {
        key.value += c;
      }
    }
    if (!closed) return std::nullopt;
    if (at < line.size() && !text::is_space(line[at]) && line[at] != ',') return std::nullopt;
    keys.push_back(std::move(key));
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

// udev compares with shell patterns, "|" separating alternatives.
bool pattern_matches(const RuleKey& key, const std::string& subject) {
  const int flags = key.ignore_case ? FNM_CASEFOLD : 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = key.value.find('|', start);
    const std::string alternative = key.value.substr(start, bar - start);
    if (fnmatch(alternative.c_str(), subject.c_str(), flags) == 0) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

bool is_attribute_key(const RuleKey& key, std::string_view attribute, std::string_view env) {
  return ((key.name == "ATTR" || key.name == "ATTRS") && key.attribute == attribute) ||
         (key.name == "ENV" && key.attribute == env);
}

bool is_vendor_key(const RuleKey& key) { return is_attribute_key(key, "idVendor", "ID_VENDOR_ID"); }

// The kernel names a USB device node may have: bus, then the port at each hub on the way.
constexpr std::string_view kUsbDeviceNames[] = {"1-1", "1-1.4", "3-2.1.4"};

// What the node holds for a match key, or nothing when the key is not one the node's
// description answers. The keys ending in S also look at the parents; the node itself fits
// them, and that is enough for a rule to apply.
std::optional<std::vector<std::string>> node_values(const RuleKey& key, const UsbDeviceNode& node,
                                                    const std::string& vendor_id) {
  if (key.name == "ACTION") return std::vector<std::string>{"add"};
  if (key.name == "SUBSYSTEM" || key.name == "SUBSYSTEMS") return std::vector<std::string>{"usb"};
  if (key.name == "ENV" && key.attribute == "DEVTYPE") {
    return std::vector<std::string>{"usb_device"};
  }
  if (key.name == "KERNEL" || key.name == "KERNELS") {
    return std::vector<std::string>(std::begin(kUsbDeviceNames), std::end(kUsbDeviceNames));
  }
  if (is_vendor_key(key)) return std::vector<std::string>{vendor_id};
  if (is_attribute_key(key, "idProduct", "ID_MODEL_ID")) {
    std::vector<std::string> ids;
    for (const auto& id : node.product_ids) ids.push_back(text::ascii_lower(id));
    return ids;
  }
  return std::nullopt;
}

// Whether a "==" or "!=" key can hold for a node with one of `values`; no values stand for any.
bool holds_for(const RuleKey& key, const std::vector<std::string>& values) {
  if (values.empty()) return true;
  const bool equal = key.op == "==";
  return std::any_of(values.begin(), values.end(), [&](const std::string& value) {
    return pattern_matches(key, value) == equal;
  });
}

bool is_match_key(const RuleKey& key) { return key.op == "==" || key.op == "!="; }

// Whether udev certainly applies a rule to the node, certainly does not, or the node's
// description cannot tell.
enum class Applies { Yes, No, Unknown };

Applies applies_to(const std::vector<RuleKey>& keys, const UsbDeviceNode& node,
                   const std::string& vendor_id) {
  Applies result = Applies::Yes;
  for (const auto& key : keys) {
    if (!is_match_key(key)) continue;
    const auto values = node_values(key, node, vendor_id);
    if (!values || values->empty()) {
      result = Applies::Unknown;
      continue;
    }
    const bool equal = key.op == "==";
    const auto holding = std::count_if(values->begin(), values->end(), [&](const auto& value) {
      return pattern_matches(key, value) == equal;
    });
    if (holding == 0) return Applies::No;
    if (static_cast<std::size_t>(holding) < values->size()) result = Applies::Unknown;
  }
  return result;
}

std::optional<unsigned> parse_mode(const std::string& value) {
  if (value.empty() || value.size() > 4) return std::nullopt;
  unsigned mode = 0;
  for (const char c : value) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}

// An assignment as udev applies it: ":=" makes the value final for the rest of the rule.
struct Assigned {
  std::optional<std::string> value;
  bool final = false;
  void apply(const RuleKey& key) {
    if (final || (key.op != "=" && key.op != ":=")) return;
    value = key.value;
    final = key.op == ":=";
  }
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What an entry of a rules folder is to udev.
enum class RulesEntry { File, Mask, Nothing };

// A link to /dev/null, or an empty file, masks the file of its name in the folders after its
// own; a file with rules overrides it. Anything else (a folder, a link that leads nowhere, a
// device) is no rules file at all and leaves the name to the folders after it.
RulesEntry rules_entry(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return RulesEntry::Nothing;
  if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)) return RulesEntry::Mask;
  if (!S_ISREG(info.st_mode)) return RulesEntry::Nothing;
  return info.st_size == 0 ? RulesEntry::Mask : RulesEntry::File;
}

// The rules files in effect, by name, in the order udev reads them: across the folders, a name
// goes to the first folder (in the order of their weight) whose entry is a rules file or a
// mask; a masked name has no file. Hidden names are left out, as udev leaves them out.
std::map<std::string, fs::path> rule_files(const std::vector<fs::path>& dirs, bool& readable) {
  std::map<std::string, fs::path> files;
  std::set<std::string> masked;
  for (const auto& dir : dirs) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) continue;
    readable = true;
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') || !name.ends_with(".rules")) continue;
      if (files.contains(name) || masked.contains(name)) continue;
      switch (rules_entry(it->path())) {
        case RulesEntry::File:
          files.emplace(name, it->path());
          break;
        case RulesEntry::Mask:
          masked.insert(name);
          break;
        case RulesEntry::Nothing:
          break;
      }
    }
  }
  return files;
}

// The rules of a file; none from what is not a regular file (a mask, a FIFO that would never
// end).
std::vector<std::string> logical_lines(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return udev_rule_lines(content);
}

// A name the system database knows, growing the buffer as the call asks.
template <class Record, class Lookup>
std::optional<std::string> lookup_name(Lookup lookup) {
  std::vector<char> buffer(4096);
  while (buffer.size() <= (1u << 20)) {
    Record record{};
    Record* found = nullptr;
    const int error = lookup(&record, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    if constexpr (std::is_same_v<Record, passwd>) {
      return std::string(found->pw_name);
    } else {
      return std::string(found->gr_name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> udev_rule_lines(std::string_view content) {
  std::vector<std::string> rules;
  std::string pending;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = text::trim(content.substr(start, end - start));
    start = end + 1;
    const bool continued = line.ends_with('\\');
    if (continued) line.remove_suffix(1);
    if (pending.empty() && line.starts_with('#')) continue;
    pending += line;
    if (continued) continue;
    if (!pending.empty()) rules.push_back(text::utf8_lossy(pending));
    pending.clear();
  }
  // What is still pending was continued past the last line: udev drops it.
  return rules;
}

UserIdentity current_user() {
  UserIdentity user;
  const uid_t uid = geteuid();
  user.name =
      lookup_name<passwd>([uid](passwd* record, char* buffer, std::size_t size, passwd** found) {
        return getpwuid_r(uid, record, buffer, size, found);
      }).value_or(std::to_string(uid));
  std::vector<gid_t> ids(1, getegid());
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> extra(static_cast<std::size_t>(count));
    const int got = getgroups(count, extra.data());
    if (got > 0) ids.insert(ids.end(), extra.begin(), extra.begin() + got);
  }
  for (const gid_t gid : ids) {
    auto name =
        lookup_name<group>([gid](group* record, char* buffer, std::size_t size, group** found) {
          return getgrgid_r(gid, record, buffer, size, found);
        });
    if (name && !contains(user.groups, *name)) user.groups.push_back(std::move(*name));
  }
  return user;
}

std::vector<fs::path> system_udev_rule_dirs() {
  return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
          "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

std::string assumed_node_keys(const UsbDeviceNode& node) {
  std::string products;
  for (const auto& id : node.product_ids) products += (products.empty() ? "" : "|") + id;
  std::string kernel_names;
  for (const auto name : kUsbDeviceNames) {
    kernel_names += (kernel_names.empty() ? "" : "|") + std::string(name);
  }
  return "ACTION add, SUBSYSTEM usb, ENV{DEVTYPE} usb_device, KERNEL a USB device name (" +
         kernel_names + "), idVendor " + node.vendor_id + ", idProduct " +
         (products.empty() ? "any beside idVendor" : products) + "; no other match key";
}

namespace {

// sysfs writes the id in lower case; udev compares case-sensitively unless told otherwise.
std::string node_vendor_id(const UsbDeviceNode& node) { return text::ascii_lower(node.vendor_id); }

bool keys_grant_access(const std::vector<RuleKey>& keys, const UsbDeviceNode& node,
                       const UserIdentity& user, bool uaccess_in_time) {
  const std::string id = node_vendor_id(node);
  bool vendor_matched = false;
  bool names_product = false;
  Assigned mode, group, owner;
  std::vector<std::string> tags;
  bool tags_final = false;
  for (const auto& key : keys) {
    if (is_match_key(key)) {
      // udev applies a rule only when every match key holds; one that cannot be judged for the
      // node may not, so the rule is not counted on it.
      const auto values = node_values(key, node, id);
      if (!values || !holds_for(key, *values)) return false;
      vendor_matched = vendor_matched || (is_vendor_key(key) && key.op == "==");
      names_product = names_product || is_attribute_key(key, "idProduct", "ID_MODEL_ID");
    } else if (key.name == "MODE") {
      mode.apply(key);
    } else if (key.name == "GROUP") {
      group.apply(key);
    } else if (key.name == "OWNER") {
      owner.apply(key);
    } else if (key.name == "TAG" && !tags_final) {
      if (key.op == "=" || key.op == ":=") tags.assign(1, key.value);
      if (key.op == "+=") tags.push_back(key.value);
      if (key.op == "-=") std::erase(tags, key.value);
      tags_final = key.op == ":=";
    }
  }
  // A rule that names no vendor applies to every USB device its keys fit; one that names a
  // product fits a node of unknown products only beside the node's vendor.
  if (names_product && node.product_ids.empty() && !vendor_matched) return false;
  // logind hands a device tagged "uaccess" to the user of the active seat.
  if (uaccess_in_time && contains(tags, "uaccess")) return true;
  std::optional<unsigned> bits;
  if (mode.value) {
    bits = parse_mode(*mode.value);
  } else if (group.value || owner.value) {
    bits = group.value ? 0660u : 0600u;
  }
  if (!bits) return false;
  const auto read_write = [&](unsigned rw) { return (*bits & rw) == rw; };
  return read_write(0006) ||
         (read_write(0060) && group.value && contains(user.groups, *group.value)) ||
         (read_write(0600) && owner.value && *owner.value == user.name);
}

// Whether each rule of a file is certainly reached by the node's event. A rule whose match keys
// hold jumps with GOTO to the next LABEL of that name in the same file (a GOTO without one is
// ignored, as udev ignores it) and the rules in between are skipped: a rule counts only when no
// GOTO that may be taken jumps over it.
std::vector<bool> certainly_reached(const std::vector<std::optional<std::vector<RuleKey>>>& rules,
                                    const UsbDeviceNode& node) {
  enum class Reach { Never, Maybe, Always };
  struct Jump {
    std::size_t from, to;
    Applies taken;
  };
  const std::string id = node_vendor_id(node);
  const auto value_of = [](const std::vector<RuleKey>& keys, std::string_view name) {
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const RuleKey& k) { return k.name == name && k.op == "="; });
    return key == keys.end() ? std::optional<std::string>() : key->value;
  };
  std::vector<Jump> jumps;
  for (std::size_t from = 0; from < rules.size(); ++from) {
    if (!rules[from]) continue;
    const auto label = value_of(*rules[from], "GOTO");
    if (!label) continue;
    for (std::size_t to = from + 1; to < rules.size(); ++to) {
      if (rules[to] && value_of(*rules[to], "LABEL") == label) {
        jumps.push_back({from, to, applies_to(*rules[from], node, id)});
        break;
      }
    }
  }
  std::vector<Reach> reach(rules.size(), Reach::Always);
  for (std::size_t line = 0; line < rules.size(); ++line) {
    for (const Jump& jump : jumps) {
      if (jump.from >= line || jump.to <= line) continue;
      if (reach[jump.from] == Reach::Never || jump.taken == Applies::No) continue;
      if (reach[jump.from] == Reach::Always && jump.taken == Applies::Yes) {
        reach[line] = Reach::Never;
        break;
      }
      reach[line] = Reach::Maybe;
    }
  }
  std::vector<bool> reached(rules.size());
  for (std::size_t line = 0; line < rules.size(); ++line)
    reached[line] = reach[line] == Reach::Always;
  return reached;
}

}  // namespace

bool rule_grants_access(std::string_view rule, const UsbDeviceNode& node, const UserIdentity& user,
                        bool uaccess_in_time) {
  const auto keys = parse_rule(rule);
  return keys && keys_grant_access(*keys, node, user, uaccess_in_time);
}

namespace {

// Whether a rule runs udev's "uaccess" builtin, which hands the device to the seat's user.
bool runs_uaccess_builtin(const std::vector<RuleKey>& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const RuleKey& key) {
    return key.name == "RUN" && key.attribute == "builtin" && !is_match_key(key) &&
           key.op != "-=" && key.value.substr(0, key.value.find(' ')) == "uaccess";
  });
}

struct RulesFile {
  fs::path path;
  std::vector<std::string> lines;
  std::vector<std::optional<std::vector<RuleKey>>> rules;
};

}  // namespace

std::optional<std::vector<std::string>> find_access_rules(const std::vector<fs::path>& dirs,
                                                          const UsbDeviceNode& node,
                                                          const UserIdentity& user) {
  bool any_readable = false;
  std::vector<RulesFile> files;
  // /lib is often a link to /usr/lib: its files shadow themselves and are read once.
  for (const auto& [name, path] : rule_files(dirs, any_readable)) {
    RulesFile file{path, logical_lines(path), {}};
    for (const auto& line : file.lines) file.rules.push_back(parse_rule(line));
    files.push_back(std::move(file));
  }
  if (!any_readable) return std::nullopt;
  // A "uaccess" tag grants access only when a rules file read after the one that sets it hands
  // tagged devices to the seat's user (logind's 73-seat-late.rules): without one in effect,
  // because it is masked, overridden without that rule or missing, the tag does nothing.
  const auto seat = std::find_if(files.begin(), files.end(), [](const RulesFile& file) {
    return std::any_of(file.rules.begin(), file.rules.end(),
                       [](const auto& keys) { return keys && runs_uaccess_builtin(*keys); });
  });
  std::vector<std::string> found;
  for (auto file = files.begin(); file != files.end(); ++file) {
    const bool in_time = seat != files.end() && file < seat;
    const auto reached = certainly_reached(file->rules, node);
    for (std::size_t i = 0; i < file->rules.size(); ++i) {
      const auto& keys = file->rules[i];
      if (reached[i] && keys && keys_grant_access(*keys, node, user, in_time)) {
        found.push_back(file->path.string() + ": " + file->lines[i]);
      }
    }
  }
  return found;
}

}  // namespace halvora::driver_setup
