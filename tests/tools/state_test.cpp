// State files without a plug-in: base64, the document read and refused,
// what of a state a plug-in takes, and a plug-in's state found in an Ardour
// session.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/host_record.h"
#include "tools/common/base64.h"
#include "tools/common/failure.h"
#include "tools/common/state_document.h"
#include "tools/state/ardour.h"

namespace {

using sbhost::Chunk;
using sbhost::Failure;
using sbhost::PluginState;

// Copies by the string's length, so zero bytes inside the text are kept.
Chunk bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The last entry passes its length, because a string built from the literal alone would stop at
  // the zero byte. Its 24 bits split into 63, 63, 56 and 0, which are "/", "/", "4" and "A", so it
  // also covers a character in which base64 alphabets differ.
  const std::vector<std::pair<std::string, std::string>> vectors{{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"},
                                                                 {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(sbhost::base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(sbhost::base64_decode(encoded), bytes_of(plain)) << encoded;
  }
  // All 256 byte values once. Since 256 is 85 times 3 plus 1, the text also ends in a padded
  // group.
  Chunk every(256);
  for (std::size_t i = 0; i < every.size(); ++i) {
    every[i] = static_cast<unsigned char>(i);
  }
  EXPECT_EQ(sbhost::base64_decode(sbhost::base64_encode(every)), every);
}

// Canonical means that a run of bytes has one accepted spelling, the one the encoder writes.
// "Zg==" and "Zh==" would both give "f" to a lenient decoder: g is 32, or 100000, and h is 33, or
// 100001, of which the last four bits belong to no byte. A nonzero leftover is therefore refused.
TEST(Base64, RefusesWhatIsNotCanonical) {
  // Cut, unpadded, padding inside, bits left over in the last character, a
  // blank, a character of another alphabet.
  for (const char* text : {"Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zh==", "Zm9=", "Zm 9", "Zm9-", "Zm9_"}) {
    EXPECT_FALSE(sbhost::base64_decode(text).has_value()) << text;
  }
}

// A good document of a plug-in with two parameters, two programs and both
// chunks.
nlohmann::ordered_json good_document() {
  // The parts agree with one another, and a change has to keep that: unique_id_text spells
  // unique_id, both lists have the two entries the plug-in declares, and the sizes 3 and 2 are the
  // decoded lengths of the chunks. The bad cases each start from this document, so a disagreement
  // here would fail them for the wrong reason.
  return nlohmann::ordered_json::parse(R"({
    "format": "sbhost-state", "version": 1,
    "plugin": {"unique_id": 1182299250, "unique_id_text": "Fxtr", "version": 3, "library": "fx.so",
               "parameters": 2, "programs": 2},
    "program": 1,
    "programs": ["One", "Two"],
    "parameters": [{"index": 0, "title": "Gain", "value": 0.25, "text": "0.50"},
                   {"index": 1, "title": "Mix", "value": 1, "text": "on"}],
    "chunks": {"bank": {"size": 3, "base64": "Zm9v"}, "program": {"size": 2, "base64": "Zm8="}}})");
}

TEST(StateDocument, ReadsWhatItWritesAndTheValuesExactly) {
  const PluginState state = sbhost::parse_state_json(good_document().dump(), "s.json");
  EXPECT_EQ(state.plugin, (sbhost::PluginIdentity{1182299250, 3, "fx.so", 2, 2}));
  EXPECT_EQ(state.program, 1);
  EXPECT_EQ(state.programs, (std::vector<std::string>{"One", "Two"}));
  // An ASSERT, because the two entries are indexed next.
  ASSERT_EQ(state.params.size(), 2U);
  EXPECT_EQ(state.params[0].value, 0.25F);
  EXPECT_EQ(state.params[1].text, "on");
  EXPECT_EQ(state.bank_chunk, bytes_of("foo"));
  EXPECT_EQ(state.program_chunk, bytes_of("fo"));
  // Compares whole documents, and in an ordered_json the order of the keys counts too. The "value"
  // written as the integer 1 still equals the 1.0 of a float, because the library compares numbers
  // across their types.
  EXPECT_EQ(sbhost::state_json(state), good_document());
  // A float whose shortest text has nine digits comes back bit for bit.
  nlohmann::ordered_json document = good_document();
  // The float is stored in the document as a double, then parsed, written and parsed again, so a
  // digit lost on either way would show in the exact comparison below.
  document["parameters"][0]["value"] = 0.1F;
  const PluginState tenth =
      sbhost::parse_state_json(sbhost::state_json(sbhost::parse_state_json(document.dump(), "s")).dump(), "s");
  EXPECT_EQ(tenth.params[0].value, 0.1F);
}

// A bad file comes in one of two ways: a change to the good document, or a text of its own for
// what a JSON value cannot express, such as a key given twice or a number that overflows.
struct BadState {
  const char* name;
  std::function<void(nlohmann::ordered_json&)> change;
  const char* text;  // the whole file instead, when there is no change
  const char* message;
};

void PrintTo(const BadState& c, std::ostream* os) { *os << c.name; }

class BadStateTest : public ::testing::TestWithParam<BadState> {};

// The whole message is compared, not a part of it, because the file name, the path to the key and
// the offending value are what the user has to find the mistake with. Rewording a message means
// changing its case here.
TEST_P(BadStateTest, IsRefusedNamingTheFileAndTheKey) {
  const BadState& c = GetParam();
  nlohmann::ordered_json document = good_document();
  // The null check is needed: building a std::string from a null pointer is undefined, and cases
  // with a change pass nullptr.
  std::string text = c.text == nullptr ? std::string() : c.text;
  // An empty function, written {} in the cases, tests false, and the text stays as given.
  if (c.change) {
    c.change(document);
    text = document.dump();
  }
  try {
    sbhost::parse_state_json(text, "s.json");
    FAIL() << "accepted";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// One object around 100 nested arrays, well over the 64 levels allowed. The brackets are balanced,
// so the text is valid JSON and depth is the reason it is refused.
std::string deeply_nested() {
  std::string text = R"({"format": "sbhost-state", "programs": )";
  text += std::string(100, '[') + std::string(100, ']') + "}";
  return text;
}
// Kept in static storage because the case TooDeep holds nothing but the pointer from c_str(); a
// temporary string would be gone by the time the test reads it.
const std::string DEEP = deeply_nested();

using Json = nlohmann::ordered_json;

// Some values sit close to a limit. The size 8388609 is one byte over 8 MiB. The long text has
// 8388608 / 3 * 4 + 8 = 11184816 characters, a multiple of four that decodes to 8388612 bytes,
// four too many. 1e39 fits a double but not a float, while 1e999 fits neither and already fails in
// the parser. No naming function is given, so the tests are numbered and PrintTo supplies the case
// name.
INSTANTIATE_TEST_SUITE_P(
    Files, BadStateTest,
    ::testing::Values(
        BadState{"NotJson",
                 {},
                 "{\"format\": ",
                 "s.json: not valid JSON: parse error at line 1, column 12: syntax error "
                 "while parsing value - unexpected end of input; expected '[', '{', or "
                 "a literal"},
        BadState{"KeyTwice",
                 {},
                 R"({"format": "sbhost-state", "format": "x"})",
                 R"(s.json: the key "format" appears twice in one object)"},
        BadState{"TooDeep", {}, DEEP.c_str(), "s.json: nested deeper than 64 levels"},
        BadState{"NotAnObject", {}, "[]", "s.json: expected an object, found []"},
        BadState{"OtherFormat", [](Json& d) { d["format"] = "sbhost-automation"; }, nullptr,
                 R"(s.json: "format" "sbhost-automation" is not "sbhost-state": not a state file of sbhost's)"},
        BadState{"OtherVersion", [](Json& d) { d["version"] = 2; }, nullptr,
                 R"(s.json: "version" 2 is not 1, the only version this sbhost reads)"},
        BadState{"UnknownKey", [](Json& d) { d["chunk"] = nullptr; }, nullptr,
                 R"(s.json: unknown key "chunk" (expected "format", "version", "plugin", "program", "programs", )"
                 R"("parameters", "chunks"))"},
        BadState{"MissingParameters", [](Json& d) { d.erase("parameters"); }, nullptr,
                 R"(s.json: "parameters" is missing)"},
        BadState{"UniqueIdNotANumber", [](Json& d) { d["plugin"]["unique_id"] = "Fxtr"; }, nullptr,
                 R"(s.json: plugin: "unique_id" "Fxtr" is not a 32-bit number)"},
        BadState{"UniqueIdTextDisagrees", [](Json& d) { d["plugin"]["unique_id_text"] = "Rv52"; }, nullptr,
                 R"(s.json: plugin: "unique_id_text" "Rv52" is not "Fxtr", the characters of "unique_id")"},
        BadState{"NegativeCount", [](Json& d) { d["plugin"]["parameters"] = -1; }, nullptr,
                 R"(s.json: plugin: "parameters" -1 is not a whole number from 0 to 2147483647)"},
        BadState{"ProgramBeyondTheCount", [](Json& d) { d["program"] = 2; }, nullptr,
                 R"(s.json: "program" 2 is not one of the plug-in's 2 programs)"},
        BadState{"ProgramNamesMissing", [](Json& d) { d["programs"].erase(1); }, nullptr,
                 R"(s.json: programs: expected a list of 2 names (the plug-in's "programs"), found ["One"])"},
        BadState{"ParametersMissing", [](Json& d) { d["parameters"].erase(1); }, nullptr,
                 "s.json: parameters: expected a list of 2 parameters (the plug-in's \"parameters\"), found "
                 R"([{"index":0,"text":"0.50","title":"Gain","value":0.25}])"},
        BadState{"ParametersOutOfOrder", [](Json& d) { d["parameters"][1]["index"] = 0; }, nullptr,
                 R"(s.json: parameters[1]: "index" 0 is not 1: the parameters are listed in index order)"},
        BadState{"ValueAText", [](Json& d) { d["parameters"][1]["value"] = "1"; }, nullptr,
                 R"(s.json: parameters[1]: value "1" is not a finite number)"},
        BadState{"ValueOverflows",
                 {},
                 R"({"format": "sbhost-state", "parameters": [{"value": 1e999}]})",
                 "s.json: a number beyond any finite value: number overflow parsing '1e999'"},
        BadState{"ValueBeyondAFloat", [](Json& d) { d["parameters"][0]["value"] = 1e39; }, nullptr,
                 "s.json: parameters[0]: value 1e+39 is beyond the range of a 32-bit float"},
        BadState{"ValueMissing", [](Json& d) { d["parameters"][0].erase("value"); }, nullptr,
                 R"(s.json: parameters[0]: "value" is missing)"},
        BadState{
            "ChunkNotBase64", [](Json& d) { d["chunks"]["bank"]["base64"] = "Zm9v!"; }, nullptr,
            R"(s.json: chunks.bank: "base64" is not base64 (the standard alphabet, padded, nothing else): "Zm9v!")"},
        BadState{"ChunkNotCanonical", [](Json& d) { d["chunks"]["program"]["base64"] = "Zm9="; }, nullptr,
                 R"(s.json: chunks.program: "base64" is not base64 (the standard alphabet, padded, nothing else): )"
                 R"("Zm9=")"},
        BadState{"ChunkSizeDisagrees", [](Json& d) { d["chunks"]["bank"]["size"] = 4; }, nullptr,
                 R"(s.json: chunks.bank: "base64" holds 3 bytes, not the 4 of "size")"},
        BadState{"ChunkOverTheCap", [](Json& d) { d["chunks"]["bank"]["size"] = 8388609; }, nullptr,
                 R"(s.json: chunks.bank: "size" 8388609 is not a number of bytes from 0 to 8388608 (8 MiB))"},
        BadState{"ChunkTextOverTheCap",
                 [](Json& d) { d["chunks"]["bank"]["base64"] = std::string((8U << 20U) / 3 * 4 + 8, 'A'); }, nullptr,
                 R"(s.json: chunks.bank: "base64" holds more than 8 MiB)"},
        BadState{"UnknownChunk", [](Json& d) { d["chunks"]["current"] = nullptr; }, nullptr,
                 R"(s.json: chunks: unknown key "current" (expected "bank", "program"))"}));

// A folder of its own under the test temporary directory.
std::filesystem::path scratch(const char* name) {
  // TMPDIR may be unset, in which case getenv returns null and /tmp is used below.
  const char* base = std::getenv("TMPDIR");
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders.
  std::filesystem::path dir =
      std::filesystem::path(base != nullptr ? base : "/tmp") / (std::string(name) + std::to_string(getpid()));
  // Process ids are reused, so a folder left by an aborted run may be there already; its old FIFO
  // would make mkfifo fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(StateFile, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::filesystem::path dir = scratch("sb-state-file-");
  const std::filesystem::path fifo = dir / "fifo.json";
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
  // does here. A reader that did not look at the kind of file first would hang the test rather
  // than fail it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
  // exception. Without the rethrow the check would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          sbhost::read_state_file(fifo.string());
        } catch (const Failure& e) {
          EXPECT_EQ(std::string(e.what()), "state file " + fifo.string() + " is a FIFO, not a regular file");
          throw;
        }
      },
      Failure);
  const std::filesystem::path large = dir / "large.json";
  // Creates the file empty, since resize_file needs one that exists.
  std::ofstream(large).close();
  // One byte over the limit: 32 * 1048576 + 1 = 33554433. Growing the file this way avoids writing
  // 32 MiB of data.
  std::filesystem::resize_file(large, (std::uintmax_t{32} << 20U) + 1);
  try {
    sbhost::read_state_file(large.string());
    // ADD_FAILURE and not FAIL, which would return at once and leave the folder behind.
    ADD_FAILURE() << "accepted";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "state file " + large.string() + " has 33554433 bytes; a state file may have at most 32 MiB");
  }
  std::filesystem::remove_all(dir);
}

