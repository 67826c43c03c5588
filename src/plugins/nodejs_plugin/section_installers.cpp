// The package-installer sections: pnpm, yarn and npm install runs become one or two summary lines. Each is
// used only when its summary is shorter than the lines it looked at.
#include <string>

#include "core/utils/text.h"
#include "plugins/nodejs_plugin/sections.h"

namespace mossglint::plugins::nodejs_plugin {
namespace {

using core::utils::trim;

// How far a run went: `lines` input lines replaced, `examined` bytes looked at (the stopping line included).
struct Run {
  size_t lines = 0;
  size_t examined = 0;
};

// A summary is used only when it claimed a line and is shorter than the bytes read, each line
// counted with one line end; four 20-byte lines and a 10-byte stopping line make 95 bytes.
std::optional<SectionResult> if_shorter(std::string text, const Run& run) {
  if (run.lines == 0 || text.size() >= run.examined) return std::nullopt;
  return SectionResult{std::move(text), run.lines};
}

void append_line(std::string& out, std::string_view line) {
  out.append(line);
  out += '\n';
}

}  // namespace

// The size_t argument is left alone, so a failed pnpm try never makes the caller skip later
// starts.
std::optional<SectionResult> compress_pnpm_install(Lines lines, size_t&) {
  Run run;
  uint64_t deprecated = 0;
  std::optional<std::string_view> packages, progress, done;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    run.examined += lines[i].size() + 1;
    if (contains(t, "WARN") && core::utils::contains_ignore_ascii_case(t, "deprecated")) {
      ++deprecated;
    } else if (t.starts_with("Packages: ")) {
      // A later Packages or Progress line replaces an earlier one, so the last of each is shown.
      packages = t;
    } else if (t.starts_with("Progress: ")) {
      progress = t;
    } else if (t.starts_with("Done in ")) {
      // "Done in" closes the run and is part of it.
      done = t;
      ++i;
      break;
    } else if (!(t.empty() || t.starts_with("Lockfile is up to date") || t.starts_with("Already up to date") ||
                 t.starts_with("Resolution step") || t.starts_with("Packages are"))) {
      // Blank and status lines (lockfile, resolution, already up to date) stay inside the run; any
      // other line ends it and is not replaced.
      break;
    }
  }
  run.lines = i;
  if (!packages && deprecated == 0) return std::nullopt;
  // For example "[PNPM] install deprecated=2 Packages: +40", then the last Progress line and the
  // Done line.
  std::string out = "[PNPM] install deprecated=" + std::to_string(deprecated);
  if (packages) {
    out += ' ';
    out.append(*packages);
  }
  out += '\n';
  if (progress) append_line(out, *progress);
  if (done) append_line(out, *done);
  return if_shorter(std::move(out), run);
}

std::optional<SectionResult> compress_yarn_install(Lines lines, size_t& barren) {
  Run run;
  uint64_t warnings = 0, steps = 0;
  std::optional<std::string_view> done;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    run.examined += lines[i].size() + 1;
    // The command line and blank lines are taken into the run but count as nothing, as success and
    // info lines below do.
    if (t.starts_with("yarn install") || t.empty()) continue;
    if (t.starts_with("warning ")) {
      ++warnings;
    } else if (t.starts_with("[") && contains(t, "/4]")) {
      ++steps;
    } else if (t.starts_with("success ") || t.starts_with("info ")) {
      continue;
    } else if (t.starts_with("Done in ")) {
      done = t;
      ++i;
      break;
    } else {
      break;
    }
  }
  run.lines = i;
  // Without warnings or steps the run is no yarn section; barren lets the caller skip these lines
  // for yarn.
  if (warnings == 0 && steps == 0) {
    barren = i;
    return std::nullopt;
  }
  std::string out = "[YARN] install warnings=" + std::to_string(warnings) + " steps=" + std::to_string(steps) + "\n";
  if (done) append_line(out, *done);
  return if_shorter(std::move(out), run);
}

std::optional<SectionResult> compress_npm_install(Lines lines, size_t& barren) {
  Run run;
  uint64_t deprecated = 0, added = 0;
  std::string_view time;
  std::optional<std::string_view> vulnerabilities;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    run.examined += line.size() + 1;
    // Each deprecation line is counted and dropped; a note line is written only for three or more.
    if (contains(line, "npm WARN deprecated")) {
      ++deprecated;
    } else if (line.starts_with(">")) {
      continue;
    } else if (line.starts_with("added ") && contains(line, " packages")) {
      // "added 120 packages in 3s": the second word gives 120 and the text after the first " in "
      // gives 3s, cut at any further " in "; a later added line replaces the count.
      auto words = core::utils::split_white_space(line);
      if (words.size() >= 2)
        if (auto n = core::utils::parse_u64(words[1])) added = *n;
      if (size_t in = line.find(" in "); in != std::string_view::npos) {
        std::string_view rest = line.substr(in + 4);
        time = trim(rest.substr(0, rest.find(" in ")));
      }
    } else if (contains(line, "packages are looking for funding") || contains(line, "run `npm fund`")) {
      continue;
    } else if (contains(line, "found ") && contains(line, " vulnerabilities")) {
      // The vulnerabilities line closes the run, taken in by ++i and shown trimmed.
      vulnerabilities = trim(line);
      ++i;
      break;
    } else if (!trim(line).empty()) {
      break;
    }
  }
  run.lines = i;
  // The run counts only when an added line gave a nonzero count; a word that fails to parse leaves
  // the count where it was.
  if (added == 0) {
    barren = i;
    return std::nullopt;
  }
  std::string out;
  if (deprecated >= 3) out += "[NPM] " + std::to_string(deprecated) + " deprecation warnings suppressed\n";
  out += "added " + std::to_string(added) + " packages";
  if (!time.empty()) {
    out += " in ";
    out.append(time);
  }
  out += '\n';
  if (vulnerabilities) append_line(out, *vulnerabilities);
  return if_shorter(std::move(out), run);
}

}  // namespace mossglint::plugins::nodejs_plugin
