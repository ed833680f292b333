// The one function that turns how a check's child ended and what it
// reported into the check's verdict.
#include <gtest/gtest.h>

#include <string>

#include "tools/validate/verdict.h"

namespace {

using sbhost::validate::ChildEnding;
using sbhost::validate::judge;
using sbhost::validate::parse_report;
using sbhost::validate::Verdict;

struct Case {
  const char* name;
  ChildEnding::Kind kind;
  int code;
  const char* report;
  Verdict verdict;
  const char* message;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Judge : public ::testing::TestWithParam<Case> {};

TEST_P(Judge, GivesTheVerdict) {
  const Case& c = GetParam();
  ChildEnding ending;
  ending.kind = c.kind;
  ending.code = c.code;
  ending.report = c.report;
  ending.error = "cannot start a child: out of processes";
  const auto outcome = judge(ending, parse_report(ending.report), 2.5);
  EXPECT_EQ(outcome.verdict, c.verdict) << outcome.message;
  EXPECT_EQ(outcome.message, c.message);
}

constexpr const char* STEPS = "{\"step\": \"one\"}\n{\"finding\": \"PASS\", \"text\": \"fine\"}\n{\"step\": \"two\"}\n";

INSTANTIATE_TEST_SUITE_P(
    Endings, Judge,
    ::testing::Values(
        Case{"TimedOut", ChildEnding::Kind::TimedOut, 0, STEPS, Verdict::Fail, "timed out after 2.5 s, during: two"},
        Case{"Crashed", ChildEnding::Kind::Signalled, 11, STEPS, Verdict::Fail,
             "crashed (signal 11: Segmentation fault), during: two"},
        Case{"ExitedByThePlugIn", ChildEnding::Kind::Exited, 3, STEPS, Verdict::Fail,
             "the plug-in ended the process with status 3, during: two"},
        Case{"EndedEarly", ChildEnding::Kind::Exited, 0, STEPS, Verdict::Fail,
             "the process ended before the check did, during: two"},
        Case{"NotStarted", ChildEnding::Kind::NotStarted, 0, "", Verdict::Fail,
             "cannot start a child: out of processes"},
        Case{"CheckError", ChildEnding::Kind::Exited, 0,
             "{\"step\": \"s\"}\n{\"error\": \"the check could not go on\"}\n{\"done\": true}\n", Verdict::Fail,
             "the check could not go on, during: s"},
        Case{"Passed", ChildEnding::Kind::Exited, 0, "{\"finding\": \"PASS\", \"text\": \"all good\"}\n{\"done\": 1}\n",
             Verdict::Pass, "all good"},
        Case{"WeightiestFirstOfItsKind", ChildEnding::Kind::Exited, 0,
             "{\"finding\": \"INFO\", \"text\": \"i\"}\n{\"finding\": \"WARN\", \"text\": \"w1\"}\n"
             "{\"finding\": \"PASS\", \"text\": \"p\"}\n{\"finding\": \"WARN\", \"text\": \"w2\"}\n{\"done\": 1}\n",
             Verdict::Warn, "w1 (and 1 more)"},
        Case{
            "InfoOverPass", ChildEnding::Kind::Exited, 0,
            "{\"finding\": \"PASS\", \"text\": \"p\"}\n{\"finding\": \"INFO\", \"text\": \"skipped\"}\n{\"done\": 1}\n",
            Verdict::Info, "skipped"},
        Case{"CutOffLineSkipped", ChildEnding::Kind::Exited, 0,
             "{\"finding\": \"PASS\", \"text\": \"p\"}\n{\"done\": 1}\n{\"finding\": \"FAIL\", \"te", Verdict::Pass,
             "p"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ParseReport, ReadsFactsAndCallbacks) {
  const auto report = parse_report(
      "{\"facts\": {\"inputs\": 2, \"outputs\": 6, \"params\": 3, \"programs\": 0, \"flags\": 48, "
      "\"has_replace\": true, \"has_add\": false}}\n"
      "{\"callback\": 7, \"thread\": \"host thread\", \"count\": 12}\nnot json\n{\"done\": true}\n");
  ASSERT_TRUE(report.facts.has_value());
  EXPECT_EQ(report.facts->outputs, 6);
  EXPECT_TRUE(report.facts->chunks());
  EXPECT_FALSE(report.facts->has_add);
  ASSERT_EQ(report.callbacks.size(), 1U);
  EXPECT_EQ(report.callbacks[0].opcode, 7);
  EXPECT_EQ(report.callbacks[0].count, 12);
  EXPECT_TRUE(report.done);
}

}  // namespace
