// The adapter manifest is data the host reads; these tests pin every value
// and tie its version to the program's.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "version.hpp"

namespace kelto {
namespace {

// These tests check the manifest in two ways: as raw text, where the order of headers and the
// exact spelling of lines matter, and as a parsed table, where values and key counts matter. Each
// test reads the file afresh through one of the two loaders below, so no state passes between
// them. The path is fixed at build time by KELTO_SOURCE_DIR, so the working directory does not
// matter.
const std::string MANIFEST = std::string(KELTO_SOURCE_DIR) + "/manifest.toml";

// A file that cannot be opened gives an empty string here, not an error; the text checks then fail
// on what they do not find.
std::string manifest_text() {
  std::ifstream in(MANIFEST);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

toml::table parse_manifest() {
  try {
    return toml::parse_file(MANIFEST);
  } catch (const toml::parse_error& error) {
    // ADD_FAILURE marks the test failed without ending it, so the caller goes on with an empty
    // table.
    ADD_FAILURE() << "manifest.toml does not parse: " << error.description();
    return {};
  }
}

std::vector<std::string> args_of(const toml::table& capabilities, const char* verb) {
  std::vector<std::string> args;
  if (const auto* list = capabilities[verb]["args"].as_array()) {
    // An element that is no string keeps its place as a marker: ["id", 3] becomes {"id", "<not a
    // string>"}, so it cannot drop out and let a comparison pass.
    for (const auto& arg : *list) args.push_back(arg.value_or(std::string("<not a string>")));
  }
  return args;
}

TEST(Manifest, HoldsExactlyTheFourTablesInOrder) {
  const std::string text = manifest_text();
  std::vector<std::string> headers;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The whole line is kept, so a header with a trailing space or comment would not match.
    if (!line.empty() && line.front() == '[') headers.push_back(line);
  }
  // Order is checked on the text because a parsed toml::table sorts its keys and forgets how the
  // file laid them out.
  EXPECT_EQ(headers,
            (std::vector<std::string>{"[adapter]", "[shell]", "[shell.capabilities]", "[update]"}));

  const toml::table manifest = parse_manifest();
  EXPECT_EQ(manifest.size(), 3u);  // adapter, shell (holding capabilities), update
  // The value tests look up keys by name and would miss an added one; these sizes catch it.
  EXPECT_EQ(manifest["adapter"].as_table()->size(), 4u);
  EXPECT_EQ(manifest["shell"].as_table()->size(), 8u);  // seven keys and capabilities
  EXPECT_EQ(manifest["shell"]["capabilities"].as_table()->size(), 5u);
  EXPECT_EQ(manifest["update"].as_table()->size(), 5u);
}

TEST(Manifest, AdapterAndShellValues) {
  const toml::table manifest = parse_manifest();
  // value() gives an optional, so a missing key or one of another type compares unequal and fails.
  EXPECT_EQ(manifest["adapter"]["name"].value<std::string>(), "KELTO");
  EXPECT_EQ(manifest["adapter"]["kind"].value<std::string>(), "shell");
  EXPECT_EQ(manifest["adapter"]["version"].value<std::string>(), std::string(VERSION));
  EXPECT_EQ(manifest["adapter"]["min_hox_core_version"].value<std::string>(), "0.67.0");

  const auto shell = manifest["shell"];
  EXPECT_EQ(shell["spawn"].value<std::string>(), "kelto-shell --link {link_token}");
  EXPECT_EQ(shell["persistent"].value<bool>(), true);
  EXPECT_EQ(shell["ephemeral"].value<bool>(), false);
  EXPECT_EQ(shell["command_receipt"].value<std::string>(), "relay");
  EXPECT_EQ(shell["broadcast"].value<std::string>(), "none");
  EXPECT_EQ(shell["max_instances_per_owner"].value<std::int64_t>(), 1);
  EXPECT_EQ(shell["require_approval"].value<std::string>(), "none");

  const toml::table& capabilities = *shell["capabilities"].as_table();
  // Present but empty is what is asked: as_table() is tested first, so a missing verb fails the
  // check before empty() is reached.
  EXPECT_TRUE(capabilities["pause"].as_table() && capabilities["pause"].as_table()->empty());
  EXPECT_TRUE(capabilities["status"].as_table() && capabilities["status"].as_table()->empty());
  EXPECT_EQ(args_of(capabilities, "delay"), (std::vector<std::string>{"minutes"}));
  EXPECT_EQ(args_of(capabilities, "classify"), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(args_of(capabilities, "retire"), (std::vector<std::string>{"names"}));
  for (const char* verb : {"delay", "classify", "retire"}) {
    SCOPED_TRACE(verb);
    // args_of sees only "args"; a size of one rules out a second key beside it.
    EXPECT_EQ(capabilities[verb].as_table()->size(), 1u);
  }
}

// The release script names the archive after this version and refuses to pack
// when the binary's --version says another. The build reads the project's
// version, and the program's, from the manifest: a bump moves one line.
TEST(Manifest, VersionIsTheProgramsAndTheProjects) {
  // value() copies the string out, so it outlives the temporary table.
  const auto version = parse_manifest()["adapter"]["version"].value<std::string>();
  EXPECT_EQ(version, std::string(VERSION));
  EXPECT_EQ(version, std::string(KELTO_PROJECT_VERSION));
}

TEST(Manifest, UpdateValues) {
  const toml::table manifest = parse_manifest();
  const auto update = manifest["update"];
  EXPECT_EQ(update["avenue"].value<std::string>(), "gh_release");
  EXPECT_EQ(update["repo"].value<std::string>(), "kelto-dev/kelto-shell");
  EXPECT_EQ(update["transport"].value<std::string>(), "gh");
  EXPECT_EQ(update["asset"].value<std::string>(), "adapter.hox");
  EXPECT_EQ(update["message"].value<std::string>(),
            "**kelto updated.** The adapter \u2014 manifest and the `kelto-shell` binary it\n"
            "spawns \u2014 is current: the archive carries the binary for every supported\n"
            "platform, and hox-core resolves the spawn from the adapter's own install dir.\n"
            "\n"
            "Restart the instance to pick it up: `hox shell teardown KELTO-0` and\n"
            "`hox shell spawn KELTO`.\n");
}

TEST(Manifest, TextCarriesTheLinesTheHostRelies) {
  const std::string text = manifest_text();
  // The newlines at both ends pin a whole line: name="KELTO" would parse to the same value yet
  // fail here.
  for (const char* line : {"\nspawn = \"kelto-shell --link {link_token}\"\n",
                           "\nmin_hox_core_version = \"0.67.0\"\n", "\nname = \"KELTO\"\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }
}

}  // namespace
}  // namespace kelto
