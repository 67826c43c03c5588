#include "plugins/vcs_plugin/compact_route.h"

#include "core/path_compressor/methods.h"
#include "plugins/vcs_cvs_plugin/types.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_plugin/compact_conventions.h"
#include "plugins/vcs_plugin/compact_dispatch.h"
#include "plugins/vcs_plugin/compact_lines.h"
#include "plugins/vcs_plugin/compact_text.h"
#include "plugins/vcs_plugin/detectors.h"
#include "plugins/vcs_plugin/diff_scopes.h"
#include "plugins/vcs_plugin/inline_paths.h"
#include "plugins/vcs_plugin/output.h"
#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/size_mentions.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace git = vcs_git_plugin;
using core::dictionary_engine::DictionaryEngine;

size_t measured_size(std::string_view s) {
  while (s.ends_with('\n')) s.remove_suffix(1);
  while (s.ends_with('\r')) s.remove_suffix(1);
  return s.size();
}

// The passes of one call, each over the result of the one before.
class Passes {
 public:
  Passes(std::string_view raw, std::optional<VcsTool> tool, const VcsPluginSettings& settings,
         const DictionaryEngine& dictionary, bool drawn)
      : raw_(raw), tool_(tool), settings_(settings), dictionary_(dictionary), drawn_(drawn) {}

  std::string text_pass(std::string_view text, bool inner_spacing = false) const {
    return compact_vcs_text_with_paths(settings_, text, dictionary_, inner_spacing, &compact_common_vcs_ack_line,
                                       tool_, drawn_);
  }
  std::string sizes(std::string_view text) const { return compact_size_mentions_for_text(text, tool_); }
  std::string paths(std::string text) const {
    core::compression::TokenText out = core::path_compressor::replace_paths_in_text_scoped(text, dictionary_, nullptr);
    return out.is_view() ? text : std::move(out).take();
  }
  // Path tokens, the inline dictionary, then the size rule.
  std::string paths_then_prefer(std::string text) const {
    return prefer_non_expanding(raw_, append_inline_path_dictionary(paths(std::move(text)), dictionary_, limit()));
  }
  // Size mentions; the line pass and path tokens only where a path may be; the inline dictionary; the size rule.
  std::string log_steps(std::string text) const {
    std::string z = sizes(text);
    if (z.find_first_of("/\\") != std::string::npos) z = paths(text_pass(z));
    return prefer_non_expanding(raw_, append_inline_path_dictionary(std::move(z), dictionary_, limit()));
  }

 private:
  // What decompress may give back of a legend version: no more than the input.
  size_t limit() const { return measured_size(raw_); }

  std::string_view raw_;
  std::optional<VcsTool> tool_;
  const VcsPluginSettings& settings_;
  const DictionaryEngine& dictionary_;
  bool drawn_;  // a terminal drew the raw text: its progress lines are the last frames it showed
};

// The echoed command on top, short dates, the input's final line break. The command line is what was run:
// a date typed in it stays as typed.
std::string finish(const VcsText& in, std::optional<VcsTool> tool, std::string r) {
  std::string headed = ensure_explicit_command_header(in, std::move(r));
  size_t body = 0;
  if (in.explicit_command_line()) {
    const size_t start = headed.find_first_not_of("\r\n");
    body = start == std::string::npos ? headed.size() : headed.find('\n', start);
    body = body == std::string::npos ? headed.size() : body + 1;
  }
  std::string out = headed.substr(0, body);
  out += normalize_compact_vcs_conventions(headed.substr(body), tool);
  return align_trailing_newline_with_raw(in.text(), std::move(out));
}

}  // namespace

std::string prefer_non_expanding(std::string_view raw, std::string candidate) {
  if (measured_size(candidate) > measured_size(raw)) return std::string(raw);
  return candidate;
}

