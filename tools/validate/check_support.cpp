/*
 * Helpers that quote and judge a plug-in's texts, read its parameters and condense repeated
 * findings. A Tally collects examples through add, and one call of report at the end turns them
 * into at most one finding.
 */
#include "tools/validate/check_support.h"

#include <algorithm>

#include <fmt/format.h>

#include "tools/common/text.h"

namespace sbhost::validate {

// Appended piece by piece: GCC 12 at -O3 takes `"\"" + text + "\""` for an overlapping copy.
std::string quoted_utf8(std::string_view text) {
  std::string result(1, '"');
  result += as_utf8(text);
  result += '"';
  return result;
}

bool readable(std::string_view text) {
  // as_utf8 returns valid text unchanged, so a difference means invalid UTF-8.
  if (as_utf8(text) != text) {
    return false;
  }
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative and pass for control characters,
    // failing accented letters.
    const auto code = static_cast<unsigned char>(c);
    return code < 0x20U || code == 0x7FU;
  });
}

void Tally::add(const std::string& example) {
  if (count_++ == 0) {
    example_ = example;
  }
}

void Tally::report(Reporter& reporter) const {
  // Three additions end in "(3 such)", a single one has no count, and none reports nothing.
  if (count_ > 0) {
    reporter.finding(verdict_, fmt::format("{}: {}{}", what_, example_,
                                           count_ > 1 ? fmt::format(" ({} such)", count_) : std::string()));
  }
}

const char* request_name(std::int32_t opcode) {
  switch (opcode) {
    case frame::OP_GET_PARAM_TITLE:
      return "title";
    case frame::OP_GET_PARAM_UNIT:
      return "unit";
    case frame::OP_GET_PARAM_TEXT:
      return "text";
    case frame::OP_GET_PROGRAM_NAME:
      return "program name";
    default:
      return "text";
  }
}

std::vector<float> param_values(host::Effect& effect, std::int32_t count) {
  std::vector<float> values;
  // The count must not be negative, as the cast would make it enormous.
  values.reserve(static_cast<std::size_t>(count));
  for (std::int32_t p = 0; p < count; ++p) {
    values.push_back(effect.get_param(p));
  }
  return values;
}

}  // namespace sbhost::validate
