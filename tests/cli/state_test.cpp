// sbhost state and render --state as a user runs them: round trips on our
// plug-in and on a fixture whose chunks hold what its parameters do not,
// the table and the JSON of show, and states refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/state_round_trip.h"

namespace {

using cli_test::file_text;
using cli_test::read_audio;
using cli_test::run_sbhost;
using cli_test::ScratchDir;

// At 44100 Hz this is about 0.14 s of input, short enough for tests that start several renders.
constexpr std::int64_t STATE_RENDER_FRAMES = 6000;

// GoogleTest builds a new fixture object for each test, so files one test leaves behind are never
// seen by another. The constructor puts in.wav in the folder first, which the renders below, and
// the shared round-trip helper, expect to find there.
class StateTest : public ::testing::Test {
 protected:
  StateTest() {
    input.samples = cli_test::test_signal(STATE_RENDER_FRAMES, 2, 5);
    cli_test::write_audio(dir / "in.wav", input);
  }
  // Runs in the scratch folder, which is why the tests can pass bare names such as in.wav and why
  // messages quote them without a path.
  cli_test::RunResult run(const std::vector<std::string>& args) { return run_sbhost(args, dir.path()); }

  ScratchDir dir;
  // The samples start empty and are filled by the constructor. They stay in memory so that a test
  // can compute the output it expects without reading in.wav back.
  cli_test::Audio input{2, 44100, cli_test::WAV_FLOAT, {}};
};

TEST_F(StateTest, OurPluginsProgramAndValuesRoundTrip) {
  const nlohmann::json state = cli_test::expect_state_round_trip(
      dir, SB_PLUGIN_PATH, {"--program", "Init 4", "--set", "sin mix=0.5", "--set", "4=0.75", "--set", "sin freq=0.3"});
  EXPECT_EQ(state.at("format"), "sbhost-state");
  // The number is the four characters of the text form read as one big-endian integer: R, v, 5, 2
  // are 0x52, 0x76, 0x35, 0x32, and 0x52763532 is 1383478578.
  EXPECT_EQ(state.at("plugin").at("unique_id"), 1383478578);
  EXPECT_EQ(state.at("plugin").at("unique_id_text"), "Rv52");
  // Programs are counted from 0, so "Init 4" is stored as 3.
  EXPECT_EQ(state.at("program"), 3);
  EXPECT_EQ(state.at("programs").size(), 16U);
  EXPECT_EQ(state.at("parameters").at(4).at("value"), 0.75);
  // 0.3 has no exact binary form, so the value is compared as a float; the double 0.3 would not
  // equal it. 0.75 is exact and needs no such care.
  EXPECT_EQ(state.at("parameters").at(3).at("value").get<float>(), 0.3F);
  EXPECT_FALSE(state.contains("chunks"));
}

// The chunk: "FxBk", the gain and the bias as floats.
std::string fixture_chunk(float gain, float bias) {
  // Four characters and two 4-byte floats make 12 bytes. The encoder below relies on that being a
  // multiple of 3: it writes no padding and would read past the end of any other length.
  std::string bytes = "FxBk";
  for (const float value : {gain, bias}) {
    std::array<char, sizeof value> stored{};
    // Copies the float's bytes in the machine's own order.
    std::memcpy(stored.data(), &value, sizeof value);
    bytes.append(stored.data(), stored.size());
  }
  std::string text;
  // Base64 written out here, apart from the tool's encoder.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The step through unsigned char matters where char is signed: 0.25F contains the byte 0x80,
    // which would otherwise widen to 0xFFFFFF80 and spoil the higher bits of the group.
    const auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i + k])); };
    // Three bytes become 24 bits, cut into four 6-bit indexes from the top. "FxB" is 0x467842,
    // giving 17, 39, 33 and 2, so the text begins "RnhC".
    const unsigned group = (b(0) << 16U) | (b(1) << 8U) | b(2);
    for (const unsigned shift : {18U, 12U, 6U, 0U}) {
      text += alphabet[(group >> shift) & 63U];
    }
  }
  return text;
}