// Describes a plug-in whose path and version differ from those in the good document. States are
// accepted for it all the same when id and counts match, which shows that neither path nor version
// decides.
sbhost::PluginDescription plugin_with(std::int32_t unique_id, std::int32_t params, std::int32_t programs,
                                      std::int32_t flags) {
  sbhost::PluginDescription plugin;
  plugin.path = "/usr/lib/vst/other.so";
  plugin.unique_id = unique_id;
  plugin.version = 7;
  plugin.param_count = params;
  plugin.program_count = programs;
  plugin.flags = flags;
  return plugin;
}

TEST(StateToLoad, AStateForAnotherPluginIsRefusedWithBothIdentities) {
  const PluginState state = sbhost::parse_state_json(good_document().dump(), "s.json");
  const std::string both =
      "s.json is the state of Fxtr (1182299250), version 3, fx.so, 2 parameters, 2 programs, not of this plug-in, ";
  // Each plug-in differs from the state in one deciding point: the first in its unique id, the
  // second in having 1 parameter instead of 2. Either is enough to be refused.
  for (const auto& [plugin, identity] :
       {std::pair{plugin_with(1383478578, 2, 2, 0), "Rv52 (1383478578), version 7, other.so, 2 parameters, 2 programs"},
        std::pair{plugin_with(1182299250, 1, 2, 0),
                  "Fxtr (1182299250), version 7, other.so, 1 parameter, 2 programs"}}) {
    try {
      sbhost::state_to_load(state, plugin, false);
      ADD_FAILURE() << "accepted for " << identity;
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), both + identity + "; --state-any-plugin loads it anyway");
    }
  }
  // With --state-any-plugin: the values the plug-in has, no program it lacks.
  const PluginState load = sbhost::state_to_load(state, plugin_with(1383478578, 1, 1, 0), true);
  // The plug-in has one parameter and one program, so of the two saved values the first remains,
  // and program 1 is dropped because 0 is the last one it has. Its flags are 0, so no chunk is
  // offered either.
  EXPECT_EQ(sbhost::state_load_text(load), "s.json: 1 value");
}

