#include <algorithm>
#include <deque>
#include <vector>

#include "core/utils/hunk_counts.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/git_diff_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/error_words.h"

namespace mossglint::plugins::git_diff_plugin {
namespace {

using core::utils::Regex;

// "old" is greedy: a path holding " b/" splits at the last " b/".
const Regex& DIFF_HEADER_RE() {
  static const Regex re(R"(^diff --git a/(?P<old>.*) b/(?P<new>.*))", Regex::NONE, "E_GIT_DIFF_REGEX_COMPILE");
  return re;
}

// Ranges must carry both start and length; "@@ -1 +1 @@" is not a hunk header here.
const Regex& HUNK_HEADER_RE() {
  static const Regex re(R"(^@@ -(?P<os>\d+),(?P<ol>\d+) \+(?P<ns>\d+),(?P<nl>\d+) @@)", Regex::NONE,
                        "E_GIT_DIFF_REGEX_COMPILE");
  return re;
}

constexpr std::string_view DIFF_GIT = "diff --git";
constexpr float MATCH_THRESHOLD = 0.4f;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lines at "\n"; a "\r" directly before a "\n" goes with it; no empty line after a final "\n".
std::vector<std::string_view> text_lines(std::string_view s) { return core::utils::lines_crlf(s); }

void write_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

void write_context(std::string& out, std::string_view line) {
  out.append("  ");
  write_line(out, line);
}

// The context lines a change is far from: a note stands for them only where it is shorter than they are.
void write_suppressed(std::string& out, std::vector<std::string_view>& suppressed) {
  if (suppressed.empty()) return;
  const std::string note = "  ... " + std::to_string(suppressed.size()) + " context lines suppressed ...\n";
  size_t written = 0;
  for (std::string_view line : suppressed) written += line.size() + 3;
  if (note.size() < written)
    out += note;
  else
    for (std::string_view line : suppressed) write_context(out, line);
  suppressed.clear();
}

// Whether a line can be read as hunk text at all: empty, or a blank, "+", "-", "\\" or a word diff's "~" first.
bool may_be_hunk_text(std::string_view line) {
  return line.empty() || line[0] == ' ' || line[0] == '+' || line[0] == '-' || line[0] == '\\' || line[0] == '~';
}

// Where a hunk body ends. With the header's counts, the body is the lines they announce; a diff cut short
// (`git diff | head`) ends sooner, at the first line that cannot be hunk text. What follows a hunk (the next
// command of a session, its output) is no context of it. Without counts (a piece of a hunk whose header came
// before the text) only the second rule holds.
class HunkBody {
 public:
  explicit HunkBody(std::optional<std::string_view> header) {
    if (header) counted_ = counts_.start(*header);
  }
  // A file or hunk header is no hunk text, so it ends the body too.
  bool take(std::string_view line) { return may_be_hunk_text(line) && (!counted_ || counts_.take(line)); }

 private:
  core::utils::HunkCounts counts_;
  bool counted_ = false;
};

// Writes one hunk body from lines[i] and returns the index of the line that stopped it.
size_t fold_hunk(const std::vector<std::string_view>& lines, size_t i, std::optional<std::string_view> header,
                 size_t context_lines, std::string& out) {
  HunkBody body(header);
  const size_t first = i, written = out.size();
  std::deque<std::string_view> held;
  std::vector<std::string_view> suppressed;
  size_t after = 0;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!body.take(line)) break;
    if (line.starts_with('~')) {
      // A word diff ("--word-diff=porcelain", a "~" ends each line): its context lines are pieces of lines, and a
      // note in their place would break the lines they belong to. The hunk is written as it stands.
      out.resize(written);
      for (size_t k = first; k <= i; ++k) write_line(out, lines[k]);
      for (++i; i < lines.size() && body.take(lines[i]); ++i) write_line(out, lines[i]);
      return i;
    }
    if (line.empty()) {
      write_line(out, line);
    } else if (line[0] == ' ') {
      if (after > 0) {
        write_context(out, line.substr(1));
        --after;
      } else if (kit::carries_error_signal(line)) {
        // A line that reports a failure is never folded away: it goes out in place, after the lines held.
        write_suppressed(out, suppressed);
        for (std::string_view h : held) write_context(out, h);
        held.clear();
        write_context(out, line.substr(1));
      } else {
        held.push_back(line.substr(1));
        if (held.size() > context_lines) {
          suppressed.push_back(held.front());
          held.pop_front();
        }
      }
    } else if (line[0] == '-' || line[0] == '+') {
      write_suppressed(out, suppressed);
      for (std::string_view h : held) write_context(out, h);
      held.clear();
      write_line(out, line);
      after = context_lines;
    } else {
      write_line(out, line);
    }
  }
  write_suppressed(out, suppressed);
  for (std::string_view h : held) write_context(out, h);
  return i;
}

}  // namespace

