// Pieces the checks of texts and state share: quoting a plug-in's text,
// judging it readable, gathering findings of one kind, and reading every
// parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/validate/verdict.h"

namespace sbhost::validate {

// The room the interface promises a text: 23 characters and a terminator.
constexpr std::size_t TEXT_LIMIT = frame::TEXT_CAPACITY;
constexpr std::int32_t MAX_PROGRAMS_READ = 256;

// The text in double quotes, made valid UTF-8.
std::string quoted_utf8(std::string_view text);

// Valid UTF-8 without control characters.
bool readable(std::string_view text);

// Findings of one kind gathered over many requests: one line with the first
// example and the count.
class Tally {
 public:
  Tally(Verdict verdict, std::string what) : verdict_(verdict), what_(std::move(what)) {}
  void add(const std::string& example);
  void report(Reporter& reporter) const;
  [[nodiscard]] int count() const { return count_; }

 private:
  Verdict verdict_;
  std::string what_;
  std::string example_;
  int count_ = 0;
};

// "title", "unit", "text" or "program name".
const char* request_name(std::int32_t opcode);

std::vector<float> param_values(host::Effect& effect, std::int32_t count);

}  // namespace sbhost::validate