TEST(StateToLoad, TheBankChunkGoesFirstAndOnlyToAPluginThatTakesChunks) {
  PluginState state = sbhost::parse_state_json(good_document().dump(), "s.json");
  // This flag is what marks a plug-in as taking chunks; the same description with flags 0 is used
  // below for one that does not.
  const sbhost::PluginDescription takes = plugin_with(1182299250, 2, 2, frame::FLAG_CHUNK_PROGRAMS);
  // The state holds both chunks and a single one is loaded, the bank chunk, followed by the
  // program and the values.
  EXPECT_EQ(sbhost::state_load_text(sbhost::state_to_load(state, takes, false)),
            "s.json: the bank chunk of 3 bytes, program 1, 2 values");
  EXPECT_EQ(sbhost::state_load_text(sbhost::state_to_load(state, plugin_with(1182299250, 2, 2, 0), false)),
            "s.json: program 1, 2 values");
  // With the bank chunk gone, the program chunk takes its place.
  state.bank_chunk.reset();
  const PluginState load = sbhost::state_to_load(state, takes, false);
  EXPECT_EQ(sbhost::state_load_text(load), "s.json: the program chunk of 2 bytes, program 1, 2 values");
  // The second value prints as 1.0 although the document had the integer 1, because the values are
  // held as floats.
  EXPECT_EQ(sbhost::state_load_json(load).dump(),
            R"({"path":"s.json","chunk":{"kind":"program","size":2},"program":1,"values":[0.25,1.0]})");
}

