// End-to-end: a released adapter archive installed into the simulated host,
// and the instance spawned from its install directory as the manifest's
// bare spawn name asks. Unsafe or foreign archives install nothing.

#include <sys/utsname.h>

#include <functional>

#include "../file_text.hpp"
#include "harness.hpp"

namespace kelto::e2e {
namespace {

using Words = std::vector<std::string>;

// Creates missing parent folders and replaces an existing file. The unnamed stream closes at the
// end of its statement, so the text is on disk when the function returns.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Changes the first match only and returns the text as it was when from is absent. A manifest that
// no longer holds the searched words would thus be packed unaltered, and the case built on it
// would fail because the archive installs.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The machine name comes from the running kernel, for example x86_64, which gives linux-x86_64.
std::string this_platform() {
  utsname names{};
  ::uname(&names);
  return std::string("linux-") + names.machine;
}

// Differs from this_platform() on any machine, since all but aarch64 get linux-aarch64.
std::string other_platform() {
  return this_platform() == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
}

const std::string MANIFEST = testing_util::read_file(fs::path(KELTO_SOURCE_DIR) / "manifest.toml");

const std::string WINDOWS = "windows-x86_64";
// A macOS program: a Mach-O file, which no host here runs.
const std::string MACOS = "darwin-arm64";
// What a host that plays Windows takes for a Windows program: its first
// bytes. Whether wine runs it is for the Windows end-to-end tests.
const std::string WINDOWS_PROGRAM = "MZ and a stand-in for the rest\n";

// Fixture that builds a release folder under the test's own directory, packs it and offers it to
// the simulated host. dir, src, archive and lay_out are public because the builders in REFUSED
// reach them from outside the class.
class Adapter : public Host {
 public:
  using Host::dir;

  fs::path src() const { return dir / "release"; }
  fs::path archive() const { return dir / "adapter.hox"; }
  fs::path installed() const { return dir / "host" / "adapters" / "KELTO"; }

  // The release folder as the release script lays it out: the manifest,
  // kelto-shell for this machine, and stand-ins for another Linux platform,
  // for Windows and for macOS.
  void lay_out(const std::string& manifest = MANIFEST) {
    write_text(src() / "manifest.toml", manifest);
    fs::create_directories(src() / this_platform());
    // Overwriting lets lay_out run again on the same folder. Files that an earlier call left and
    // this one does not write stay there.
    fs::copy_file(SHELL_BIN, src() / this_platform() / "kelto-shell",
                  fs::copy_options::overwrite_existing);
    write_text(src() / other_platform() / "kelto-shell", "not for this machine\n");
    fs::permissions(src() / other_platform() / "kelto-shell", fs::perms::owner_exec,
                    fs::perm_options::add);
    write_text(src() / WINDOWS / "kelto-shell.exe", WINDOWS_PROGRAM);
    // The space after the last escape matters: a hex escape takes in all hex digits that follow,
    // so it would swallow the a of "and".
    write_text(src() / MACOS / "kelto-shell", "\xcf\xfa\xed\xfe and a stand-in for the rest\n");
    fs::permissions(src() / MACOS / "kelto-shell", fs::perms::owner_exec, fs::perm_options::add);
  }

