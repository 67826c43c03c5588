// Detection hints and provider inference.
#include <array>

#include "core/utils/text.h"
#include "plugins/cloud_log_plugin/needles.h"
#include "plugins/cloud_log_plugin/records.h"

namespace mossglint::plugins::cloud_log_plugin {
namespace {

using core::utils::contains;
using core::utils::contains_any;
using core::utils::to_ascii_lower;

constexpr std::array<std::string_view, 8> COMMAND_HINTS = {"aws logs tail", "gcloud logging", "az monitor",
                                                          "aliyun",        "oci logging",    "tccli cls",
                                                          "hcloud lts",    "wrangler tail"};
// Quoted JSON member names, plus the bare "__time__". A hit anywhere in the text adds 0.45.
constexpr std::array<std::string_view, 13> STRUCTURED_HINTS = {
    "\"textPayload\"",   "\"jsonPayload\"", "\"httpRequest\"", "\"logGroup\"",   "\"logStream\"",
    "\"logStreamName\"", "\"TimeGenerated\"", "\"@message\"",  "\"timeLocal\"",  "\"logContent\"",
    "\"rayID\"",         "\"RayID\"",         "__time__"};
// Header columns that follow a bar in a piped table; with CSV_HINTS they can add up to 0.7.
constexpr std::array<std::string_view, 4> PIPE_HINTS = {"| timestamp", "| TimeGenerated", "| @timestamp",
                                                       "| datetime"};
constexpr std::array<std::string_view, 4> CSV_HINTS = {"timestamp,", "TimeGenerated,", "@timestamp,", "datetime,"};

// The offsets of each group in HINT_SCANNER's combined word list: S0 = 8, P0 = 21, C0 = 25, END =
// 29. They only hold while the groups are appended in this order.
constexpr size_t S0 = COMMAND_HINTS.size(), P0 = S0 + STRUCTURED_HINTS.size(), C0 = P0 + PIPE_HINTS.size(),
                 END = C0 + CSV_HINTS.size();

// A mask with bits from..to-1 set. For example, bits(8, 21) is 13 ones shifted up by 8. The shift
// needs to - from < 64, so the combined list must stay under 64 words.
constexpr uint64_t bits(size_t from, size_t to) { return ((uint64_t{1} << (to - from)) - 1) << from; }
// Bit i of a scan result is needle i, so each mask picks out one group's needles.
constexpr std::array<uint64_t, 4> HINT_GROUPS = {bits(0, S0), bits(S0, P0), bits(P0, C0), bits(C0, END)};

// All hints in one scanner; the bit ranges above tell the groups apart.
const NeedleScanner& HINT_SCANNER() {
  // Built on first use from the four arrays, concatenated in the same order that the S0/P0/C0
  // offsets assume.
  static const NeedleScanner scanner = [] {
    std::vector<std::string_view> words;
    for (auto group : {std::span<const std::string_view>(COMMAND_HINTS), std::span<const std::string_view>(STRUCTURED_HINTS),
                       std::span<const std::string_view>(PIPE_HINTS), std::span<const std::string_view>(CSV_HINTS)})
      words.insert(words.end(), group.begin(), group.end());
    return NeedleScanner(words);
  }();
  return scanner;
}

// Needles of is_cloud_command_line, matched in the lower-cased line.
constexpr std::array<std::string_view, 9> COMMAND_LINE_NEEDLES = {
    "aws ", " logs ", "gcloud logging", "az monitor", " aliyun ", "oci logging", "tccli cls", "hcloud lts",
    "wrangler tail"};

// Needle 0 is "aws " and needle 1 is " logs ". is_cloud_command_line tests exactly these two bits
// together, so they must stay first.
const NeedleScanner& COMMAND_LINE_SCANNER() {
  static const NeedleScanner scanner(COMMAND_LINE_NEEDLES);
  return scanner;
}

// The provider name returned when any of `keys` matches.
struct ProviderGroup {
  std::string_view word;
  std::span<const std::string_view> keys;
};

// Each key is a substring searched for in the lower-cased text.
constexpr std::array<std::string_view, 5> HUAWEI_KEYS = {"huaweicloud", "hcloud", "lts/", "log_content",
                                                        "loggroupname"};
constexpr std::array<std::string_view, 4> TENCENT_KEYS = {"tencentcloud", "tccli", "cls/", "logsetname"};
constexpr std::array<std::string_view, 4> CLOUDFLARE_KEYS = {"cloudflare", "wrangler", "rayid", "scriptname"};
constexpr std::array<std::string_view, 3> OCI_KEYS = {"oci", "ocid1.", "oraclecloud"};
constexpr std::array<std::string_view, 3> AWS_KEYS = {"loggroup", "logstream", "ecs/"};
// Google Cloud's public API endpoints end in "googleapis.com".
constexpr std::array<std::string_view, 5> GCP_KEYS = {"textpayload", "gcloud", "logname", "googleapis.com",
                                                     "projects/"};
constexpr std::array<std::string_view, 3> AZURE_KEYS = {"timegenerated", "microsoft.", "resourceid"};
constexpr std::array<std::string_view, 3> ALIYUN_KEYS = {"__time__", "__source__", "aliyun"};

// The first group with a hit wins, so order matters. Huawei comes before AWS because
// "loggroupname" contains AWS's "loggroup"; a text holding "logGroupName" therefore reads as
// "huawei".
constexpr std::array<ProviderGroup, 8> PROVIDER_GROUPS = {{
    {"huawei", HUAWEI_KEYS},
    {"tencent", TENCENT_KEYS},
    {"cloudflare", CLOUDFLARE_KEYS},
    {"oci", OCI_KEYS},
    {"aws", AWS_KEYS},
    {"gcp", GCP_KEYS},
    {"azure", AZURE_KEYS},
    {"aliyun", ALIYUN_KEYS},
}};

// Header keys must equal a whole lower-cased cell, not just appear inside it.
constexpr std::array<std::string_view, 2> H_ALIYUN = {"__source__", "__time__"};
constexpr std::array<std::string_view, 2> H_TENCENT = {"logsetname", "logcontent"};
constexpr std::array<std::string_view, 2> H_HUAWEI = {"log_content", "loggroupname"};
constexpr std::array<std::string_view, 4> H_AZURE = {"resourceid", "timegenerated", "severitylevel",
                                                    "cloud_rolename"};
constexpr std::array<std::string_view, 3> H_AWS = {"@message", "logstreamname", "@timestamp"};
constexpr std::array<std::string_view, 2> H_CLOUDFLARE = {"clientrequesturi", "rayid"};

// Groups are tried before cells. With headers "@message" and "__time__", the answer is "aliyun",
// because that group is checked first even though its column comes second.
constexpr std::array<ProviderGroup, 6> HEADER_GROUPS = {{
    {"aliyun", H_ALIYUN},
    {"tencent", H_TENCENT},
    {"huawei", H_HUAWEI},
    {"azure", H_AZURE},
    {"aws", H_AWS},
    {"cloudflare", H_CLOUDFLARE},
}};

// JSON keys are compared case-exactly against top-level member names only.
constexpr std::array<std::string_view, 5> J_AWS = {"logGroup", "logStream", "logStreamName", "@logStream",
                                                  "@message"};
constexpr std::array<std::string_view, 4> J_GCP = {"textPayload", "jsonPayload", "protoPayload", "logName"};
constexpr std::array<std::string_view, 2> J_AZURE = {"TimeGenerated", "resourceId"};
constexpr std::array<std::string_view, 2> J_ALIYUN = {"__time__", "__source__"};
constexpr std::array<std::string_view, 2> J_TENCENT = {"logsetName", "topic"};
constexpr std::array<std::string_view, 2> J_HUAWEI = {"logGroupName", "log_content"};
constexpr std::array<std::string_view, 5> J_CLOUDFLARE = {"scriptName", "rayID", "RayID", "EdgeStartTimestamp",
                                                         "ClientRequestURI"};

constexpr std::array<ProviderGroup, 7> JSON_GROUPS = {{
    {"aws", J_AWS},
    {"gcp", J_GCP},
    {"azure", J_AZURE},
    {"aliyun", J_ALIYUN},
    {"tencent", J_TENCENT},
    {"huawei", J_HUAWEI},
    {"cloudflare", J_CLOUDFLARE},
}};

// The paths whose first string value infer_provider_from_json checks for OCI markers when no
// member name matched.
constexpr std::array<std::string_view, 2> OCI_SOURCE_PATHS = {"source", "type"};

}  // namespace

float detect_command_hint_score(std::string_view text) { return contains_any(text, COMMAND_HINTS) ? 0.45f : 0.0f; }

float detect_structured_field_hint_score(std::string_view text) {
  return contains_any(text, STRUCTURED_HINTS) ? 0.45f : 0.0f;
}

// The two groups score separately, so a text holding both a pipe and a CSV hint scores 0.7.
float detect_table_or_csv_hint_score(std::string_view text) {
  float score = 0.0f;
  if (contains_any(text, PIPE_HINTS)) score += 0.35f;
  if (contains_any(text, CSV_HINTS)) score += 0.35f;
  return score;
}

namespace {

// Added in the order of the separate scores, so the float sum is the same.
float hint_sum(bool command, bool structured, bool pipe, bool csv) {
  // The highest sum is 0.45 + 0.45 + 0.7 = 1.6.
  float score = 0.0f;
  score += command ? 0.45f : 0.0f;
  score += structured ? 0.45f : 0.0f;
  // Pipe and CSV are summed before they are added, as in detect_table_or_csv_hint_score. Float
  // addition depends on grouping, so the order is kept.
  score += (pipe ? 0.35f : 0.0f) + (csv ? 0.35f : 0.0f);
  return score;
}

using core::text_slicer::DetectWords;
// The same word lists as the text scanner, looked up on the slice instead, with the same exact
// case.
const DetectWords COMMAND_HINT_WORDS(DetectWords::Case::Exact, COMMAND_HINTS);
const DetectWords STRUCTURED_HINT_WORDS(DetectWords::Case::Exact, STRUCTURED_HINTS);
const DetectWords PIPE_HINT_WORDS(DetectWords::Case::Exact, PIPE_HINTS);
const DetectWords CSV_HINT_WORDS(DetectWords::Case::Exact, CSV_HINTS);
// What is_cloud_command_line needs one of, in any case.
const DetectWords COMMAND_LINE_WORDS(DetectWords::Case::Folded, COMMAND_LINE_NEEDLES);
// COMMAND_LINE_NEEDLES only holds " aliyun " with a leading blank. A line that opens with "aliyun
// " needs this separate word, or it would be ruled out.
const DetectWords ALIYUN_COMMAND(DetectWords::Case::Folded, {"aliyun "});

}  // namespace

// Any bit inside a group's mask counts as that group's hit. The 64-bit masked value converts to
// true when nonzero.
float detect_hint_scores(std::string_view text) {
  const uint64_t hits = HINT_SCANNER().found(text, HINT_GROUPS);
  return hint_sum(hits & HINT_GROUPS[0], hits & HINT_GROUPS[1], hits & HINT_GROUPS[2], hits & HINT_GROUPS[3]);
}

float detect_hint_scores(const core::text_slicer::Slice& slice) {
  return hint_sum(slice.found(COMMAND_HINT_WORDS), slice.found(STRUCTURED_HINT_WORDS), slice.found(PIPE_HINT_WORDS),
                  slice.found(CSV_HINT_WORDS));
}

// Covers each way is_cloud_command_line can answer true: one of its needles, or a line opening
// with "aliyun ". In both cases letter case is ignored.
bool may_hold_cloud_command_line(const core::text_slicer::Slice& slice) {
  return slice.found(COMMAND_LINE_WORDS) || slice.found(ALIYUN_COMMAND);
}

// "aws logs tail /ecs/app" sets bits 0 and 1 and is accepted. "aws s3 ls" sets only bit 0 and is
// rejected. "gcloud logging read" sets bit 2 and is accepted. " logs " needs a blank on each side.
bool is_cloud_command_line(std::string_view line) {
  std::string low = to_ascii_lower(line);
  uint64_t hits = COMMAND_LINE_SCANNER().found(low);
  if ((hits & 0b11) == 0b11) return true;  // "aws " and " logs "
  if (hits & ~uint64_t{0b11}) return true;
  return low.starts_with("aliyun ");
}

// Case-sensitive substrings of the token as given: any slash counts, and so does "app" inside a
// longer word such as "myapp".
bool looks_like_cloud_source(std::string_view token) {
  return contains(token, "/") || contains_any(token, {"Microsoft.", "ecs", "app", "ocid1.", "tencent", "cloudflare",
                                                      "workers"});
}

// The whole text is lower-cased once. The result is the first PROVIDER_GROUPS entry with a key
// present, or "cloud" when none is.
std::string_view infer_provider(std::string_view text) {
  std::string low = to_ascii_lower(text);
  for (const ProviderGroup& g : PROVIDER_GROUPS)
    if (contains_any(low, g.keys)) return g.word;
  return "cloud";
}

// Cells are lower-cased up front so each one is folded only once across all the group loops.
std::optional<std::string_view> infer_provider_from_headers(const Cells& headers) {
  std::vector<std::string> low;
  low.reserve(headers.size());
  for (const std::string& h : headers) low.push_back(to_ascii_lower(h));
  for (const ProviderGroup& g : HEADER_GROUPS)
    for (const std::string& cell : low)
      for (std::string_view name : g.keys)
        if (cell == name) return g.word;
  return std::nullopt;
}

// Google Cloud has no HEADER_GROUPS entry. Its columns are recognised here, including dotted
// sub-columns such as "jsonpayload.severity".
bool names_provider_column(const Cells& headers) {
  if (infer_provider_from_headers(headers)) return true;
  // Google Cloud's export columns are the members of its log entries.
  for (const std::string& h : headers) {
    const std::string cell = to_ascii_lower(h);
    if (cell == "textpayload" || cell == "logname" || cell == "insertid" || cell == "jsonpayload" ||
        cell == "protopayload" || cell.starts_with("jsonpayload.") || cell.starts_with("protopayload."))
      return true;
  }
  return false;
}

// Anything that is not a JSON object has no provider.
std::optional<std::string_view> infer_provider_from_json(const core::utils::json::Value& value) {
  const core::utils::json::Object* obj = value.object();
  if (obj == nullptr) return std::nullopt;
  for (const ProviderGroup& g : JSON_GROUPS)
    for (std::string_view key : g.keys)
      if (obj->find(key) != obj->end()) return g.word;
  // A missing source or type value cannot contain either marker, so it yields no provider.
  std::string source = to_ascii_lower(first_json_string(value, OCI_SOURCE_PATHS).value_or(""));
  if (contains(source, "ocid1.") || contains(source, "oraclecloud")) return "oci";
  return std::nullopt;
}

// The checks run in order and the first hit wins. The generic "cloud" answer names no provider, so
// apply_provider_hint leaves a record's provider as it was.
std::optional<std::string_view> infer_provider_hint_from_pipe_line(std::string_view trimmed) {
  if (!contains(trimmed, "|")) return std::nullopt;
  std::string low = to_ascii_lower(trimmed);
  if (contains(low, "timegenerated") || contains(low, "logmessage")) return "azure";
  if (contains(low, "__time__") || contains(low, "__source__")) return "aliyun";
  if (contains(low, "logsetname") || contains(low, "tencent")) return "tencent";
  if (contains(low, "loggroupname") || contains(low, "log_content")) return "huawei";
  if (contains(low, "timestamp") && contains(low, "message")) return "cloud";
  return std::nullopt;
}

// A hint only replaces the fallback "cloud"; a provider that was already recognised from the
// record itself is kept.
void apply_provider_hint(CloudRecord& record, const std::optional<std::string>& hint) {
  if (hint && record.provider == "cloud") record.provider = *hint;
}

}  // namespace mossglint::plugins::cloud_log_plugin
