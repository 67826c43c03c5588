// Line-wise decompress (the LineRestorer of core/plugin_dispatcher/types.h).
// - restore_lines(text, restorer): the restorer run over the lines of `text` that hold a "$" (every line for
//   a restorer that asks for them), every other byte kept; nothing when no line changes. On UTF-8 text a
//   line-wise plugin's decompress gives exactly this, so the rehydration pipeline's one walk over all such
//   plugins gives what their decompress calls in turn would give.
// - line_restorer(f): a restorer from f(line without its end) -> optional rebuilt line, the rewrite_lines form;
//   the end is put back.
// - line_restorer_into(f): the same from f(line without its end, out) -> bool, which writes the rebuilt line into
//   the walk's output itself (a field of a hundred megabytes is then built once).
// - span_restorer(f): a restorer from f(line with its end) -> optional rebuilt text, for scanners whose
//   matches never take in a line end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_dispatcher/types.h"

namespace mossglint::plugins::kit {

using core::plugin_dispatcher::LineRestorer;

std::optional<std::string> restore_lines(std::string_view text, LineRestorer& restorer);
// restore_lines, or a copy of `text` when nothing changes.
std::string restore_lines_or_copy(std::string_view text, LineRestorer& restorer);

// The end of a line given with its end, as core::utils::for_each_line_with_end cuts it.
std::string_view line_end_of(std::string_view line);

template <typename F>
class LineFnRestorer final : public LineRestorer {
 public:
  explicit LineFnRestorer(F f) : f_(std::move(f)) {}
  std::optional<std::string> restore(std::string_view line) override {
    const std::string_view end = line_end_of(line);
    std::optional<std::string> rebuilt = f_(line.substr(0, line.size() - end.size()));
    if (rebuilt) rebuilt->append(end);
    return rebuilt;
  }

 private:
  F f_;
};

template <typename F>
class LineIntoRestorer final : public LineRestorer {
 public:
  LineIntoRestorer(std::string_view prefix, F f) : prefix_(prefix), f_(std::move(f)) {}
  std::string_view line_prefix() const override { return prefix_; }
  std::optional<std::string> restore(std::string_view line) override {
    if (!line.starts_with(prefix_)) return std::nullopt;
    // Room for a line of about its marker's length with its end, so the end written last moves no long line.
    std::string rebuilt;
    rebuilt.reserve(line.size() + 64);
    if (!restore_into(line, rebuilt)) return std::nullopt;
    return rebuilt;
  }
  bool writes_into() const override { return true; }
  bool restore_into(std::string_view line, std::string& out) override {
    if (!line.starts_with(prefix_)) return false;
    const std::string_view end = line_end_of(line);
    const size_t mark = out.size();
    if (!f_(line.substr(0, line.size() - end.size()), out)) {
      out.resize(mark);
      return false;
    }
    out.append(end);
    return true;
  }

 private:
  std::string_view prefix_;
  F f_;
};

template <typename F>
class SpanFnRestorer final : public LineRestorer {
 public:
  explicit SpanFnRestorer(F f) : f_(std::move(f)) {}
  std::optional<std::string> restore(std::string_view line) override { return f_(line); }

 private:
  F f_;
};

template <typename F>
std::unique_ptr<LineRestorer> line_restorer(F f) {
  return std::make_unique<LineFnRestorer<F>>(std::move(f));
}

// f(line without its end, out) -> whether it appended the rebuilt line to `out` (what it appended before saying
// no is taken back); the end is put back. Only lines starting with `prefix` (static text) are offered.
template <typename F>
std::unique_ptr<LineRestorer> line_restorer_into(std::string_view prefix, F f) {
  return std::make_unique<LineIntoRestorer<F>>(prefix, std::move(f));
}

template <typename F>
std::unique_ptr<LineRestorer> span_restorer(F f) {
  return std::make_unique<SpanFnRestorer<F>>(std::move(f));
}

}  // namespace mossglint::plugins::kit