// An Ardour session's skeleton around the routes' processors.
std::string session(const std::string& processors, const std::string& route = "input") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Session version="7003" name="sb"><Config/><Routes>
  <Route version="7003" id="1" name="Master"><Processor id="2" name="Amp" type="amp"/></Route>
  <Route version="7003" id="3" name=")" +
         route + R"(">
    <Processor id="4" name="Polarity" active="1" type="polarity"/>)" +
         processors + R"(
  </Route></Routes></Session>)";
}

// The indices 0, 1 and 5 have a gap, so a parameter's number has to come from the attribute's name
// and not from its place. The Controllable gives parameter 0 another value, 0.9, which must not
// win over the 0.25 in the parameters element.
const std::string VALUES_PROCESSOR = R"(
    <Processor id="5" name="sine_boost" active="1" type="lxvst" unique-id="1383478578" count="1">
      <Automation><AutomationList automation-id="parameter-0" id="6"/></Automation>
      <lxvst last-preset-uri="" parameter-changed-since-last-preset="1">
        <parameters param-0="0.25" param-1="0.75" param-5="0.10000000149011612"/>
      </lxvst>
      <Controllable name=" Sin Min" id="7" value="0.9" parameter="0"/>
    </Processor>)";
// The base64 stands between line breaks, which must be removed before decoding, since the decoder
// takes nothing outside its alphabet and padding.
const std::string CHUNK_PROCESSOR = R"(
    <Processor id="8" name="Compressor Stereo" active="0" type="lxvst" unique-id="1970170723">
      <lxvst><chunk program="3">
