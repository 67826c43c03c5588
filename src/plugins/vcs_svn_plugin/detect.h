// Subversion output detectors of the svn back end. Each detector is true when the echoed "svn" command's
// sub-command is one of its words (exact, case kept), otherwise its content test decides. The sub-command is
// read only through a "vcs" run-route capability that lists "svn"; without one every detector decides by its
// content test alone.
// Every detector takes the text and the echoed command's words, parsed once by the caller
// (core::plugin_config_loader::parse_vcs_command_words_from_text); the one-argument forms parse them themselves.
// Lines are cut at "\n" with one "\r" before it removed. Pure functions; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_svn_plugin {

using vcs_kit::CommandWords;

// The sub-command of an echoed "svn" line, as written.
std::optional<std::string> svn_subcommand_from_raw(std::string_view text);
std::optional<std::string_view> svn_subcommand(const CommandWords& words);

// log, merge, commit, switch, import, propset, relocate; or a trimmed line "r..." holding " | ".
bool is_svn_log_block(std::string_view text, const CommandWords& words);
// info; or a line starting "Path: ", "URL: ", "Relative URL: " or "Repository Root: ".
bool is_svn_info_block(std::string_view text, const CommandWords& words);
// list; or a line ending in "/", or one of five or more words led by digits.
bool is_svn_list_block(std::string_view text, const CommandWords& words);
// proplist, propget; or a line starting "Properties on ".
bool is_svn_prop_block(std::string_view text, const CommandWords& words);
// blame; or a line whose first word, followed by white space, is "-" or digits.
bool is_svn_blame_block(std::string_view text, const CommandWords& words);
// st, status, update, switch, revert, lock, unlock, export, resolve, cleanup; or is_svn_status_listing.
bool is_svn_status_block(std::string_view text, const CommandWords& words);
// Lines of svn status only (the first line, its echoed command, aside): at least one row of its seven columns
// (blank ones before the "-v" fields included), and besides them only a tree conflict's "> " detail, the
// conflict summary, the "-u" revision line, changelist and external headers. A letter's column is what it
// means, whatever a profile would read.
bool is_svn_status_listing(std::string_view text);

bool is_svn_log_block(std::string_view text);
bool is_svn_info_block(std::string_view text);
bool is_svn_list_block(std::string_view text);
bool is_svn_prop_block(std::string_view text);
bool is_svn_blame_block(std::string_view text);
bool is_svn_status_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_svn_plugin
