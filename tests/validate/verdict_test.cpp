// The one function that turns how a check's child ended and what it
// reported into the check's verdict.
#include <gtest/gtest.h>

#include <string>

#include "tools/validate/verdict.h"

namespace {

using sbhost::ChildRun;
using sbhost::validate::judge;
using sbhost::validate::parse_report;
using sbhost::validate::Verdict;

enum class Kind { Exited, Signalled, TimedOut, NotStarted };

struct Case {
  const char* name;
  Kind kind;
  int code;  // the exit status, or the signal
  const char* report;
  Verdict verdict;
  const char* message;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Judge : public ::testing::TestWithParam<Case> {};

TEST_P(Judge, GivesTheVerdict) {
  const Case& c = GetParam();
  ChildRun ending;
  ending.started = c.kind != Kind::NotStarted;
  ending.end.timed_out = c.kind == Kind::TimedOut;
  // Wait statuses as the system gives them: the signal in the low bits, an
  // exit status above them.
  ending.end.wait_status = c.kind == Kind::Signalled ? c.code : c.code << 8;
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
        Case{"TimedOut", Kind::TimedOut, 0, STEPS, Verdict::Fail, "timed out after 2.5 s, during: two"},
        Case{"Crashed", Kind::Signalled, 11, STEPS, Verdict::Fail,
             "crashed (signal 11: Segmentation fault), during: two"},
        Case{"ExitedByThePlugIn", Kind::Exited, 3, STEPS, Verdict::Fail,
             "the plug-in ended the process with status 3, during: two"},
        Case{"EndedEarly", Kind::Exited, 0, STEPS, Verdict::Fail,
             "the process ended before the check did, during: two"},
        Case{"NotStarted", Kind::NotStarted, 0, "", Verdict::Fail, "cannot start a child: out of processes"},
        Case{"CheckError", Kind::Exited, 0,
             "{\"step\": \"s\"}\n{\"error\": \"the check could not go on\"}\n{\"done\": true}\n", Verdict::Fail,
             "the check could not go on, during: s"},
        Case{"Passed", Kind::Exited, 0, "{\"finding\": \"PASS\", \"text\": \"all good\"}\n{\"done\": 1}\n",
             Verdict::Pass, "all good"},
        Case{"WeightiestFirstOfItsKind", Kind::Exited, 0,
             "{\"finding\": \"INFO\", \"text\": \"i\"}\n{\"finding\": \"WARN\", \"text\": \"w1\"}\n"
             "{\"finding\": \"PASS\", \"text\": \"p\"}\n{\"finding\": \"WARN\", \"text\": \"w2\"}\n{\"done\": 1}\n",
             Verdict::Warn, "w1 (and 1 more)"},
        Case{
            "InfoOverPass", Kind::Exited, 0,
            "{\"finding\": \"PASS\", \"text\": \"p\"}\n{\"finding\": \"INFO\", \"text\": \"skipped\"}\n{\"done\": 1}\n",
            Verdict::Info, "skipped"},
        Case{"CutOffLineSkipped", Kind::Exited, 0,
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
