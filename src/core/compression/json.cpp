#include "core/compression/json.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/utils/heap.h"
#include "core/utils/json_writer.h"
#include "core/utils/string_room.h"
#include "core/utils/text.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::compression {

namespace json = utils::json;

namespace {

constexpr std::array<std::string_view, 5> TOKEN_VARIANTS = {"Text", "DictRef", "Repeat", "Marker", "Diff"};
constexpr std::array<std::string_view, 5> MARKER_KINDS = {"StackFrame", "LogLine", "HtmlBlock", "CodeBlock",
                                                          "JsonBlock"};
constexpr std::array<std::string_view, 3> OUTPUT_FIELDS = {"tokens", "dictionary", "metadata"};
constexpr std::array<std::string_view, 11> METADATA_FIELDS = {
    "original_size",    "compressed_size", "original_tokens", "compressed_tokens", "token_savings",
    "compression_ratio", "token_ratio",    "slice_count",     "processing_time_ms", "order_info",
    "base_timestamp"};
constexpr std::array<std::string_view, 1> ORDER_INFO_FIELDS = {"context_groups"};
constexpr std::array<std::string_view, 2> REPEAT_FIELDS = {"token", "count"};
constexpr std::array<std::string_view, 2> MARKER_FIELDS = {"kind", "value"};
constexpr std::array<std::string_view, 2> DIFF_FIELDS = {"base", "patch"};

// --- writing ---

// `after`: the bytes the caller reserved for what follows the token (json::write_string_within).
void write_token(std::string& out, const Token& token, size_t after) {
  // Nested Repeats are written in a loop: openings first, the innermost token, then the closings.
  std::vector<uint64_t> counts;
  const Token* t = &token;
  while (const Token::Repeat* rep = t ? t->get_if<Token::Repeat>() : nullptr) {
    out.append("{\"Repeat\":{\"token\":");
    counts.push_back(rep->count);
    t = rep->token.get();
  }
  static const Token EMPTY = Token::text(std::string());
  if (t == nullptr) t = &EMPTY;
  switch (t->kind()) {
    case Token::Kind::Text:
      out.append("{\"Text\":");
      json::write_string_within(out, t->get_if<Token::Text>()->text, after + 1);
      out.push_back('}');
      break;
    case Token::Kind::DictRef:
      out.append("{\"DictRef\":");
      json::write_string(out, t->get_if<Token::DictRef>()->token);
      out.push_back('}');
      break;
    case Token::Kind::Marker: {
      const auto* m = t->get_if<Token::Marker>();
      out.append("{\"Marker\":{\"kind\":");
      json::write_string(out, marker_kind_name(m->kind));
      out.append(",\"value\":");
      json::write_string_within(out, m->value, after + 2);
      out.append("}}");
      break;
    }
    case Token::Kind::Diff: {
      const auto* d = t->get_if<Token::Diff>();
      out.append("{\"Diff\":{\"base\":");
      json::write_string_within(out, d->base, after + 8 + json::escaped_room(d->patch));
      out.append(",\"patch\":");
      json::write_string_within(out, d->patch, after + 2);
      out.append("}}");
      break;
    }
    case Token::Kind::Repeat: break;  // unreachable: consumed by the loop above
  }
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    out.append(",\"count\":");
    json::write_u64(out, *it);
    out.append("}}");
  }
}

