// The LV2 bundle's data, written from the core's parameter and preset tables
// at build time. A build tool that runs on the build machine, never part of
// the plug-in (the build names it sb_lv2_bundle_data):
//   sb_lv2_bundle_data BUNDLE BINARY
//     writes manifest.ttl, sine-boost.ttl and presets.ttl into the folder
//     BUNDLE, for the plug-in library named BINARY
//   sb_lv2_bundle_data --docs
//     prints the documentation's tables of the ports and the presets
// Exit 0: written. Exit 1: a file cannot be written, or the arguments are
// wrong.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "sine_boost/dsp/params.h"
#include "sine_boost/dsp/presets.h"
#include "sine_boost/lv2/ports.h"

namespace {

using sine_boost::ParamIndex;
using sine_boost::ParamInfo;
using sine_boost::Quantity;

// Hosts map channels by the groups (GStreamer makes one pad per group).
const std::string INPUT_GROUP = std::string(sine_boost_lv2::URI) + ":in";
// Derived from the plug-in's URI like the input group's, here "urn:sine-boost:lv2:out", so both
// groups follow if the URI changes.
const std::string OUTPUT_GROUP = std::string(sine_boost_lv2::URI) + ":out";

// What the bundle says about one audio port. The symbol and name are written as quoted strings,
// while the channel goes out bare as a prefixed name, so its prefix "pg:" must be declared
// wherever it is written as Turtle.
struct AudioPort {
  std::uint32_t index;
  const char* symbol;
  const char* name;
  bool input;
  const char* channel;  // the port-groups designation
};

// Feeds both the plug-in's description and the documentation's table. The indices come from
// ports.h, which connect_port() dispatches on too, so description and binary agree; the entries
// stand in index order, 0 to 3, just before FIRST_CONTROL at 4.
constexpr std::array AUDIO_PORTS{
    AudioPort{sine_boost_lv2::IN_LEFT, "in_left", "In Left", true, "pg:left"},
    AudioPort{sine_boost_lv2::IN_RIGHT, "in_right", "In Right", true, "pg:right"},
    AudioPort{sine_boost_lv2::OUT_LEFT, "out_left", "Out Left", false, "pg:left"},
    AudioPort{sine_boost_lv2::OUT_RIGHT, "out_right", "Out Right", false, "pg:right"},
};

// The shortest decimal that reads back as the same float.
std::string plain_number(float value) {
  // Large enough for any finite float in fixed notation: the largest takes 39 digits, and the
  // tiniest stay below 50 characters with their leading zeros and sign. That is why the error code
  // of the conversion is not consulted.
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // to_chars writes no terminator, so the string is built from the two ends of the written range.
  return {text.data(), result.ptr};
}

// A Turtle decimal: it needs its point.
std::string decimal(float value) {
  // 100 comes back as "100", which Turtle would read as an integer, so it becomes "100.0"; 0.5
  // already has its point and stays.
  std::string text = plain_number(value);
  return text.find('.') == std::string::npos ? text + ".0" : text;
}

// Makes a Turtle string literal between single double quotes. Only the quote and the backslash are
// escaped; a line break is not allowed in this form of literal, so the table texts must not hold
// one.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + '"';
}

// The VST 2 titles start with a blank that hosts show as the title's margin.
std::string_view port_name(const ParamInfo& info) {
  std::string_view title = info.title;
  // For an empty or all-blank title the search answers npos; the minimum turns that into the
  // title's length, because removing more characters than there are is undefined. Such a title
  // becomes empty.
  title.remove_prefix(std::min(title.find_first_not_of(' '), title.size()));
  return title;
}

// Null means that the port gets no unit property at all, which write_plugin tests for. The switch
// has no default label, so a compiler that warns about unhandled enumerators can point here when a
// quantity is added.
const char* unit_uri(Quantity quantity) {
  switch (quantity) {
    case Quantity::FREQUENCY:
      return "units:hz";
    case Quantity::PERCENT:
      return "units:pc";
    case Quantity::FACTOR:
      return "units:coef";
    case Quantity::PLAIN:
    case Quantity::SWITCH:
      break;
  }
  return nullptr;
}