  // tar -czf <archive> <words...>
  void pack(const Words& words) {
    Words argv{"tar", "-czf", archive().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    const Ran r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void pack_release() {
    pack(
        {"-C", src().string(), "manifest.toml", this_platform(), other_platform(), WINDOWS, MACOS});
  }
};

// Follows one release from archive to running process, then offers a bad archive over it.
// KELTO_SHELL_BIN is unset first, so the path of the spawned program cannot come from that
// variable.
TEST_F(Adapter, ReleaseIsSpawnedFromItsInstallDirectory) {
  ::unsetenv("KELTO_SHELL_BIN");
  lay_out();
  pack_release();
  const Ran added = sim({"adapter", "add", "--release", archive().string()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(fs::exists(installed() / "manifest.toml"));
  EXPECT_TRUE(fs::exists(installed() / other_platform() / "kelto-shell"));
  EXPECT_EQ(testing_util::read_file(installed() / WINDOWS / "kelto-shell.exe"), WINDOWS_PROGRAM);
  EXPECT_TRUE(fs::exists(installed() / MACOS / "kelto-shell"));

  const Ran spawned = sim({"shell", "spawn", "KELTO"});
  ASSERT_EQ(spawned.status, 0) << spawned.err;
  const auto at = spawned.out.find("pid ");
  ASSERT_NE(at, std::string::npos) << spawned.out;
  // The 4 skips "pid " itself, and stoi stops at the first character that is not a digit, so text
  // after the number does no harm.
  const pid_t pid = std::stoi(spawned.out.substr(at + 4));
  bound();
  std::error_code ec;
  // The link in /proc gives the resolved path of the running program, hence canonical on the other
  // side. It has to be read before the teardown ends the process. With ec, a failed read gives an
  // empty path and a plain mismatch in place of an exception.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec),
            fs::canonical(installed() / this_platform() / "kelto-shell"))
      << "not the installed program, though kelto-shell also lies beside hox-sim";
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status —"), "endpoint busy"));
  ASSERT_EQ(sim({"shell", "teardown", "KELTO-0"}).status, 0);

  // A refused archive leaves the installed adapter as it was.
  fs::remove(src() / "manifest.toml");
  // Writes to the same archive path as before, this time without a manifest, which is reason
  // enough for a refusal.
  pack({"-C", src().string(), this_platform()});
  EXPECT_NE(sim({"adapter", "add", "--release", archive().string()}).status, 0);
  EXPECT_EQ(testing_util::read_file(installed() / "manifest.toml"), MANIFEST);
}

// One archive that must be turned down. The builder runs inside the test, on its own fixture, so
// the table itself touches no files.
struct Refused {
  std::string name;
  // Builds the archive; the test fails if `escaped` (when set) exists after.
  std::function<void(Adapter&)> build;
  // Empty when the case has no such path; the check is then skipped.
  std::string escaped;  // a path under the test folder that must stay absent
  std::string why;      // what the refusal says
};

// GoogleTest finds this by argument type and prints the case's name where it would otherwise dump
// the bytes of the struct.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedRelease : public Adapter, public ::testing::WithParamInterface<Refused> {};

const Refused REFUSED[] = {
    {"AbsoluteMember",
     [](Adapter& a) {
       a.lay_out();
       write_text(a.dir / "escaped", "out\n");
       // tar strips the leading slash from member names unless told otherwise, which would turn
       // this into a harmless relative path.
       a.pack({"--absolute-names", "-C", a.src().string(), "manifest.toml", this_platform(),
               (a.dir / "escaped").string()});
       // The file was needed only for packing. Once it is gone, finding it after the install
       // proves that the archive was unpacked outside its folder.
       fs::remove(a.dir / "escaped");
     },
     "escaped", "would unpack outside"},
    {"DotDotMember",
     [](Adapter& a) {
       // From the folder it unpacks in (host/adapters/<scratch>), three
       // steps up is the test folder.
       a.lay_out();
       write_text(a.dir / "escaped", "out\n");
       // The three nested folders exist so that ../../../escaped leads back to the test folder
       // while tar reads the file, and the member keeps that name.
       fs::create_directories(a.dir / "a" / "b" / "c");
       a.pack({"--absolute-names", "-C", a.src().string(), "manifest.toml", this_platform(), "-C",
               (a.dir / "a" / "b" / "c").string(), "../../../escaped"});
       fs::remove(a.dir / "escaped");
     },
     "escaped", "would unpack outside"},
    {"SymlinkMember",
     [](Adapter& a) {
       a.lay_out();
       // tar stores the link itself and not the folder behind it, so the archive gets a symlink
       // member that points out of the release.
       fs::create_directory_symlink(a.dir, a.src() / "up");
       a.pack({"-C", a.src().string(), "manifest.toml", this_platform(), "up"});
     },
     "", "no plain file or folder"},
    {"HardLinkMember",
     [](Adapter& a) {
       a.lay_out();
       fs::create_hard_link(a.src() / "manifest.toml", a.src() / "again.toml");
       // Order matters: tar stores the first name as a file and the second name of the same inode
       // as a link to it, so again.toml becomes the hard link member.
       a.pack({"-C", a.src().string(), "manifest.toml", "again.toml", this_platform()});
     },
     "", "no plain file or folder"},
    {"AnotherAdapter",
     [](Adapter& a) {
       a.lay_out(replaced(MANIFEST, "name = \"KELTO\"", "name = \"OTHER\""));
       a.pack_release();
     },
     "", "names the adapter OTHER"},
    {"AnotherKind",
     [](Adapter& a) {
       a.lay_out(replaced(MANIFEST, "kind = \"shell\"", "kind = \"sensor\""));
       a.pack_release();
     },
     "", "kind is not shell"},
    {"NoCoreFloor",
     [](Adapter& a) {
       a.lay_out(replaced(MANIFEST, "min_hox_core_version = \"0.67.0\"\n", ""));
       a.pack_release();
     },
     "", "no min_hox_core_version"},
    {"CoreFloorAboveThisHost",
     [](Adapter& a) {
       // Read as text, 0.102.0 sorts below 0.67.0, because 1 comes before 6; read number by number
       // it is the higher floor.
       a.lay_out(replaced(MANIFEST, "min_hox_core_version = \"0.67.0\"",
                          "min_hox_core_version = \"0.102.0\""));
       a.pack_release();
     },
     "", "needs hox core 0.102.0"},
    {"SpawnWithADirectory",
     [](Adapter& a) {
       // The searched text has no closing quote, so whatever follows the program name in the spawn
       // line is kept.
       a.lay_out(replaced(MANIFEST, "spawn = \"kelto-shell", "spawn = \"/usr/bin/kelto-shell"));
       a.pack_release();
     },
     "", "not a bare name"},
    {"NoManifest",
     [](Adapter& a) {
       a.lay_out();
       a.pack({"-C", a.src().string(), this_platform(), other_platform()});
     },
     "", "no manifest.toml"},
    {"NoProgramForThisMachine",
     [](Adapter& a) {
       a.lay_out();
       a.pack({"-C", a.src().string(), "manifest.toml", other_platform()});
     },
     "", "no runnable linux-"},
    {"NotGzip", [](Adapter& a) { write_text(a.archive(), "just text\n"); }, "", "not a gzip'd tar"},
};

TEST_P(RefusedRelease, InstallsNothing) {
  const Refused& c = GetParam();
  c.build(*this);
  // A failed pack ends only the builder, so without this check the test would go on with a missing
  // or half-written archive and blame the host for it.
  if (HasFatalFailure()) return;
  const Ran r = sim({"adapter", "add", "--release", archive().string()});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("hox-sim: ")) << r.err;
  EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  // The refusal has to be exactly one line, so output from a failed tar or a second message would
  // show here.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(installed()));
  if (!c.escaped.empty()) {
    EXPECT_FALSE(fs::exists(dir / c.escaped)) << "unpacked outside";
  }
  std::vector<std::string> left;
  std::error_code ec;
  // If the adapters folder was not created, ec takes the error and the list stays empty, which
  // passes as well. Otherwise a leftover unpacking folder appears by name.
  for (const auto& e : fs::directory_iterator(dir / "host" / "adapters", ec)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "scratch left behind";
}

// A host that plays Windows installs an archive only when it holds
// windows-x86_64/kelto-shell.exe, and that is a Windows program; the Linux
// folders it may lack.
TEST_F(Adapter, HostThatPlaysWindowsNeedsTheWindowsProgram) {
  struct Case {
    std::string name;
    Words members;                   // packed from the release folder
    // No value means that the file is not written, while an empty string writes a file of zero
    // bytes. The test below asks only whether a value is present, so these stay two separate
    // cases.
    std::optional<std::string> exe;  // windows-x86_64/kelto-shell.exe, when written
    bool installs;
  };
  const Case cases[] = {
      {"AllThreePlatforms", {"manifest.toml", this_platform(), WINDOWS}, WINDOWS_PROGRAM, true},
      {"WindowsOnly", {"manifest.toml", WINDOWS}, WINDOWS_PROGRAM, true},
      {"LinuxOnly", {"manifest.toml", this_platform()}, std::nullopt, false},
      {"NotAWindowsProgram", {"manifest.toml", WINDOWS}, "#!/bin/sh\n", false},
      {"AnEmptyFile", {"manifest.toml", WINDOWS}, "", false},
  };
  const fs::path relay = dir / "hox-relay.exe";
  write_text(relay, WINDOWS_PROGRAM);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test folder, so an adapter installed by the case before would make the
    // check that nothing was installed fail. The release folder is cleared for the same reason.
    fs::remove_all(installed());
    fs::remove_all(src());
    ASSERT_EQ(
        sim({"start", "--owner", "ada", "--platform", "windows", "--relay", relay.string()}).status,
        0);
    lay_out();
    fs::remove_all(src() / WINDOWS);
    if (c.exe) write_text(src() / WINDOWS / "kelto-shell.exe", *c.exe);
    Words words{"-C", src().string()};
    words.insert(words.end(), c.members.begin(), c.members.end());
    pack(words);
    const Ran r = sim({"adapter", "add", "--release", archive().string()});
    EXPECT_EQ(r.status == 0, c.installs) << r.out << r.err;
    if (c.installs) {
      // On success the host's output must name the Windows program in the install folder, which
      // shows that it was chosen over the Linux one packed beside it.
      EXPECT_NE(r.out.find((installed() / WINDOWS / "kelto-shell.exe").string()), std::string::npos)
          << r.out;
    } else {
      // A missing program, a shell script and an empty file all give this same refusal.
      EXPECT_EQ(r.err, "hox-sim: refused: the archive holds no runnable " + WINDOWS +
                           "/kelto-shell.exe\n");
      EXPECT_FALSE(fs::exists(installed()));
    }
  }
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Archives, RefusedRelease, ::testing::ValuesIn(REFUSED),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kelto::e2e