// Written into a buffer on the stack and appended once: every call writes it, and each piece appended on its own
// cost more than the figures' digits.
void write_metadata(std::string& out, const CompressionMetadata& m) {
  char buf[640];  // the names, 20 digits for each count, 39 for the time, a float's shortest form twice
  char* p = buf;
  auto put = [&](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  auto u64 = [&](uint64_t v) { p = std::to_chars(p, p + 24, v).ptr; };
  auto f32 = [&](float v) {
    if (!std::isfinite(v)) put("null");
    else if (v == 0.0f && !std::signbit(v)) put("0.0");  // what format_f32 gives it
    else put(json::format_f32(v));
  };
  put("{\"original_size\":");
  u64(m.original_size);
  put(",\"compressed_size\":");
  u64(m.compressed_size);
  put(",\"original_tokens\":");
  u64(m.original_tokens);
  put(",\"compressed_tokens\":");
  u64(m.compressed_tokens);
  put(",\"token_savings\":");
  u64(m.token_savings);
  put(",\"compression_ratio\":");
  f32(m.compression_ratio);
  put(",\"token_ratio\":");
  f32(m.token_ratio);
  put(",\"slice_count\":");
  u64(m.slice_count);
  put(",\"processing_time_ms\":");
  if (m.processing_time_ms <= UINT64_MAX) u64(static_cast<uint64_t>(m.processing_time_ms));
  else {
    out.append(buf, static_cast<size_t>(p - buf));
    p = buf;
    json::write_u128(out, m.processing_time_ms);
  }
  put(",\"order_info\":");
  if (m.order_info) {
    put("{\"context_groups\":");
    u64(m.order_info->context_groups);
    put("}");
  } else {
    put("null");
  }
  put(",\"base_timestamp\":");
  if (m.base_timestamp) {
    out.append(buf, static_cast<size_t>(p - buf));
    json::write_string(out, *m.base_timestamp);
    out.push_back('}');
    return;
  }
  put("null}");
  out.append(buf, static_cast<size_t>(p - buf));
}

// --- reading ---

// With `arena` (room kept for the rest of the text), the text is a view instead of a string of its own.
bool read_string_text(json::Reader& r, TokenText& out, std::string* arena) {
  if (arena != nullptr && arena->capacity() - arena->size() >= r.rest().size()) {
    std::string_view v;
    if (!r.read_string_view(v, *arena)) return false;
    out = TokenText::view(v);
    return true;
  }
  std::string s;
  if (!r.read_string(s)) return false;
  out = TokenText(std::move(s));
  return true;
}

bool read_marker_kind(json::Reader& r, MarkerKind& out) {
  size_t index = 0;
  bool tagged = false;
  if (!r.enum_open(MARKER_KINDS, index, tagged)) return false;
  out = static_cast<MarkerKind>(index);
  if (!tagged) return true;
  return r.read_unit() && r.enum_close();
}

bool read_token(json::Reader& r, Token& out, std::string* arena) {
  size_t index = 0;
  bool tagged = false;
  if (!r.enum_open(TOKEN_VARIANTS, index, tagged)) return false;
  if (!tagged) {
    return r.fail(index <= 1 ? "invalid type: unit variant, expected newtype variant"
                             : "invalid type: unit variant, expected struct variant");
  }
  bool ok = false;
  switch (index) {
    case 0: {
      Token::Text v;
      ok = read_string_text(r, v.text, arena);
      out = std::move(v);
      break;
    }
    case 1: {
      Token::DictRef v;
      ok = read_string_text(r, v.token, arena);
      out = std::move(v);
      break;
    }
    case 2: {
      static const json::RecordShape SHAPE{"struct variant Token::Repeat", REPEAT_FIELDS};
      Token inner;
      uint64_t count = 0;
      ok = r.read_record(SHAPE, [&](size_t i) { return i == 0 ? read_token(r, inner, arena) : r.read_u64(count); });
      if (ok) out = Token::repeat(std::move(inner), count);
      break;
    }
    case 3: {
      static const json::RecordShape SHAPE{"struct variant Token::Marker", MARKER_FIELDS};
      Token::Marker v;
      ok = r.read_record(SHAPE, [&](size_t i) { return i == 0 ? read_marker_kind(r, v.kind) : read_string_text(r, v.value, arena); });
      out = std::move(v);
      break;
    }
    default: {
      static const json::RecordShape SHAPE{"struct variant Token::Diff", DIFF_FIELDS};
      Token::Diff v;
      ok = r.read_record(SHAPE, [&](size_t i) { return read_string_text(r, i == 0 ? v.base : v.patch, arena); });
      out = std::move(v);
      break;
    }
  }
  return ok && r.enum_close();
}

bool read_metadata(json::Reader& r, CompressionMetadata& m) {
  // order_info and base_timestamp may be missing.
  static const json::RecordShape SHAPE{"struct CompressionMetadata", METADATA_FIELDS, (uint64_t{1} << 9) - 1};
  static const json::RecordShape ORDER_SHAPE{"struct OrderInfo", ORDER_INFO_FIELDS};
  uint64_t* counts[] = {&m.original_size, &m.compressed_size, &m.original_tokens, &m.compressed_tokens,
                        &m.token_savings};
  return r.read_record(SHAPE, [&](size_t i) {
    bool is_null = false;
    switch (i) {
      case 5: return r.read_f32(m.compression_ratio);
      case 6: return r.read_f32(m.token_ratio);
      case 7: return r.read_u64(m.slice_count);
      case 8: return r.read_u128(m.processing_time_ms);
      case 9:
        if (!r.read_null(is_null)) return false;
        if (is_null) return true;
        m.order_info.emplace();
        return r.read_record(ORDER_SHAPE, [&](size_t) { return r.read_u64(m.order_info->context_groups); });
      case 10:
        if (!r.read_null(is_null)) return false;
        if (is_null) return true;
        m.base_timestamp.emplace();
        return r.read_string(*m.base_timestamp);
      default: return r.read_u64(*counts[i]);
    }
  });
}

}  // namespace