CompactOutput compact_route(const VcsText& in, const FamilyChoice& choice, const VcsPluginSettings& settings,
                            const DictionaryEngine& dictionary) {
  const std::optional<VcsTool> tool = choice.tool;
  const bool git_tool = tool == VcsTool::Git;
  CompactOutput out;
  // A block that names no tool (a commit message, a later section of a long status after a blank line) is no
  // command's output for any back end to read: it stays as written, whatever the profile. Git show output is
  // the one layout read without its command line.
  if (!tool && choice.family == Family::Generic && !is_git_show_block(in)) {
    out.mode = "ai-compact-generic";
    out.text = std::string(in.text());
    return out;
  }
  // A search prints the files' own lines (hits, context, function headers) and a range-diff the commits'
  // patches: file text, as hunk bodies are, whatever the family. A show-branch's rows say by their column marks
  // which branch holds which commit, under a rule as wide as the branches, and an svn mergeinfo diagram's labels
  // stand over their revisions by their leading blanks: nothing to drop. The block stays as written, also where
  // such a command runs later in a list ("svn resolve f && svn ci -m x && svn mergeinfo ^/b"): its output is
  // part of the block.
  if (tool && in.explicit_command_line()) {
    for (const auto& [run_tool, sub] : vcs_kit::echoed_subcommands(in.text())) {
      if (sub == "grep" || (run_tool == VcsTool::Git && (sub == "range-diff" || sub == "show-branch")) ||
          (run_tool == VcsTool::Svn && sub == "mergeinfo")) {
        out.mode = compact_mode_name(choice.family);
        out.text = std::string(in.text());
        return out;
      }
    }
  }
  // What the terminal showed: a line a progress meter redrew keeps its last frame.
  const std::optional<std::string> shown = keep_last_frames(in.text());
  const std::string_view raw = shown ? std::string_view(*shown) : in.text();
  const Passes p(raw, tool, settings, dictionary, shown.has_value());
  switch (choice.family) {
    case Family::Status: {
      out.mode = "ai-compact";
      std::string b = compact_status_for_tool(tool, raw, command_words_of(in.command()));
      // A checkout's records name branches and files as git wrote them.
      out.text = git_tool && in.command_is("git", "checkout") ? prefer_non_expanding(raw, std::move(b))
                                                              : p.paths_then_prefer(std::move(b));
      break;
    }
    case Family::Diff: {
      out.mode = "ai-compact-diff";
      std::string r = p.text_pass(compact_diff_for_tool(tool, raw));
      r = preserve_diff_scope_metadata(raw, std::move(r));
      r = preserve_p4_diff_revision_scope(raw, std::move(r));
      out.text = p.paths_then_prefer(std::move(r));
      break;
    }
    case Family::Log:
      if (git_tool && is_git_show_block(in)) {
        out.mode = "ai-compact-show";
        out.text = p.log_steps(git::compact_git_show_for_ai(raw));
      } else {
        out.mode = "ai-compact-log";
        out.text = p.log_steps(compact_log_for_tool(tool, raw, command_words_of(in.command())));
      }
      break;
    case Family::Other:
      out.mode = "ai-compact-other";
      if (git_tool && in.command_is("git", "worktree"))
        out.text = prefer_non_expanding(raw, git::compact_git_other_for_ai(raw));
      else
        out.text = p.paths_then_prefer(p.text_pass(compact_other_for_tool(tool, raw, command_words_of(in.command()))));
      break;
    case Family::CvsHistory:
      out.mode = "ai-compact-log-cvs-history";
      out.text = p.paths_then_prefer(p.text_pass(vcs_cvs_plugin::compact_cvs_history_lines(raw)));
      break;
    case Family::Generic:
      if (is_git_show_block(in)) {
        out.mode = "ai-compact-show-fallback";
        out.text = p.paths_then_prefer(p.text_pass(git::compact_git_show_for_ai(raw)));
      } else {
        out.mode = "ai-compact-generic";
        out.text = p.paths_then_prefer(p.text_pass(p.sizes(raw), true));
      }
      break;
  }
  out.text = finish(in, tool, std::move(out.text));
  // The command line put back on top can make a short result longer than its input, and so can the paths
  // decompress writes out in place of their tokens: keep the input then.
  const size_t measured = measured_size(out.text);
  const size_t given_back = decompressed_size(out.text, dictionary) - (out.text.size() - measured);
  if (std::max(measured, given_back) > measured_size(raw)) out.text = finish(in, tool, std::string(raw));
  return out;
}

}  // namespace mossglint::plugins::vcs_plugin
