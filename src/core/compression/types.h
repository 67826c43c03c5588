// The types a compaction result travels in: `Token` (one piece of output), `MarkerKind`, and the whole
// `CompressionOutput` with its `CompressionMetadata`. Plain values: copies are deep and nothing refers to an
// engine or plugin. A token's texts may view text owned elsewhere (the slice or the scratch arena) until
// `into_owned`/`make_owned` copies them; a token holding views must not outlive what they view.
// The JSON form lives in compression/json.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dictionary_engine/dictionary.h"

namespace mossglint::core::compression {

__extension__ typedef unsigned __int128 u128;

// Text held by a token: a view of text owned elsewhere, or its own bytes. Both compare and serialise the same.
// The two forms share their storage: large outputs hold one token per repeated line, so the size counts.
class TokenText {
 public:
  TokenText() : owned_() {}
  TokenText(std::string owned) : owned_(std::move(owned)) {}  // NOLINT: owned text is the common case
  TokenText(const char* owned) : owned_(owned) {}             // NOLINT
  TokenText(const TokenText& o) { copy_from(o); }
  TokenText(TokenText&& o) noexcept { move_from(std::move(o)); }
  TokenText& operator=(const TokenText& o) {
    if (this != &o) {
      reset();
      copy_from(o);
    }
    return *this;
  }
  TokenText& operator=(TokenText&& o) noexcept {
    if (this != &o) {
      reset();
      move_from(std::move(o));
    }
    return *this;
  }
  ~TokenText() { reset(); }

  static TokenText view(std::string_view v) {
    TokenText t;
    t.reset();
    new (&t.view_) std::string_view(v);
    t.is_view_ = true;
    return t;
  }

  std::string_view str() const { return is_view_ ? view_ : std::string_view(owned_); }
  operator std::string_view() const { return str(); }  // NOLINT
  bool is_view() const { return is_view_; }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  // Copies a view into owned bytes; owned text is left as is.
  void make_owned() {
    if (is_view_) {
      const std::string_view v = view_;
      new (&owned_) std::string(v);
      is_view_ = false;
    }
  }
  // The bytes as an owned string (moved out when already owned).
  std::string take() && { return is_view_ ? std::string(view_) : std::move(owned_); }
  // Owned text with `more` after it.
  void append(std::string_view more) {
    make_owned();
    owned_.append(more);
  }

  friend bool operator==(const TokenText& a, const TokenText& b) { return a.str() == b.str(); }
  friend bool operator==(const TokenText& a, std::string_view b) { return a.str() == b; }

 private:
  // Leaves the object as a view of nothing (no string to destroy).
  void reset() {
    if (!is_view_) owned_.~basic_string();
    new (&view_) std::string_view();
    is_view_ = true;
  }
  void copy_from(const TokenText& o) {
    if (o.is_view_) {
      new (&view_) std::string_view(o.view_);
      is_view_ = true;
    } else {
      new (&owned_) std::string(o.owned_);
      is_view_ = false;
    }
  }
  void move_from(TokenText&& o) {
    if (o.is_view_) {
      new (&view_) std::string_view(o.view_);
      is_view_ = true;
    } else {
      new (&owned_) std::string(std::move(o.owned_));
      is_view_ = false;
    }
  }

  union {
    std::string owned_;
    std::string_view view_;
  };
  bool is_view_ = false;
};

// Label of a Marker token's content; rebuilding the text does not depend on it.
enum class MarkerKind : uint8_t { StackFrame = 0, LogLine = 1, HtmlBlock = 2, CodeBlock = 3, JsonBlock = 4 };
std::string_view marker_kind_name(MarkerKind kind);

struct Token;

namespace token_detail {
struct Diff {
  TokenText base;   // a dictionary token
  TokenText patch;  // applied to the resolved base
};
// A diff's two texts live on the heap, so the rare Diff does not widen every token.
struct DiffBox {
  std::unique_ptr<Diff> body;

  DiffBox() = default;
  explicit DiffBox(Diff d);
  DiffBox(const DiffBox& other);
  DiffBox(DiffBox&&) noexcept = default;
  DiffBox& operator=(const DiffBox& other);
  DiffBox& operator=(DiffBox&&) noexcept = default;
  ~DiffBox();
};

// Owns its nested token on the heap; copies deeply.
struct Repeat {
  std::unique_ptr<Token> token;
  uint64_t count = 0;

  Repeat() = default;
  Repeat(Token inner, uint64_t n);
  Repeat(const Repeat& other);
  Repeat(Repeat&&) noexcept = default;
  Repeat& operator=(const Repeat& other);
  Repeat& operator=(Repeat&&) noexcept = default;
  ~Repeat();
};
}  // namespace token_detail

// One unit of output. Variant index order is fixed: Text, DictRef, Repeat, Marker, Diff.
struct Token {
  struct Text {
    TokenText text;  // verbatim
  };
  struct DictRef {
    TokenText token;  // a dictionary token such as "$P3", expanded recursively when rebuilt
  };
  using Repeat = token_detail::Repeat;  // the nested token written `count` times
  struct Marker {
    MarkerKind kind = MarkerKind::StackFrame;
    TokenText value;  // verbatim
  };
  using Diff = token_detail::Diff;
  enum class Kind : uint8_t { Text = 0, DictRef = 1, Repeat = 2, Marker = 3, Diff = 4 };

