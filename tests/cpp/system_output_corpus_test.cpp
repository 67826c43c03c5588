// What an operator's commands print on a server (process lists and trees, disk usage, sockets, kernel settings,
// environment listings without secrets, printed configuration files, package listings), captured on a Debian 12
// machine under tests/fixtures/system_output: bare and behind the command under several prompt forms, on both
// roads, no tool summariser takes any of it, and every line comes back as written. Only the blanks between the
// columns of ps and df may be compacted; a process list's command column (a tree's indentation) stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/types.h"
#include "core/metrics/dispatch_delta.h"
#include "core/rehydration_pipeline/types.h"

namespace {

namespace fs = std::filesystem;
using namespace mossglint::core;

const fs::path FOLDER = fs::path(MOSSGLINT_TEST_FIXTURES) / "system_output";

// The command that printed a fixture; a file not named here was printed by its name's words ("dpkg-query_-W.txt":
// "dpkg-query -W").
const std::map<std::string, std::string> COMMANDS = {
    {"ps_ejH.txt", "ps -ejH"},
    {"ps_H.txt", "ps -H"},
    {"ps_eH_o_pid_cmd.txt", "ps -eH -o pid,cmd"},
    {"ps_axjf.txt", "ps axjf"},
    {"ps_ef_forest.txt", "ps -ef --forest"},
    {"ps_ef_forest_nginx_sshd.txt", "ps -ef --forest"},
    {"ps_aux.txt", "ps aux"},
    {"ps_eo_args_forest.txt", "ps -eo pid,ppid,user,args --forest"},
    {"df_h.txt", "df -h"},
    {"df_T.txt", "df -T"},
    {"df_i.txt", "df -i"},
    {"ss_tan.txt", "ss -tan"},
    {"ss_s.txt", "ss -s"},
    {"ss_tlnp.txt", "ss -tlnp"},
    {"sysctl_a.txt", "sysctl -a | grep -e '^kernel\\.' -e '^vm\\.' | head -60"},
    {"ip_addr.txt", "ip addr"},
    {"free_h.txt", "free -h"},
    {"uptime.txt", "uptime"},
    {"cat_nginx_conf.txt", "cat /etc/nginx/nginx.conf"},
    {"cat_nginx_site_default.txt", "head -60 /etc/nginx/sites-available/default"},
    {"cat_sshd_config.txt", "cat /etc/ssh/sshd_config"},
    {"env.txt", "env"},
    {"env_sort.txt", "env | sort"},
    {"export_p.txt", "export -p"},
    {"set.txt", "set"},
};

// Plugins that give every line back as written (the transcript splitter, paths, code, the cleaner, Markdown for a
// bare "# " line). A tool summariser among a result's producers took text that is not its tool's.
const std::set<std::string> KEEPERS = {"shell_session", "smart_path", "smart_code", "generic_text", "markdown"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string command_of(const std::string& name) {
  if (auto it = COMMANDS.find(name); it != COMMANDS.end()) return it->second;
  std::string stem = fs::path(name).stem().string();
  for (char& c : stem)
    if (c == '_') c = ' ';
  return stem;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string squeezed(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  return out;
}

struct Result {
  std::string text;
  std::set<std::string> producers;
};

Result run(const std::string& text, bool parallel) {
  compression_pipeline::PipelineConfig config;
  config.parallel_threshold = parallel ? 1 : UINT64_MAX;
  compression_pipeline::CompressionPipeline pipeline(config, mossglint::cli::app::get_plugins(),
                                                     metrics::MetricsCollector(metrics::MetricsConfig{}));
  auto result = pipeline.compress_str(text);
  if (!std::holds_alternative<compression::CompressionOutput>(result)) return {"compress failed", {}};
  const auto& out = std::get<compression::CompressionOutput>(result);
  rehydration_pipeline::RehydrationPipeline back(out.dictionary, mossglint::cli::app::get_plugins());
  Result r{std::get<std::string>(back.rehydrate(out)), {}};
  for (const auto& [name, stats] : pipeline.metrics().plugin_stats())
    if (stats.compress_calls > 0 && name != metrics::PASSTHROUGH_KEY) r.producers.insert(name);
  return r;
}

// Where a process list's command column starts: its heading row's last word.
size_t command_column(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    return line.find_last_of(' ') + 1;
  }
  return std::string::npos;
}

// Each line as written; under ps and df the same words, and under ps its command column as written.
std::string line_fault(const std::string& want, const std::string& got, const std::string& command, size_t column) {
  if (want == got) return "";
  const bool ps = command.starts_with("ps ");
  if (!ps && !command.starts_with("df ")) return "changed";
  if (squeezed(want) != squeezed(got)) return "words changed";
  if (ps && want.size() > column && !got.ends_with(want.substr(column))) return "command column changed";
  return "";
}

TEST(SystemOutputCorpus, EveryLineBackAndNoSummariserTakesIt) {
  ASSERT_TRUE(fs::is_directory(FOLDER));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(FOLDER))
    if (entry.is_regular_file()) files.push_back(entry.path());
  ASSERT_GE(files.size(), 20u);
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    const std::string body = read_file(path);
    const std::string command = command_of(name);
    const std::vector<std::string> body_lines = lines_of(body);
    const size_t column = command_column(body_lines);
    for (const std::string prompt : {"", "$ ", "# ", "root@web01:~# ", "dev@box:~/app$ ", "[ops@db1 ~]$ "}) {
      const std::string head = prompt.empty() ? "" : prompt + command + "\n";
      const std::string text = head + body;
      const std::vector<std::string> want = lines_of(text);
      for (bool parallel : {false, true}) {
        const std::string label = name + " behind \"" + prompt + "\"" + (parallel ? " (parallel road)" : "");
        const Result r = run(text, parallel);
        for (const std::string& producer : r.producers) EXPECT_TRUE(KEEPERS.contains(producer)) << label << ": " << producer;
        const std::vector<std::string> got = lines_of(r.text);
        ASSERT_EQ(got.size(), want.size()) << label;
        for (size_t i = 0; i < want.size(); ++i) {
          // The prompt line stays as written; the output is checked as the command's.
          const std::string fault = line_fault(want[i], got[i], head.empty() || i > 0 ? command : "", column);
          EXPECT_EQ(fault, "") << label << ", line " << i + 1 << ":\n  " << want[i] << "\n  " << got[i];
          if (!fault.empty()) break;
        }
      }
    }
  }
}

}  // namespace
