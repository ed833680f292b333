// The scan's verdict on one library from how its child ended and what the
// child reported, without a child: each way a plug-in can fail a scan.
#include "tools/scan/verdict.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using sbhost::ChildEnd;
using sbhost::LoadedPlugin;

// Wait statuses as waitpid gives them.
int exited(int status) { return (status & 0xFF) << 8; }
// The low seven bits of a wait status hold the signal, and zero there means a normal exit with the
// status in the next byte. So killed(11) is 11 and exited(3) is 0x300, while exited(0) is plain 0.
int killed(int signal) { return signal & 0x7F; }

// The identity the fake child reports; the test compares fields of the verdict's plug-in with it,
// so a change of inputs or params here needs the same change there.
const LoadedPlugin PLUGIN{0x46787472, 2, 2, 1};

// What a child that got so far wrote.
std::string loaded() { return sbhost::loaded_line(PLUGIN); }
// Both lines together stand for a complete run. A report with the loaded line alone means that the
// child ended while it was closing the plug-in, which turns even exit status 0 into a failure.
std::string closed() { return loaded() + sbhost::closed_line(); }

// One ending of a child and the verdict it must lead to. The fields ok and has_plugin are
// independent: a plug-in that loads and then crashes on closing is not ok, yet what it told about
// itself is kept.
struct VerdictCase {
  const char* name;
  ChildEnd end;
  std::string report;
  bool ok;
  std::string result;  // the start of it
  bool has_plugin;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class ScanVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ScanVerdictTest, JudgesHowTheChildEndedBeforeWhatItReported) {
  const VerdictCase& c = GetParam();
  const sbhost::ScanVerdict verdict = sbhost::scan_verdict(c.end, sbhost::read_report(c.report), 2.5);
  EXPECT_EQ(verdict.ok, c.ok);
  // With a start position of 0, rfind can match at the very beginning or not at all, so this tests
  // for a prefix. The text may go on, for instance after "(signal 11".
  EXPECT_EQ(verdict.result.rfind(c.result, 0), 0U) << verdict.result;
  // An ASSERT, because the lines below dereference the optional.
  ASSERT_EQ(verdict.plugin.has_value(), c.has_plugin);
  if (c.has_plugin) {
    EXPECT_EQ(verdict.plugin->unique_id, PLUGIN.unique_id);
    EXPECT_EQ(verdict.plugin->inputs, 2);
    EXPECT_EQ(verdict.plugin->params, 1);
  }
}

// The end is given as whether the time ran out, then the wait status. A child stopped for taking
// too long also carries SIGKILL, so the first value has to be judged first; otherwise the verdict
// would be a crash.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, ScanVerdictTest,
    ::testing::Values(
        VerdictCase{"LoadedAndClosed", {false, exited(0)}, closed(), true, "ok", true},
        VerdictCase{
            "CrashWhileClosing", {false, killed(SIGSEGV)}, loaded(), false, "crashed when closed (signal 11", true},
        VerdictCase{"ExitWithAStatusWhileClosing",
                    {false, exited(3)},
                    loaded(),
                    false,
                    "exited when closed with status 3",
                    true},
        VerdictCase{"ExitWithoutAStatusWhileClosing",
                    {false, exited(0)},
                    loaded(),
                    false,
                    "exited when closed with status 0",
                    true},
        VerdictCase{
            "TimeOutAfterLoading", {true, killed(SIGKILL)}, loaded(), false, "timed out when closed after 2.5 s", true},
        VerdictCase{"TimeOutWhileLoading", {true, killed(SIGKILL)}, "", false, "timed out after 2.5 s", false},
        VerdictCase{"CrashWhileLoading", {false, killed(SIGILL)}, "", false, "crashed (signal 4", false},
        VerdictCase{"NullEntry",
                    {false, exited(0)},
                    sbhost::error_line("is not a plug-in: its entry answered null"),
                    false,
                    "is not a plug-in: its entry answered null",
                    false},
        VerdictCase{"NoEntry",
                    {false, exited(0)},
                    sbhost::error_line("is not a plug-in: it exports neither VSTPluginMain nor main"),
                    false,
                    "is not a plug-in: it exports neither VSTPluginMain nor main",
                    false},
        VerdictCase{"NoAnswer", {false, exited(0)}, "", false, "gave no answer", false},
        // What a plug-in writes into the pipe, and a line cut short, are not
        // a report.
        VerdictCase{"NoiseIsNoReport",
                    {false, exited(0)},
                    "fixture: open\n{\"loaded\": {\"unique_id\": 1",
                    false,
                    "gave no answer",
                    false},
        VerdictCase{"ALoadedLineWithoutItsFieldsIsNoReport",
                    {false, exited(0)},
                    "{\"loaded\": {\"unique_id\": 1}}\n" + sbhost::closed_line(),
                    false,
                    "gave no answer",
                    false}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(ScanReport, ErrorTextsReadBackAsWritten) {
  // Quotes, a backslash and a line break would each break a one-line JSON report if written
  // unescaped. The last byte, 0xb0, is not valid UTF-8 on its own.
  const std::string reason = "cannot load: \"odd\" \\ name\n\xb0";
  const sbhost::ChildReport report = sbhost::read_report(sbhost::error_line(reason));
  ASSERT_TRUE(report.error.has_value());
  // The lone byte comes back as the two bytes c2 b0, the UTF-8 form of U+00B0, so the text is the
  // same to a reader but one byte longer.
  EXPECT_EQ(*report.error, "cannot load: \"odd\" \\ name\n\xc2\xb0") << "as UTF-8";
}

}  // namespace
