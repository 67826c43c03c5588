/*
 * Condenses ansible-playbook output into one line per task. compact_ansible walks the lines once,
 * following the current task header, and gathers several things: host labels (with loop items) per
 * task and status, short details per task, the rows of recap blocks, and error lines with what
 * follows them. It then writes the tasks in the order first seen, with the recap last. A
 * syntax-error report takes its own path instead. The pattern accessors build each regex once, on
 * first call. detect needs one of its words, refuses text behind a print command, and then accepts
 * text with a heading opening a line or text that does not read as printed.
 */
#include <algorithm>
#include <map>

#include "core/utils/text.h"
#include "plugins/ansible_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/error_words.h"
#include "plugins/kit/results.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::ansible_plugin {
namespace {

namespace u = core::utils;

const core::text_slicer::DetectWords DETECT_WORDS(core::text_slicer::DetectWords::Case::Folded,
                                                   {"play [", "task [", "play recap", "ansible-playbook"});

using core::utils::join;

std::string compact_ansible_syntax_error(std::string_view text, std::vector<std::string> lines) {
  std::string reason;
  bool seen_error = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    if (t.size() >= 6 && t.starts_with("ERROR!")) {
      seen_error = true;
      return true;
    }
    if (!seen_error || t.empty() || t.starts_with("The ")) return true;
    reason = kit::compact_spaces(t);
    return false;
  });
  if (reason.empty()) reason = "unknown syntax problem";
  std::string out = "ERROR! YAML syntax: " + reason;
  if (auto m = ANSIBLE_SYNTAX_LOCATION_RE().captures(text)) {
    out += " @";
    out += m->str(1);
    out += ':';
    out += m->str(2);
    out += ':';
    out += m->str(3);
  }
  lines.push_back(std::move(out));
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

// "(item=redis) => {...}" after a host: the item, and the detail after the arrow if any.
std::optional<std::pair<std::string, std::optional<std::string_view>>> split_item_detail(std::string_view rest) {
  // For "(item=redis) => {...}" the item is "redis", and the detail is what follows the four bytes
  // of ") =>", trimmed. "(item=redis)" with no arrow must close the text and gives no detail.
  rest = u::trim_start(rest);
  if (!rest.starts_with("(item=")) return std::nullopt;
  size_t close = rest.find(") =>");
  if (close == std::string_view::npos) {
    if (!rest.ends_with(')')) return std::nullopt;
    close = rest.size() - 1;
  }
  const std::string item = kit::compact_spaces(rest.substr(6, close - 6));
  // An item that compacts to nothing, as in "(item= )", makes the text no loop item at all.
  if (item.empty()) return std::nullopt;
  std::optional<std::string_view> detail;
  if (close + 1 < rest.size()) detail = u::trim(rest.substr(close + 4));
  return std::make_pair(item, detail);
}

}  // namespace