  std::variant<Text, DictRef, Repeat, Marker, token_detail::DiffBox> data;

  Token() = default;
  Token(Text v) : data(std::move(v)) {}        // NOLINT
  Token(DictRef v) : data(std::move(v)) {}     // NOLINT
  Token(Repeat v) : data(std::move(v)) {}      // NOLINT
  Token(Marker v) : data(std::move(v)) {}      // NOLINT
  Token(Diff v) : data(token_detail::DiffBox(std::move(v))) {}  // NOLINT

  // Owned forms take a std::string; the *_view forms keep a view (see the file comment).
  static Token text(std::string s) { return Text{TokenText(std::move(s))}; }
  static Token text_view(std::string_view s) { return Text{TokenText::view(s)}; }
  static Token dict_ref(std::string s) { return DictRef{TokenText(std::move(s))}; }
  static Token dict_ref_view(std::string_view s) { return DictRef{TokenText::view(s)}; }
  static Token repeat(Token inner, uint64_t count) { return Repeat(std::move(inner), count); }
  static Token marker(MarkerKind kind, std::string value) { return Marker{kind, TokenText(std::move(value))}; }
  static Token marker_view(MarkerKind kind, std::string_view value) { return Marker{kind, TokenText::view(value)}; }
  static Token diff(std::string base, std::string patch) {
    return Diff{TokenText(std::move(base)), TokenText(std::move(patch))};
  }

  Kind kind() const { return static_cast<Kind>(data.index()); }
  template <typename V>
  const V* get_if() const {
    if constexpr (std::is_same_v<V, Diff>) {
      const auto* box = std::get_if<token_detail::DiffBox>(&data);
      return box ? box->body.get() : nullptr;
    } else {
      return std::get_if<V>(&data);
    }
  }
  template <typename V>
  V* get_if() {
    return const_cast<V*>(static_cast<const Token*>(this)->get_if<V>());
  }
  // The text of a Text token, else nothing.
  const TokenText* as_text() const {
    const Text* t = get_if<Text>();
    return t ? &t->text : nullptr;
  }

  // Every view copied into owned bytes, nested Repeat tokens included.
  void make_owned();
  Token into_owned() && {
    make_owned();
    return std::move(*this);
  }

  friend bool operator==(const Token& a, const Token& b);
};

struct OrderInfo {
  uint64_t context_groups = 0;
  bool operator==(const OrderInfo&) const = default;
};

// Eleven fields; their order is the order of the JSON members.
struct CompressionMetadata {
  uint64_t original_size = 0;
  uint64_t compressed_size = 0;
  uint64_t original_tokens = 0;
  uint64_t compressed_tokens = 0;
  uint64_t token_savings = 0;
  float compression_ratio = 0.0f;
  float token_ratio = 0.0f;
  uint64_t slice_count = 0;
  u128 processing_time_ms = 0;
  std::optional<OrderInfo> order_info;
  std::optional<std::string> base_timestamp;  // RFC 3339 text

  bool operator==(const CompressionMetadata&) const = default;
};

struct CompressionOutput {
  std::vector<Token> tokens;
  dictionary_engine::Dictionary dictionary;
  CompressionMetadata metadata;

  bool operator==(const CompressionOutput&) const = default;
};

// --- inline definitions that need Token complete ---
namespace token_detail {
inline Repeat::Repeat(Token inner, uint64_t n) : token(std::make_unique<Token>(std::move(inner))), count(n) {}
inline Repeat::Repeat(const Repeat& other)
    : token(other.token ? std::make_unique<Token>(*other.token) : nullptr), count(other.count) {}
inline Repeat& Repeat::operator=(const Repeat& other) {
  if (this != &other) {
    token = other.token ? std::make_unique<Token>(*other.token) : nullptr;
    count = other.count;
  }
  return *this;
}
inline Repeat::~Repeat() = default;

inline DiffBox::DiffBox(Diff d) : body(std::make_unique<Diff>(std::move(d))) {}
inline DiffBox::DiffBox(const DiffBox& other) : body(other.body ? std::make_unique<Diff>(*other.body) : nullptr) {}
inline DiffBox& DiffBox::operator=(const DiffBox& other) {
  if (this != &other) body = other.body ? std::make_unique<Diff>(*other.body) : nullptr;
  return *this;
}
inline DiffBox::~DiffBox() = default;
}  // namespace token_detail

}  // namespace mossglint::core::compression