namespace {

enum Cue : size_t { HEADER, OLD_FILE, NEW_FILE };
const core::text_slicer::DetectWords CUES(core::text_slicer::DetectWords::Case::Exact, {DIFF_GIT, "--- a/", "+++ b/"});

}  // namespace

float diff_score(std::string_view text) { return diff_score(core::text_slicer::Slice::viewing(text)); }

float diff_score(const core::text_slicer::Slice& slice) {
  float score = 0.0f;
  if (slice.found(CUES, HEADER)) score += 0.6f;
  if (slice.found(CUES, OLD_FILE)) score += 0.2f;
  if (slice.found(CUES, NEW_FILE)) score += 0.2f;
  if (starts_with(slice.text, "@@ -") && HUNK_HEADER_RE().is_match(slice.text)) score += 0.5f;
  return std::min(score, 1.0f);
}

std::optional<float> diff_confidence(std::string_view text) {
  const float score = diff_score(text);
  if (score > MATCH_THRESHOLD) return score;
  return std::nullopt;
}

std::string fold_diff(std::string_view text, const GitDiffConfig& config, bool in_hunk) {
  const std::vector<std::string_view> lines = text_lines(text);
  std::string out;
  out.reserve(text.size() + 1);
  size_t i = in_hunk ? fold_hunk(lines, 0, std::nullopt, config.context_lines, out) : 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    if (starts_with(line, DIFF_GIT)) {
      if (auto caps = DIFF_HEADER_RE().captures(line)) {
        out += "diff --git a/";
        out.append(caps->str("old"));
        out += " b/";
        write_line(out, caps->str("new"));
        ++i;
        while (i < lines.size() && starts_with(lines[i], "index ")) write_line(out, lines[i++]);
        while (i < lines.size() && (starts_with(lines[i], "--- ") || starts_with(lines[i], "+++ ")))
          write_line(out, lines[i++]);
        continue;
      }
    }
    if (starts_with(line, "@@ -")) {
      if (auto caps = HUNK_HEADER_RE().captures(line)) {
        out += "@@ -";
        out.append(caps->str("os"));
        out.push_back(',');
        out.append(caps->str("ol"));
        out += " +";
        out.append(caps->str("ns"));
        out.push_back(',');
        out.append(caps->str("nl"));
        out += " @@\n";
        i = fold_hunk(lines, i + 1, line, config.context_lines, out);
        continue;
      }
    }
    write_line(out, line);
    ++i;
  }
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

Detection GitDiffPlugin::detect(const core::text_slicer::Slice& slice) const {
  if (kit::behind_print_command(slice)) return {false, 0.0f};  // a printed .patch must still apply
  // Behind a prompt whose command prints no patch, the output still reads as printed where a version-control line
  // a transcript echoes opens a patch inside it ("./show.sh; ./diff.sh" printing "hg diff", then its diff): that
  // tool's output, which comes back as written, as it does behind its own line.
  if (const core::terminal::CommandLine own = kit::own_command_line(slice);
      slice.printed && own.ends_output() && !own.kind.patches)
    return {false, 0.0f};
  if (slice.slice_type == HUNK_PIECE) return {true, 1.0f};
  const float score = diff_score(slice);
  return {score > MATCH_THRESHOLD, score};
}

CompressResult GitDiffPlugin::compress(const core::text_slicer::Slice& slice,
                                       core::dictionary_engine::DictionaryEngine& /*dictionary*/,
                                       core::dedup_engine::DedupEngine& /*dedup*/,
                                       std::pmr::memory_resource& arena) const {
  const std::string out = fold_diff(slice.text, config(), slice.slice_type == HUNK_PIECE);
  return core::plugin_dispatcher::single_text_result(slice, arena, out, name());
}

}  // namespace mossglint::plugins::git_diff_plugin
