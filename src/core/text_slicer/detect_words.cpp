/*
 * Gives each DetectWords list a run of bit numbers in one shared registry and scans for all of
 * them at once. The first call to mark_detect_words or detect_word_count builds the combined
 * automaton and seals the registry, so any list constructed afterwards aborts. Separately, each
 * list lazily builds its own automaton, numbered from zero, for `in` and `which`.
 */
#include "core/text_slicer/detect_words.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/utils/text.h"

namespace mossglint::core::text_slicer {
namespace {

// Shared under `mutex`: `words` is the next free bit, and `sealed` is set once the union has been
// built.
struct Registry {
  std::mutex mutex;
  std::vector<const DetectWords*> lists;
  size_t words = 0;
  bool sealed = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<std::string> kept_words(std::span<const std::string_view> words, DetectWords::Case match) {
  std::vector<std::string> kept;
  for (std::string_view w : words)
    kept.push_back(match == DetectWords::Case::Folded ? utils::to_ascii_lower(w) : std::string(w));
  return kept;
}

// Every registered word in one automaton, each word marking its own bit.
struct Union {
  // Sealing under the registration lock means each list is either included here or aborts in its
  // constructor. Word i of a list gets bit first_bit() + i, so a list registered after a 3-word
  // list starts at bit 3.
  Union() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sealed = true;
    count = r.words;
    std::vector<utils::WordMarks::Word> words;
    for (const DetectWords* list : r.lists)
      for (size_t i = 0; i < list->size(); ++i)
        words.push_back({(*list)[i], static_cast<uint32_t>(list->first_bit() + i),
                         list->match() == DetectWords::Case::Exact});
    marks = std::make_unique<utils::WordMarks>(words);
  }
  size_t count = 0;
  std::unique_ptr<utils::WordMarks> marks;
};

const Union& detect_union() {
  // A function-local static, so it is built once, on the first scan or count.
  static const Union u;
  return u;
}

std::atomic<uint64_t> passes{0};

}  // namespace

DetectWords::DetectWords(Case match, std::span<const std::string_view> words)
    : match_(match), words_(kept_words(words, match)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.sealed) {
    std::fputs("mossglint: a DetectWords list was declared after the first slice was scanned\n", stderr);
    std::abort();
  }
  // The registry keeps `this`, so the list must stay alive for every later union scan.
  first_ = r.words;
  r.words += words_.size();
  r.lists.push_back(this);
}

const utils::WordMarks& DetectWords::marks() const {
  std::call_once(made_, [this] {
    std::vector<utils::WordMarks::Word> words;
    for (size_t i = 0; i < words_.size(); ++i)
      words.push_back({words_[i], static_cast<uint32_t>(i), match_ == Case::Exact});
    marks_ = std::make_unique<utils::WordMarks>(words);
  });
  return *marks_;
}

bool DetectWords::in(std::string_view text) const {
  // Rounds up to whole 64-bit words: 65 words need 2.
  std::vector<uint64_t> bits((words_.size() + 63) / 64, 0);
  marks().mark(text, bits.data());
  for (uint64_t b : bits)
    if (b != 0) return true;
  return false;
}

std::vector<size_t> DetectWords::which(std::string_view text) const {
  std::vector<uint64_t> bits((words_.size() + 63) / 64, 0);
  marks().mark(text, bits.data());
  std::vector<size_t> out;
  for (size_t i = 0; i < words_.size(); ++i)
    if ((bits[i >> 6] >> (i & 63)) & 1) out.push_back(i);
  return out;
}

void mark_detect_words(std::string_view text, uint64_t* found) {
  passes.fetch_add(1, std::memory_order_relaxed);
  detect_union().marks->mark(text, found);
}

uint64_t detect_passes() { return passes.load(std::memory_order_relaxed); }

size_t detect_word_count() { return detect_union().count; }

}  // namespace mossglint::core::text_slicer