// The bytes write_token writes for `token` and a separating comma, its texts counted by their lengths with room for
// a few escapes (json::escaped_room): the texts are read once, as they are written. Close to what it writes, as a
// chunk's run is reserved from it and held through the parallel join.
static size_t token_size_bound(const Token& token) {
  size_t total = 1;
  const Token* t = &token;
  while (const auto* r = t->get_if<Token::Repeat>()) {
    total += 50;  // {"Repeat":{"token": ,"count":<20 digits>}}
    if (!r->token) break;
    t = r->token.get();
  }
  if (const auto* x = t->get_if<Token::Text>()) total += 9 + json::escaped_room(x->text);
  else if (const auto* d = t->get_if<Token::DictRef>()) total += 12 + json::written_size(d->token);
  else if (const auto* m = t->get_if<Token::Marker>()) total += 48 + json::escaped_room(m->value);
  else if (const auto* f = t->get_if<Token::Diff>()) total += 27 + json::escaped_room(f->base) + json::escaped_room(f->patch);
  else total += 16;  // a Repeat of nothing: an empty Text
  return total;
}

// At least the bytes the dictionary's JSON takes.
static size_t written_size_bound(const dictionary_engine::Dictionary& d) {
  size_t total = 256;
  auto map_size = [](const dictionary_engine::StringMap& map) {
    size_t n = 16;
    for (const auto& [k, v] : map) n += json::written_size(k) + json::written_size(v) + 2;
    return n;
  };
  for (const auto* map : {&d.paths, &d.packages, &d.macros, &d.files, &d.directories, &d.flags, &d.aliases})
    total += map_size(*map);
  for (const auto& [name, map] : d.custom) total += json::written_size(name) + map_size(map) + 2;
  return total;
}

// At least the bytes write_output produces. Large outputs are written into one buffer of this size instead of
// growing by doubling, which would copy the text again and hold two buffers at once.
static size_t written_size_bound(const CompressionOutput& output) {
  size_t total = 1024 + written_size_bound(output.dictionary);  // the frame and the metadata
  for (const Token& token : output.tokens) total += token_size_bound(token);
  return total;
}

TokenRun write_token_run(std::span<const Token> tokens, std::string (*buffer)(size_t bytes)) {
  TokenRun run;
  if (tokens.empty()) return run;
  run.empty = false;
  // Calls f(from, to, text) for each token of the merged list: one token, or a stretch of Text tokens.
  auto for_each_merged = [&](auto&& f) {
    for (size_t i = 0; i < tokens.size();) {
      size_t j = i + 1;
      if (tokens[i].as_text())
        while (j < tokens.size() && tokens[j].as_text()) ++j;
      f(i, j, tokens[i].as_text() != nullptr);
      i = j;
    }
  };
  size_t last = 0;
  for_each_merged([&](size_t from, size_t, bool) { last = from; });
  size_t bound = 64;
  for (const Token& t : tokens) bound += token_size_bound(t);
  if (buffer) run.json = buffer(bound);
  else run.json.reserve(bound);
  size_t left = bound;  // reserved for the tokens not written yet and the run's end
  for_each_merged([&](size_t from, size_t to, bool text) {
    const bool opens = from == 0, closes = from == last;
    if (!text) {
      if (!opens) run.json.push_back(',');
      left -= std::min(left, token_size_bound(tokens[from]));
      write_token(run.json, tokens[from], left);
      return;
    }
    // A Text token at either end of the run is left open on that side.
    if (opens) run.opens_text = true;
    else run.json.append(",{\"Text\":\"");
    for (size_t k = from; k < to; ++k) {
      left -= std::min(left, token_size_bound(tokens[k]));
      json::write_string_body_within(run.json, tokens[k].as_text()->str(), left);
    }
    if (closes) run.closes_text = true;
    else run.json.append("\"}");
  });
  return run;
}