const u::Regex& ANSIBLE_TASK_RE() {
  static const u::Regex re(R"(^TASK \[(.+?)\])");
  return re;
}
const u::Regex& ANSIBLE_HANDLER_RE() {
  static const u::Regex re(R"(^RUNNING HANDLER \[(.+?)\])");
  return re;
}
const u::Regex& ANSIBLE_STATUS_RE() {
  // The groups are the status word, the host in brackets, and the detail after "=>" when there is
  // one.
  static const u::Regex re(R"(^(ok|changed|failed|unreachable|skipping): \[([^\]]+)\](?:\s*=>\s*(.+))?)");
  return re;
}
const u::Regex& ANSIBLE_RECAP_RE() {
  static const u::Regex re(R"(^(\S+)\s+:\s+(.+)$)");
  return re;
}
const u::Regex& ANSIBLE_SYNTAX_LOCATION_RE() {
  static const u::Regex re(R"('([^']+)': line (\d+), column (\d+))");
  return re;
}
const u::Regex& ANSIBLE_LOOP_ITEM_RE() {
  static const u::Regex re(R"(^\(item=([^)]+)\))");
  return re;
}
const u::Regex& ANSIBLE_HOST_ITEM_RE() {
  // Splits a label such as "db1[redis]", built in compact_ansible, back into host and item.
  static const u::Regex re(R"(^([^\[]+)\[([^\]]+)\]$)");
  return re;
}
const u::Regex& ANSIBLE_MSG_RE() {
  static const u::Regex re(R"re("msg"\s*:\s*"([^"]+)")re");
  return re;
}

std::optional<std::string> compact_ansible_loop_item(std::string_view detail) {
  if (auto m = ANSIBLE_LOOP_ITEM_RE().captures(u::trim(detail))) return kit::compact_spaces(m->str(1));
  return std::nullopt;
}

// A "msg" string wins over everything. Failed and unreachable results keep their whole detail.
// Other statuses keep it only when it names an error, exception, stderr or traceback, so an ok
// result's {"changed": false} is dropped.
std::optional<std::string> compact_ansible_detail(std::string_view status, std::string_view detail) {
  const std::string_view d = u::trim(detail);
  if (d.empty()) return std::nullopt;
  if (auto m = ANSIBLE_MSG_RE().captures(d)) return "msg=" + kit::compact_spaces(m->str(1));
  if (status == "unreachable" || status == "failed") return kit::compact_spaces(d);
  if (u::contains_ignore_ascii_case(d, "error") || u::contains_ignore_ascii_case(d, "exception") ||
      u::contains_ignore_ascii_case(d, "stderr") || u::contains_ignore_ascii_case(d, "traceback"))
    return kit::compact_spaces(d);
  return std::nullopt;
}

// Labels "web1", "db1[a]", "db1[b]", "web2" give "web1,web2,db1[a,b]": plain labels first, then
// each grouped host with its items in the order seen.
std::string compact_ansible_hosts(const std::vector<std::string>& labels) {
  std::vector<std::string> plain;
  std::map<std::string, std::vector<std::string>, std::less<>> groups;
  for (const std::string& label : labels) {
    if (auto m = ANSIBLE_HOST_ITEM_RE().captures(label))
      groups[std::string(m->str(1))].emplace_back(m->str(2));
    else
      plain.push_back(label);
  }
  for (const auto& [base, items] : groups) plain.push_back(base + "[" + join(items, ",") + "]");
  return join(plain, ",");
}

std::string compact_ansible(std::string_view text) {
  std::vector<std::string> lines;
  kit::push_anchor(lines, text);
  // A syntax-error report is summarised alone, after the anchor.
  if (text.find("ERROR! Syntax Error") != std::string_view::npos)
    return compact_ansible_syntax_error(text, std::move(lines));

  std::string current;
  std::vector<std::string> order;
  // Maps task name to status to host labels. The inner map keeps statuses in byte order, so
  // "changed" comes before "failed" and "ok".
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> hosts;
  std::map<std::string, std::vector<std::string>, std::less<>> details;
  std::vector<std::string> recap;
  bool in_recap = false, keep_following = false;
  // A task name seen again, as in a later play, adds to its first entry. Entering a task also ends
  // the run of lines kept after an error.
  auto enter_task = [&](std::string name) {
    current = std::move(name);
    if (std::find(order.begin(), order.end(), current) == order.end()) order.push_back(current);
    keep_following = false;
  };

  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    // A new play starts a new run: its statuses and errors are read again.
    if (t.starts_with("PLAY [")) in_recap = false;
    if (t.size() >= 10 && t.starts_with("PLAY RECAP")) {
      in_recap = true;
      keep_following = false;
      return;
    }
    if (auto m = ANSIBLE_TASK_RE().captures(t)) return enter_task(std::string(m->str(1)));
    if (auto m = ANSIBLE_HANDLER_RE().captures(t)) return enter_task("HANDLER " + std::string(m->str(1)));
    if (in_recap) {
      // A recap row "web1  : ok=3    changed=1" becomes "web1 ok=3 changed=1".
      if (auto m = ANSIBLE_RECAP_RE().captures(t)) {
        recap.push_back(std::string(m->str(1)) + " " + kit::compact_spaces(m->str(2)));
      } else if (kit::is_error_line(t)) {
        lines.emplace_back(t);
      }
      return;
    }
    if (auto m = ANSIBLE_STATUS_RE().captures(t)) {
      const std::string_view status = m->str(1);
      std::string label(m->str(2));
      std::optional<std::string_view> detail;
      std::optional<std::string> item;
      if (m->matched(3)) {
        detail = m->str(3);
        item = compact_ansible_loop_item(*detail);
      } else if (auto looped = split_item_detail(t.substr(m->end()))) {
        // A loop item's failure names the item before the arrow: "failed: [web1] (item=redis) => {...}".
        item = looped->first;
        detail = looped->second;
      }
      // A looped host is listed as "web1[redis]", which compact_ansible_hosts later groups by
      // host.
      if (item) label += "[" + *item + "]";
      if (!current.empty() && std::find(order.begin(), order.end(), current) == order.end())
        order.push_back(current);
      hosts[current][std::string(status)].push_back(std::move(label));
      // A failure report stays whole, with what follows it; the task line still lists the host.
      if (kit::carries_error_signal(t)) {
        lines.emplace_back(t);
        keep_following = true;
      } else if (m->matched(3) && !item) {
        if (auto d = compact_ansible_detail(status, *detail)) details[current].push_back(std::move(*d));
      }
      return;
    }
    // After an error line, every following non-blank line that is not a status is kept, compacted,
    // until the next task, handler or recap header.
    if (kit::is_error_line(t)) {
      lines.emplace_back(t);
      keep_following = true;
    } else if (keep_following && !t.empty()) {
      lines.push_back(kit::compact_spaces(t));
    }
  });

  for (const std::string& name : order) {
    // Statuses seen before any task header sit under the empty name and are not written.
    if (name.empty()) continue;
    auto it = hosts.find(name);
    if (it == hosts.end()) continue;
    std::vector<std::string> groups;
    for (const auto& [status, labels] : it->second) groups.push_back(status + ":" + compact_ansible_hosts(labels));
    // For example "TASK [Install] changed:web1 ok:web2,db1[a,b] detail:msg=...".
    std::string task = "TASK [" + name + "] " + join(groups, " ");
    if (auto d = details.find(name); d != details.end()) task += " detail:" + join(d->second, "; ");
    lines.push_back(std::move(task));
    hosts.erase(it);
  }
  if (!recap.empty()) lines.push_back("RECAP: " + join(recap, " | "));
  // When nothing beyond the anchor was gathered, the text comes back as it is.
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

core::plugin_dispatcher::Detection AnsiblePlugin::detect(const core::text_slicer::Slice& slice) const {
  // Every answer carries the same confidence; only the flag differs.
  if (!slice.found(DETECT_WORDS)) return {false, ANSIBLE_CONFIDENCE};
  // ansible-playbook's own headings open their lines; a file or a search hit only names them. A printed log
  // comes back as written.
  if (kit::behind_print_command(slice)) return {false, ANSIBLE_CONFIDENCE};
  const bool headed = kit::opens_a_line(slice.text, {"PLAY [", "TASK [", "PLAY RECAP"});
  return {headed || !kit::reads_as_printed_text(slice.text), ANSIBLE_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult AnsiblePlugin::compress(const core::text_slicer::Slice& slice,
                                                                core::dictionary_engine::DictionaryEngine&,
                                                                core::dedup_engine::DedupEngine&,
                                                                std::pmr::memory_resource& arena) const {
  // The dictionary and dedup engines are unused: compact_ansible's text is the whole result.
  return kit::tool_summary_result(slice, arena, IDENTITY.name, compact_ansible);
}

}  // namespace mossglint::plugins::ansible_plugin