// The document is built by hand because the fixture's single parameter is its gain: no --set could
// produce a state with a bias other than the plug-in's own.
TEST_F(StateTest, AChunkCarriesWhatNoParameterReaches) {
  nlohmann::json state = {
      {"format", "sbhost-state"},
      {"version", 1},
      {"plugin",
       {{"unique_id", 1182299250}, {"version", 1}, {"library", "chunks.so"}, {"parameters", 1}, {"programs", 1}}},
      {"program", 0},
      {"programs", {"Only"}},
      {"parameters", {{{"index", 0}, {"value", 0.5}}}},
      {"chunks", {{"bank", {{"size", 12}, {"base64", fixture_chunk(0.5F, 0.25F)}}}}}};
  // The temporary stream closes at the end of this statement, so the file is complete before
  // sbhost opens it.
  std::ofstream(dir / "bias.json") << state.dump();

  const auto render =
      run({"render", "-q", "--plugin", SB_CHUNK_FIXTURE_PATH, "-i", "in.wav", "-o", "out.wav", "--state", "bias.json"});
  ASSERT_EQ(render.status, 0) << render.err;
  std::vector<float> expected = input.samples;
  for (float& sample : expected) {
    // The gain factor is twice the parameter value, so 0.5 leaves the sample as it is and only the
    // bias shows. The arithmetic is done in float because the comparison is bit for bit.
    sample = sample * 1.0F + 0.25F;
  }
  EXPECT_EQ(cli_test::first_bit_difference(read_audio(dir / "out.wav").samples, expected), "");

  // Saved again, the bias is still in the chunks.
  const auto save =
      run({"state", "save", "--plugin", SB_CHUNK_FIXTURE_PATH, "--state", "bias.json", "-o", "again.json"});
  ASSERT_EQ(save.status, 0) << save.err;
  const nlohmann::json again = nlohmann::json::parse(file_text(dir / "again.json"));
  EXPECT_EQ(again.at("chunks").at("bank").at("base64"), fixture_chunk(0.5F, 0.25F));
  EXPECT_EQ(again.at("chunks").at("bank").at("size"), 12);
  // bias.json held only a bank chunk; saving writes the program chunk as well.
  EXPECT_EQ(again.at("chunks").at("program").at("size"), 12);

  // The gain moved after the chunk, by --set, and the bias kept.
  const auto moved = run({"render", "-q", "--plugin", SB_CHUNK_FIXTURE_PATH, "-i", "in.wav", "-o", "moved.wav",
                          "--state", "bias.json", "--set", "0=0.25"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A value of 0.25 gives a factor of 0.5, and the bias is added after the gain, unscaled. Had
    // --set been applied before the chunk, the chunk's 0.5 would have won and the factor would
    // still be 1.
    expected[i] = input.samples[i] * 0.5F + 0.25F;
  }
  EXPECT_EQ(cli_test::first_bit_difference(read_audio(dir / "moved.wav").samples, expected), "");

  cli_test::expect_state_round_trip(dir, SB_CHUNK_FIXTURE_PATH, {"--set", "gain=0.375"});
}

TEST_F(StateTest, ShowPrintsATableAndTheNormalisedDocument) {
  ASSERT_EQ(run({"state", "save", "--plugin", SB_CHUNK_FIXTURE_PATH, "--set", "0=0.75", "-o", "s.json"}).status, 0);
  const auto table = run({"state", "show", "s.json"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "State       s.json\n"
            "Plug-in     Fxtr (1182299250), version 1, chunks.so, 1 parameter, 1 program\n"
            "Program     0 \"Only\"\n"
            "Chunks      bank 12 bytes, program 12 bytes\n"
            "Parameters  1\n"
            "            #  Title  Value  Text\n"
            "            0  Gain    0.75  1.50\n");
  // Written by hand in another layout and key order, shown as save writes it.
  nlohmann::json reordered = nlohmann::json::parse(file_text(dir / "s.json"));
  // nlohmann::json keeps object keys sorted and dump() without an indent writes a single line,
  // which is where the different order and layout come from.
  std::ofstream(dir / "hand.json") << reordered.dump();
  const auto json = run({"state", "show", "--json", "hand.json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, file_text(dir / "s.json"));
}

TEST_F(StateTest, AStateForAnotherPluginIsRefusedUnlessAsked) {
  ASSERT_EQ(run({"state", "save", "--plugin", SB_CHUNK_FIXTURE_PATH, "-o", "fixture.json"}).status, 0);
  // No --plugin is given, so the host uses our plug-in, as the message below shows.
  const auto refused = run({"render", "-i", "in.wav", "-o", "out.wav", "--state", "fixture.json"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "sbhost: error: fixture.json is the state of Fxtr (1182299250), version 1, chunks.so, 1 parameter, 1 "
            "program, not of this plug-in, Rv52 (1383478578), version 1, sine_boost.so, " +
                cli_test::our_parameters() + ", 16 programs; --state-any-plugin loads it anyway\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  // Taken anyway: its one value goes to parameter 0, and no chunk to a
  // plug-in that takes none.
  const auto dry =
      run({"render", "-i", "in.wav", "-o", "out.wav", "--state", "fixture.json", "--state-any-plugin", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("\nstate    fixture.json: program 0, 1 value\n"), std::string::npos) << dry.out;
  const auto json = run({"render", "-i", "in.wav", "-o", "out.wav", "--state", "fixture.json", "--state-any-plugin",
                         "--dry-run", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out).at("state"),
            (nlohmann::json{{"path", "fixture.json"}, {"chunk", nullptr}, {"program", 0}, {"values", {0.5}}}));
}

TEST_F(StateTest, HostileStateFilesAreRefusedAndNothingIsWritten) {
  // Opening a FIFO for reading normally blocks until a writer appears, so the host has to look at
  // the file type first; otherwise this test would hang.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  std::ofstream(dir / "bad.json") << R"({"format": "sbhost-state", "version": 1, "version": 1})";
  // Serves as the output of several cases below. Its text would be lost if a refused command had
  // already opened it for writing.
  std::ofstream(dir / "keep.json") << "kept";
  // The arguments of one command and the whole of the error text it must print.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases{
      {{"render", "-i", "in.wav", "-o", "keep.json", "--state", "fifo.json"},
       "sbhost: error: state file fifo.json is a FIFO, not a regular file\n"},
      {{"state", "save", "--state", "bad.json", "-o", "keep.json"},
       "sbhost: error: bad.json: the key \"version\" appears twice in one object\n"},
      {{"state", "show", "missing.json"}, "sbhost: error: cannot read state file missing.json: it does not exist\n"},
      {{"state", "save", "--plugin", "lib/missing.so", "-o", "keep.json"},
       "sbhost: error: plug-in not found: lib/missing.so\n"},
      {{"state", "save", "-o", "fifo.json"},
       "sbhost: error: cannot write fifo.json: it is a FIFO, not a regular file; nothing written\n"},
      {{"render", "-i", "in.wav", "-o", "keep.json", "--state", ""},
       "sbhost: error: --state names no file; leave it out to start from the plug-in's own state\n"},
  };
  for (const Case& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.err, c.message);
  }
  EXPECT_EQ(file_text(dir / "keep.json"), "kept");
  // The listing is exact, so a temporary file left by a refused command would fail here too.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.json", "fifo.json", "in.wav", "keep.json"}));
}

TEST_F(StateTest, ABatchLoadsTheStateForEveryFile) {
  ASSERT_EQ(run({"state", "save", "--set", "sin mix=1", "--set", "sin freq=0.6", "-o", "s.json"}).status, 0);
  // Differs from in.wav in channels, rate and length, so the batch has to cope with a change of
  // format and still apply the state to the second file.
  cli_test::write_audio(dir / "other.wav", {1, 48000, cli_test::WAV_FLOAT, cli_test::test_signal(3001, 1, 6)});
  std::filesystem::create_directory(dir / "out");
  const auto batch = run({"render", "-q", "-i", "in.wav", "-i", "other.wav", "-o", "out/", "--state", "s.json"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  for (const char* name : {"in.wav", "other.wav"}) {
    // The reference sets the values directly, without the state file, and renders one input per
    // process. one.wav is overwritten on each pass, after the previous comparison is done.
    const auto one = run({"render", "-q", "-i", name, "-o", "one.wav", "--set", "sin mix=1", "--set", "sin freq=0.6"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(
        cli_test::first_bit_difference(read_audio(dir / "out" / name).samples, read_audio(dir / "one.wav").samples), "")
        << name;
  }
}

}  // namespace