OutputLayout write_frame(std::string& out, const std::vector<TokenRun>& runs, const std::vector<size_t>& run_sizes,
                         const std::vector<size_t>& piece_sizes, const CompressionMetadata& metadata,
                         const std::function<void(char*, size_t)>& prepare, bool defer_frame) {
  std::string meta;
  write_metadata(meta, metadata);
  OutputLayout layout;
  layout.run_at.assign(runs.size(), 0);
  layout.piece_at.assign(piece_sizes.size(), 0);
  // Walked twice: first only to count, then writing the frame's bytes around the holes.
  auto walk = [&](auto&& put) {
    size_t at = 0;
    auto emit = [&](std::string_view bytes, bool literal = true) {
      put(at, bytes, literal);
      at += bytes.size();
    };
    emit("{\"tokens\":[");
    bool any = false, text_open = false;
    for (size_t i = 0; i < runs.size(); ++i) {
      const TokenRun& r = runs[i];
      if (r.empty) continue;
      if (!(text_open && r.opens_text)) {
        if (text_open) emit("\"}");
        if (any) emit(",");
        if (r.opens_text) emit("{\"Text\":\"");
      }
      layout.run_at[i] = at;
      at += run_sizes[i];
      any = true;
      text_open = r.closes_text;
    }
    if (text_open) emit("\"}");
    emit("],\"dictionary\":");
    for (size_t i = 0; i < piece_sizes.size(); ++i) {
      layout.piece_at[i] = at;
      at += piece_sizes[i];
    }
    emit(",\"metadata\":");
    emit(meta, false);
    emit("}");
    return at;
  };
  const size_t total = walk([](size_t, std::string_view, bool) {});
  // One buffer for the whole result, sized once.
  out.clear();
  out.reserve(total);
  utils::advise_huge_pages(out.data(), out.capacity());
  if (prepare) prepare(out.data(), out.capacity());
  utils::resize_for_overwrite(out, total);  // every byte is written below or by the caller
  walk([&](size_t at, std::string_view bytes, bool literal) {
    if (defer_frame && literal) layout.frame.push_back({at, bytes});
    else std::memcpy(out.data() + at, bytes.data(), bytes.size());
  });
  return layout;
}

std::string write_output(const std::vector<TokenRun>& runs, const std::vector<std::string>& dictionary_pieces,
                         const CompressionMetadata& metadata) {
  std::vector<size_t> run_sizes, piece_sizes;
  for (const TokenRun& r : runs) run_sizes.push_back(r.json.size());
  for (const std::string& p : dictionary_pieces) piece_sizes.push_back(p.size());
  std::string out;
  const OutputLayout layout = write_frame(out, runs, run_sizes, piece_sizes, metadata);
  for (size_t i = 0; i < runs.size(); ++i)
    if (!runs[i].empty) std::memcpy(out.data() + layout.run_at[i], runs[i].json.data(), runs[i].json.size());
  for (size_t i = 0; i < dictionary_pieces.size(); ++i)
    std::memcpy(out.data() + layout.piece_at[i], dictionary_pieces[i].data(), dictionary_pieces[i].size());
  return out;
}