// The manifest and presets.ttl must name a preset by the identical URI, or a host could not join
// the two descriptions; both therefore take it from here. "ring-500hz" gives
// "urn:sine-boost:lv2:preset:ring-500hz". Changing an id makes it a different preset to whatever
// refers to the old URI.
std::string preset_uri(const sine_boost::Preset& preset) {
  return std::string(sine_boost_lv2::URI) + ":preset:" + preset.id;
}

// Holds just enough for a host to discover the plug-in and its presets; seeAlso points to the
// files with the rest. Those file names are repeated in main() and must match. The binary's name
// is placed between angle brackets unescaped, so it has to be valid as a relative URI.
void write_manifest(std::ostream& out, std::string_view binary) {
  out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
         "# Written at build time from the parameter and preset tables "
         "(sine_boost/dsp/).\n"
      << "<" << sine_boost_lv2::URI << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
      << "> ;\n\trdfs:seeAlso <sine-boost.ttl> .\n";
  for (const sine_boost::Preset& preset : sine_boost::PRESETS) {
    out << "\n<" << preset_uri(preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << sine_boost_lv2::URI
        << "> ;\n\trdfs:seeAlso <presets.ttl> .\n";
  }
}

void write_group(std::ostream& out, const std::string& uri, bool input) {
  out << "<" << uri << ">\n\ta " << (input ? "pg:InputGroup" : "pg:OutputGroup") << " ,\n\t\tpg:StereoGroup ;\n"
      << "\tlv2:symbol " << quoted(input ? "in" : "out") << " ;\n"
      << "\trdfs:label " << quoted(input ? "Input" : "Output");
  if (!input) {
    // Ties the output to the input it is made from; the input group has no such source.
    out << " ;\n\tpg:source <" << INPUT_GROUP << ">";
  }
  out << " .\n\n";
}

// Every prefix used in this file's text must be declared at its top, including those that come
// from elsewhere: "pg:" from AUDIO_PORTS and "units:" from unit_uri().
void write_plugin(std::ostream& out) {
  out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n"
         "# Written at build time from the parameter table (sine_boost/dsp/params.h):\n"
         "# the control ports follow the core's parameters in index order, and a\n"
         "# port's value is the parameter's value times its scale.\n"
         "<urn:sine-boost>\n\ta doap:Project ;\n\tdoap:name \"Sine Boost\" ;\n"
         "\tdoap:maintainer [\n\t\tfoaf:name \"The Sine Boost developers\"\n\t] .\n\n";
  write_group(out, INPUT_GROUP, true);
  write_group(out, OUTPUT_GROUP, false);
  // The description's +24 dB is fixed text, not taken from a table: it corresponds to BOOST_SCALE,
  // a factor of 16 or about 24.08 dB, and has to be changed along with it.
  out << "<" << sine_boost_lv2::URI
      << ">\n\ta lv2:Plugin ,\n\t\tlv2:ModulatorPlugin ;\n\tdoap:name \"Sine Boost\" ;\n"
         "\tdoap:license <https://spdx.org/licenses/MIT> ;\n\tlv2:project <urn:sine-boost> ;\n"
         "\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;\n"
         "\trdfs:comment \"A boost of up to +24 dB, plus an optional ring-modulated copy of the input with a sine "
         "carrier at a fixed frequency or swept between two bounds by a slow sine.\" ;\n"
         "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
      << "\tpg:mainInput <" << INPUT_GROUP << "> ;\n\tpg:mainOutput <" << OUTPUT_GROUP << "> ;\n\tlv2:port ";
  // Runs on through both loops, so that audio and control ports form one comma-separated list
  // under a single lv2:port.
  const char* separator = "";
  for (const AudioPort& port : AUDIO_PORTS) {
    out << separator << "[\n\t\ta lv2:AudioPort ,\n\t\t\t" << (port.input ? "lv2:InputPort" : "lv2:OutputPort")
        << " ;\n\t\tlv2:index " << port.index << " ;\n\t\tlv2:symbol " << quoted(port.symbol) << " ;\n\t\tlv2:name "
        << quoted(port.name) << " ;\n\t\tpg:group <" << (port.input ? INPUT_GROUP : OUTPUT_GROUP)
        << "> ;\n\t\tlv2:designation " << port.channel << "\n\t]";
    separator = " , ";
  }
  // Port index and table position differ by FIRST_CONTROL: parameter 0 is port 4. connect_port()
  // subtracts the same constant, so the order of PARAMS decides which port drives which parameter.
  for (std::size_t i = 0; i < sine_boost::PARAMS.size(); ++i) {
    const ParamInfo& info = sine_boost::PARAMS.at(i);
    out << separator << "[\n\t\ta lv2:ControlPort ,\n\t\t\tlv2:InputPort ;\n\t\tlv2:index "
        << sine_boost_lv2::FIRST_CONTROL + i << " ;\n\t\tlv2:symbol " << quoted(info.symbol) << " ;\n\t\tlv2:name "
        << quoted(port_name(info)) << " ;\n\t\trdfs:comment " << quoted(info.description) << " ;\n\t\tlv2:default "
        << decimal(sine_boost::default_port_value(static_cast<ParamIndex>(i))) << " ;\n\t\tlv2:minimum "
        << decimal(0.0F) << " ;\n\t\tlv2:maximum " << decimal(info.scale);
    // No scale points: a host may take a port whose points are all whole
    // numbers for a choice of just those points (GStreamer makes it an
    // enumeration).
    if (info.quantity == Quantity::SWITCH) {
      out << " ;\n\t\tlv2:portProperty lv2:toggled";
    } else if (const char* unit = unit_uri(info.quantity); unit != nullptr) {
      out << " ;\n\t\tunits:unit " << unit;
    }
    out << "\n\t]";
  }
  // Ends the whole plug-in statement, which has been open since its URI was written.
  out << " .\n";
}

void write_presets(std::ostream& out) {
  out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
         "# Written at build time from the preset table (sine_boost/dsp/presets.h):\n"
         "# each preset sets all the control ports.\n";
  for (const sine_boost::Preset& preset : sine_boost::PRESETS) {
    out << "\n<" << preset_uri(preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << sine_boost_lv2::URI
        << "> ;\n\trdfs:label " << quoted(preset.label) << " ;\n\trdfs:comment " << quoted(preset.comment)
        << " ;\n\tlv2:port ";
    // Starts from the defaults and lays the preset's own values over them. "boost-12db" names only
    // boost, yet every control port is written, so nothing of a previously loaded preset remains.
    const auto values = sine_boost::preset_port_values(preset);
    for (std::size_t i = 0; i < values.size(); ++i) {
      out << (i == 0 ? "" : " , ") << "[\n\t\tlv2:symbol " << quoted(sine_boost::PARAMS.at(i).symbol)
          << " ;\n\t\tpset:value " << decimal(values.at(i)) << "\n\t]";
    }
    out << " .\n";
  }
}

const char* docs_unit(Quantity quantity) {
  switch (quantity) {
    case Quantity::FREQUENCY:
      return "Hz";
    case Quantity::PERCENT:
      return "%";
    case Quantity::FACTOR:
      return "a factor (`units:coef`)";
    case Quantity::PLAIN:
      return "none";
    case Quantity::SWITCH:
      return "none (`lv2:toggled`)";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// Markdown tables, which the documentation holds verbatim (a test checks).
void write_docs(std::ostream& out) {
  // As the documentation repeats this output word for word, a change to any heading, spacing or
  // number format here needs the same change there.
  out << "| Port | Symbol | Name | Group | Designation |\n|---|---|---|---|---|\n";
  for (const AudioPort& port : AUDIO_PORTS) {
    out << "| " << port.index << " | `" << port.symbol << "` | " << port.name << " | "
        << (port.input ? "`in`, input" : "`out`, output") << " (`pg:StereoGroup`) | `" << port.channel << "` |\n";
  }
  out << "\n| Port | Symbol | Name | Range, default | Unit | Core value (the VST 2 parameter) |\n"
         "|---|---|---|---|---|---|\n";
  for (std::size_t i = 0; i < sine_boost::PARAMS.size(); ++i) {
    const ParamInfo& info = sine_boost::PARAMS.at(i);
    // Uses plain_number rather than decimal, so a scale of 100 reads "0 to 100" and not "0 to
    // 100.0".
    const std::string range = info.quantity == Quantity::SWITCH ? "0 or " + plain_number(info.scale) + " (toggle)"
                                                                : "0 to " + plain_number(info.scale);
    // The last column inverts the port's scaling: with a scale of 100 it reads "port / 100", and
    // with 1 the division is left out.
    out << "| " << sine_boost_lv2::FIRST_CONTROL + i << " | `" << info.symbol << "` | " << port_name(info) << " | "
        << range << ", " << plain_number(sine_boost::default_port_value(static_cast<ParamIndex>(i))) << " | "
        << docs_unit(info.quantity) << " | "
        << (info.scale == 1.0F ? std::string("port") : "port / " + plain_number(info.scale)) << " |\n";
  }
  out << "\n| Preset | Ports it sets (the others keep their defaults) |\n|---|---|\n";
  for (const sine_boost::Preset& preset : sine_boost::PRESETS) {
    out << "| " << preset.label << " |";
    const char* separator = " ";
    // Lists the preset's own values only, unlike presets.ttl, which spells out the defaults too:
    // "boost-12db" shows just `boost` 4.
    for (const sine_boost::PresetValue& value : preset.values) {
      out << separator << "`" << value.symbol << "` " << plain_number(value.port_value);
      separator = ", ";
    }
    out << " |\n";
  }
}

bool write_file(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends as "\n" on every platform. An existing file is replaced; a missing
  // folder is not created and makes the opening fail.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closed before the test, because buffered text may fail to reach the disk only when it is
  // flushed. A failed opening is caught by the same test, since the stream stays in its failed
  // state.
  file.close();
  if (!file) {
    std::cerr << "sb_lv2_bundle_data: cannot write " << path << "\n";
    return false;
  }
  return true;
}

// Collects a writer's whole output in memory before any file is opened. It accepts anything
// callable with a stream: write_plugin goes in directly, while write_manifest needs a lambda to
// carry the binary's name.
template <typename Write>
std::string text_of(Write&& write) {
  std::ostringstream text;
  write(text);
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--docs") {
    write_docs(std::cout);
    // Flushed first, so that an output that cannot take the text shows in the exit status.
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  const std::string_view binary = argc > 2 ? argv[2] : "";
  // Empty arguments are refused as well: an empty BUNDLE would turn the paths into "/manifest.ttl"
  // and the like, at the root of the file system, and an empty BINARY would leave "<>", which in
  // Turtle refers to the document itself.
  if (argc != 3 || first.empty() || binary.empty()) {
    std::cerr << "usage: sb_lv2_bundle_data BUNDLE BINARY | sb_lv2_bundle_data --docs\n";
    return 1;
  }
  const std::string bundle(first);
  // The first failure stops the chain, and files written before it stay in the folder; exit status
  // 1 therefore means that the bundle may be incomplete.
  const bool written =
      write_file(bundle + "/manifest.ttl", text_of([&](std::ostream& out) { write_manifest(out, binary); })) &&
      write_file(bundle + "/sine-boost.ttl", text_of(write_plugin)) &&
      write_file(bundle + "/presets.ttl", text_of(write_presets));
  return written ? 0 : 1;
}