Zm9v
</chunk></lxvst>
    </Processor>)";
// A plug-in of a kind that cannot be read but still takes up a position in the route.
const std::string LV2_PROCESSOR = R"(
    <Processor id="9" name="ACE EQ" active="1" type="lv2"><lv2 last-preset-uri=""/></Processor>)";

TEST(ArdourSession, FindsTheValuesOrTheChunkOfTheRoutesPlugin) {
  // No position is given, which works because one plug-in of the route is of the kind lxvst; the
  // LV2 one beside it does not make the choice ambiguous.
  const sbhost::ArdourPlugin values =
      sbhost::parse_ardour_plugin(session(VALUES_PROCESSOR + LV2_PROCESSOR), "sb.ardour", "input", {});
  EXPECT_EQ(values.name, "sine_boost");
  EXPECT_EQ(values.unique_id, 1383478578);
  EXPECT_TRUE(values.active);
  EXPECT_FALSE(values.chunk.has_value());
  // The last value is saved with the digits of a double, 0.10000000149011612, and has to come back
  // as exactly the float 0.1F.
  EXPECT_EQ(values.params, (std::vector<std::pair<std::int32_t, float>>{{0, 0.25F}, {1, 0.75F}, {5, 0.1F}}));

  // Positions count plug-ins from 1, whatever their kind: ACE EQ is 1, sine_boost 2 and Compressor
  // Stereo 3. If Polarity were counted as well, 3 would be sine_boost.
  const sbhost::ArdourPlugin chunk =
      sbhost::parse_ardour_plugin(session(LV2_PROCESSOR + VALUES_PROCESSOR + CHUNK_PROCESSOR), "sb.ardour", "input", 3);
  EXPECT_EQ(chunk.name, "Compressor Stereo");
  EXPECT_FALSE(chunk.active);
  EXPECT_EQ(chunk.chunk, bytes_of("foo"));
  EXPECT_EQ(chunk.program, 3);
  EXPECT_TRUE(chunk.params.empty());
}

