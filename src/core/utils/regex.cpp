// Wraps the 8-bit PCRE2 library: patterns compile in UTF and Unicode-property mode with line-feed
// newlines and a JIT attempt. Each thread keeps one match context with match and depth limits and
// a JIT stack, and a pool of match data blocks, so a match allocates nothing once warm. Subjects
// are checked with is_valid_utf8 before matching, which lets every match skip the library's own
// UTF check. for_each is the one match loop, and find_all and replace_all build on it through
// callbacks.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/utils/regex.h"
#include "core/utils/text.h"

#include <pcre2.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace mossglint::core::utils {
namespace {

// Generous for linear patterns, small enough that a pathological one gives up quickly.
constexpr uint32_t MATCH_LIMIT = 2'000'000;
// Caps backtracking depth; once a limit is hit the match counts as failed.
constexpr uint32_t DEPTH_LIMIT = 200'000;
// The JIT stack starts at 32 KiB and may grow up to this size.
constexpr size_t JIT_STACK_MAX = 8 * 1024 * 1024;

// One per thread, since a match context and its JIT stack must not serve two matches at once; if
// the JIT stack cannot be made, the context keeps the library's default stack.
struct ThreadMatchState {
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* jit = nullptr;
  ThreadMatchState() {
    ctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(ctx, MATCH_LIMIT);
    pcre2_set_depth_limit(ctx, DEPTH_LIMIT);
    jit = pcre2_jit_stack_create(32 * 1024, JIT_STACK_MAX, nullptr);
    if (jit) pcre2_jit_stack_assign(ctx, nullptr, jit);
  }
  ~ThreadMatchState() {
    if (jit) pcre2_jit_stack_free(jit);
    pcre2_match_context_free(ctx);
  }
};

pcre2_match_context* match_context() {
  thread_local ThreadMatchState state;
  return state.ctx;
}

// Match data blocks a thread has used, lent out as a stack (a match inside another's callback takes its own): a
// match allocates nothing. A block holds at least as many pairs as the pattern has groups, and the pairs of every
// group are set by each match, so a larger one reads the same.
struct MatchPool {
  std::vector<pcre2_match_data*> free;
  ~MatchPool() {
    for (pcre2_match_data* md : free) pcre2_match_data_free(md);
  }
};

// New blocks get at least this many pairs, so most patterns reuse one block instead of needing a
// larger one.
constexpr uint32_t POOLED_PAIRS = 32;

struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(size_t groups) {
    thread_local MatchPool pool;
    pool_ = &pool;
    const size_t pairs = groups + 1;
    // Only the top block is tried; a smaller one makes a new block rather than a search of the
    // pool.
    if (!pool.free.empty() && pcre2_get_ovector_count(pool.free.back()) >= pairs) {
      md = pool.free.back();
      pool.free.pop_back();
    } else {
      md = pcre2_match_data_create(static_cast<uint32_t>(std::max<size_t>(pairs, POOLED_PAIRS)), nullptr);
      if (!md) throw std::bad_alloc();
    }
  }
  // The block goes back to this thread's pool; if the push cannot allocate, the block is freed
  // instead, since a destructor must not throw.
  ~MatchData() {
    try {
      pool_->free.push_back(md);
    } catch (...) {
      pcre2_match_data_free(md);
    }
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

 private:
  MatchPool* pool_;
};

// Length of the sequence from its lead byte, clamped to the subject's end. Example: lead byte 0xC3
// gives 2.
size_t utf8_len_at(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return i + n > s.size() ? s.size() - i : n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    i = skip_ascii(s, i);
    if (i >= n) break;
    unsigned char c = p[i];
    size_t len;
    uint32_t cp;
    // Lead bytes C0, C1 and F5 and above, and stray continuation bytes, fall through to rejection.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, surrogates and code points past 0x10FFFF.
    // Example: ED A0 80 decodes to 0xD800 and fails.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

bool Captures::matched(size_t group) const {
  return group < size() && offsets_[2 * group] != UNSET;
}

std::optional<std::string_view> Captures::get(size_t group) const {
  if (!matched(group)) return std::nullopt;
  return subject_.substr(offsets_[2 * group], offsets_[2 * group + 1] - offsets_[2 * group]);
}

std::optional<std::string_view> Captures::get(std::string_view name) const {
  // Without a pattern or under an unknown name, no capture is returned.
  int n = re_ ? re_->group_number(name) : -1;
  if (n < 0) return std::nullopt;
  return get(static_cast<size_t>(n));
}

Regex::Regex(std::string_view pattern, uint32_t flags, std::string_view fault_code) {
  std::string error;
  // A nonempty fault_code replaces the library's message as the exception text.
  if (!compile(pattern, flags, &error))
    throw std::runtime_error(fault_code.empty() ? "regex compile failed: " + error : std::string(fault_code));
}

std::unique_ptr<Regex> Regex::try_new(std::string_view pattern, uint32_t flags) {
  std::unique_ptr<Regex> re(new Regex());
  std::string error;
  // A pattern that fails to compile gives null instead of throwing.
  if (!re->compile(pattern, flags, &error)) return nullptr;
  return re;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

bool Regex::compile(std::string_view pattern, uint32_t flags, std::string* error) {
  pattern_ = std::string(pattern);
  // DOLLAR_ENDONLY makes `$` match only at the very end, not before a final line feed.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
  if (flags & CASELESS) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &errcode,
                                   &erroff, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof(buf));
    if (error) *error = reinterpret_cast<char*>(buf);
    return false;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  uint32_t cap = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &cap);
  groups_ = cap;
  code_ = code;
  uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < name_count && table != nullptr; ++i) {
    // An entry: the group number in two bytes, then the name ended by a NUL.
    PCRE2_SPTR name = table + static_cast<size_t>(i) * entry_size + 2;
    const int r = pcre2_substring_number_from_name(code, name);
    // A negative result from the library is stored as -1, so group_number answers -1 for that
    // name.
    names_.emplace_back(reinterpret_cast<const char*>(name), r < 0 ? -1 : r);
  }
  return true;
}