std::string write_output(const CompressionOutput& output) {
  std::string out;
  size_t left = written_size_bound(output);  // reserved for what is not written yet
  out.reserve(left);
  out.append("{\"tokens\":[");
  for (size_t i = 0; i < output.tokens.size(); ++i) {
    if (i) out.push_back(',');
    left -= std::min(left, token_size_bound(output.tokens[i]));
    write_token(out, output.tokens[i], left);
  }
  out.append("],\"dictionary\":");
  dictionary_engine::write_json(out, output.dictionary);
  out.append(",\"metadata\":");
  write_metadata(out, output.metadata);
  out.push_back('}');
  return out;
}

namespace {

struct EarlyDictionary {
  static constexpr size_t MIN_TEXT_BYTES = size_t{4} << 20;
  static constexpr std::string_view KEY = "],\"dictionary\":";  // as write_output puts it after the tokens
  size_t at = std::string_view::npos;  // where the dictionary's value starts
  size_t end = 0;                      // where its read ended
  dictionary_engine::Dictionary dictionary;
  bool ok = false;
  std::atomic<bool> done = false;
};

// `text_arena`: reading for one rebuild (see the header).
json::Result<CompressionOutput> read_output_into(std::string_view text, std::string* text_arena) {
  static const json::RecordShape SHAPE{"struct CompressionOutput", OUTPUT_FIELDS};
  json::Reader r(text);
  CompressionOutput out;
  // Growing the token list by doubling moves every token again into fresh memory, a third of reading a large
  // result. Every token opens a brace, and takes at least 12 bytes ({"Text":""} and a comma): room for the
  // lesser count is only a hint, so a crafted text costs nothing more than address space.
  out.tokens.reserve(std::min<size_t>(text.size() / 12 + 1, utils::count_byte(text, '{')));
  utils::advise_huge_pages(out.tokens.data(), out.tokens.capacity() * sizeof(Token));
  if (text_arena != nullptr) {
    // No string read is longer than the text: room for all of them at once.
    text_arena->clear();
    text_arena->reserve(text.size());
    utils::advise_huge_pages(text_arena->data(), text_arena->capacity());
  }
  // A large result's dictionary, which follows its tokens, is read on a helper thread meanwhile: where this reader
  // reaches it at the same place, it takes that read instead of its own (the same bytes, read alike).
  EarlyDictionary early;
  if (text_arena != nullptr && text.size() >= EarlyDictionary::MIN_TEXT_BYTES && utils::processors() > 1) {
    const size_t key = text.rfind(EarlyDictionary::KEY);
    if (key != std::string_view::npos) early.at = key + EarlyDictionary::KEY.size();
  }
  bool ok = false;
  auto read_all = [&] {
    ok = r.read_record(SHAPE, [&](size_t i) {
      switch (i) {
        case 0:
          return r.read_seq([&] {
            Token t;
            if (!read_token(r, t, text_arena)) return false;
            out.tokens.push_back(std::move(t));
            return true;
          });
        case 1:
          if (early.at != std::string_view::npos && r.rest().data() == text.data() + early.at) {
            early.done.wait(false, std::memory_order_acquire);
            if (early.ok) {
              out.dictionary = std::move(early.dictionary);
              r.skip_read(early.end - early.at);
              return true;
            }
          }
          return dictionary_engine::read_json(r, out.dictionary, text_arena != nullptr);
        default: return read_metadata(r, out.metadata);
      }
    });
  };
  if (early.at == std::string_view::npos) {
    read_all();
  } else {
    // The dictionary first: a caller left without helpers runs the two in turn.
    utils::parallel_for(2, 2, [&](size_t i) {
      if (i == 1) return read_all();
      struct Done {
        std::atomic<bool>& done;
        ~Done() {
          done.store(true, std::memory_order_release);
          done.notify_all();
        }
      } done{early.done};
      json::Reader d(text.substr(early.at), 1);
      early.ok = dictionary_engine::read_json(d, early.dictionary, true);
      early.end = text.size() - d.rest().size();
    });
  }
  if (!ok || !r.finish()) return json::Result<CompressionOutput>::failure(r.error_message());
  return out;
}

}  // namespace

json::Result<CompressionOutput> read_output(std::string_view text) { return read_output_into(text, nullptr); }

json::Result<CompressionOutput> read_output(std::string_view text, std::string& text_arena) {
  return read_output_into(text, &text_arena);
}

}  // namespace mossglint::core::compression