// One session that must be refused. The text is an owned string because most cases build it with
// session(), and an empty position means that no --position was given.
struct BadSession {
  const char* name;
  std::string text;
  std::optional<int> position;
  const char* message;
};

void PrintTo(const BadSession& c, std::ostream* os) { *os << c.name; }

class BadSessionTest : public ::testing::TestWithParam<BadSession> {};

TEST_P(BadSessionTest, IsRefusedNamingTheFileAndThePlace) {
  const BadSession& c = GetParam();
  try {
    sbhost::parse_ardour_plugin(c.text, "sb.ardour", "input", c.position);
    FAIL() << "accepted";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// The route is "input" in each case, so NoSuchRoute renames the one in the file. Without a
// position there must be exactly one lxvst plug-in: none and two are both refused, with the
// plug-ins listed by number. With a position, the number must exist and name an lxvst plug-in.
INSTANTIATE_TEST_SUITE_P(
    Sessions, BadSessionTest,
    ::testing::Values(
        BadSession{"NotXml", "<Session><Routes>", {}, "sb.ardour: line 1: not an XML file: no element found"},
        BadSession{"Entities",
                   R"(<?xml version="1.0"?><!DOCTYPE s [<!ENTITY a "aaaa">]><Session>&a;</Session>)",
                   {},
                   "sb.ardour: declares a document type of its own, which no Ardour session has"},
        BadSession{"NoSuchRoute",
                   session(VALUES_PROCESSOR, "drums"),
                   {},
                   R"(sb.ardour: route "input": no such track or bus (the session has "Master", "drums"))"},
        BadSession{"NoVstPlugin",
                   session(LV2_PROCESSOR),
                   {},
                   R"(sb.ardour: route "input" has 0 Linux VST 2 plug-ins among its plug-ins: 1 "ACE EQ" (lv2); )"
                   "choose one with --position K"},
        BadSession{"TwoVstPlugins",
                   session(VALUES_PROCESSOR + CHUNK_PROCESSOR),
                   {},
                   R"(sb.ardour: route "input" has 2 Linux VST 2 plug-ins among its plug-ins: 1 "sine_boost" )"
                   R"((lxvst), 2 "Compressor Stereo" (lxvst); choose one with --position K)"},
        BadSession{"PositionBeyond", session(VALUES_PROCESSOR), 2,
                   R"(sb.ardour: route "input" has 1 plug-in, not one at --position 2: 1 "sine_boost" (lxvst))"},
        BadSession{"PositionOfAnotherKind", session(VALUES_PROCESSOR + LV2_PROCESSOR), 2,
                   R"(sb.ardour: route "input": plug-in 2 "ACE EQ" is of the kind "lv2"; sbhost reads Linux VST 2 )"
                   R"(plug-ins ("lxvst"))"},
        BadSession{"ChunkNotBase64",
                   session(R"(<Processor name="c" type="lxvst" unique-id="1"><lxvst><chunk>Zm9v!)"
                           R"(</chunk></lxvst></Processor>)"),
                   {},
                   R"(sb.ardour: line 5: route "input", plug-in 1: chunk: not base64 (the standard alphabet, padded, )"
                   "nothing else)"},
        BadSession{"ValueNotFinite",
                   session(R"(<Processor name="v" type="lxvst" unique-id="1"><lxvst>)"
                           R"(<parameters param-0="0.5" param-1="nan"/></lxvst></Processor>)"),
                   {},
                   R"(sb.ardour: line 5: route "input", plug-in 1: parameters: "param-1" is "nan", not a finite )"
                   "number"},
        BadSession{"NoState",
                   session(R"(<Processor name="e" type="lxvst" unique-id="1"><lxvst/></Processor>)"),
                   {},
                   R"(sb.ardour: route "input": plug-in 1 "e" has neither a chunk nor parameter values saved)"},
        BadSession{"UniqueIdNotANumber",
                   session(R"(<Processor name="u" type="lxvst" unique-id="Rv52"><lxvst/></Processor>)"),
                   {},
                   R"(sb.ardour: line 5: route "input", plug-in 1: "unique-id" is not a 32-bit number)"}));

}  // namespace