size_t Regex::group_count() const { return groups_; }

int Regex::group_number(std::string_view name) const {
  // The name as a C string reads (a short name: a loop, not a library call, on every capture asked for).
  size_t length = 0;
  while (length < name.size() && name[length] != '\0') ++length;
  // Cuts the name at its first NUL, as the library's names are C strings.
  name = name.substr(0, length);
  // Sizes and first letters tell most names apart without a compare call.
  for (const auto& [n, number] : names_)
    if (n.size() == name.size() && (n.empty() || n[0] == name[0]) && n == name) return number;
  return -1;
}

bool Regex::match_at(std::string_view subject, size_t start, uint32_t options, void* md) const {
  int rc = pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), start, options | PCRE2_NO_UTF_CHECK, static_cast<pcre2_match_data*>(md),
                       match_context());
  return rc > 0;  // no match, match limit, depth limit and JIT stack exhaustion all count as no match
}

bool Regex::is_match(std::string_view subject, size_t start) const {
  return find(subject, start).has_value();
}

std::optional<Span> Regex::find(std::string_view subject, size_t start) const {
  // The validity check is needed because match_at passes NO_UTF_CHECK, which requires valid UTF-8.
  if (start > subject.size() || !is_valid_utf8(subject)) return std::nullopt;
  MatchData m(groups_);
  if (!match_at(subject, start, 0, m.md)) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
  return Span{ov[0], ov[1]};
}

std::optional<Captures> Regex::captures(std::string_view subject, size_t start) const {
  if (start > subject.size() || !is_valid_utf8(subject)) return std::nullopt;
  return captures_valid(subject, start);
}

std::optional<Captures> Regex::captures_valid(std::string_view subject, size_t start) const {
  // Skips the UTF-8 check; the caller must have validated the subject.
  if (start > subject.size()) return std::nullopt;
  MatchData m(groups_);
  if (!match_at(subject, start, 0, m.md)) return std::nullopt;
  Captures c;
  c.subject_ = subject;
  c.re_ = this;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
  // Holds groups_ + 1 pairs, the whole match first; the pooled block may hold more.
  c.offsets_.assign(ov, ov + 2 * (groups_ + 1));
  for (auto& o : c.offsets_)
    if (o == PCRE2_UNSET) o = Captures::UNSET;
  return c;
}

void Regex::for_each(std::string_view subject, FnRef<bool(const Captures&)> f) const {
  if (!is_valid_utf8(subject)) return;
  MatchData m(groups_);
  // One Captures is reused for every match, so a callback must copy what it keeps.
  Captures c;
  c.subject_ = subject;
  c.re_ = this;
  c.offsets_.resize(2 * (groups_ + 1));
  size_t pos = 0;
  // Starts at no position, so an empty match at offset 0 is reported.
  size_t last_end = static_cast<size_t>(-1);
  while (pos <= subject.size()) {
    if (!match_at(subject, pos, 0, m.md)) return;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
    size_t s = ov[0], e = ov[1];
    // Example: "a*" on "ba" reports [0,0], then [1,2]; the empty match at 2 touches the end of the
    // previous match and ends the loop.
    if (s == e && s == last_end) {
      // An empty match touching the previous match is not reported; retry one character further.
      if (s >= subject.size()) return;
      pos = s + utf8_len_at(subject, s);
      continue;
    }
    for (size_t i = 0; i < c.offsets_.size(); ++i) c.offsets_[i] = ov[i] == PCRE2_UNSET ? Captures::UNSET : ov[i];
    if (!f(c)) return;
    last_end = e;
    if (e > s) {
      pos = e;
    } else {
      // After an empty match, the search moves one whole character on so it never resumes inside a
      // multibyte sequence.
      if (e >= subject.size()) return;
      pos = e + utf8_len_at(subject, e);
    }
  }
}

std::vector<Span> Regex::find_all(std::string_view subject) const {
  std::vector<Span> out;
  for_each(subject, [&](const Captures& c) {
    out.push_back(c.span());
    return true;
  });
  return out;
}

std::string Regex::replace_all(std::string_view subject, FnRef<void(const Captures&, std::string&)> f) const {
  std::string out;
  size_t copied = 0;
  bool any = false;
  for_each(subject, [&](const Captures& c) {
    // The output is reserved only once a match exists; without one, the subject is returned as a
    // copy.
    if (!any) {
      out.reserve(subject.size());
      any = true;
    }
    // `copied` is the end of the previous match, so the text between matches is kept unchanged.
    out.append(subject.substr(copied, c.start() - copied));
    f(c, out);
    copied = c.end();
    return true;
  });
  if (!any) return std::string(subject);
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all_literal(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [&](const Captures&, std::string& out) { out.append(replacement); });
}

}  // namespace mossglint::core::utils
