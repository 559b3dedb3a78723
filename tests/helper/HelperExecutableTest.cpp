// The real executable, run as a child on real directories. Every run must
// print nothing; a refused or failed run must leave the file system exactly
// as it was; a written run adds exactly one 0600 "snapshot.plist" holding
// {"failure": "unavailable"} (no clipboard service is built in yet).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "ChildProcess.h"
#include "DirectoryTree.h"
#include "plist/PropertyListEncoder.h"
#include "PlistOracle.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::listTree;
using testing::treeEntry;

constexpr uid_t kNobody = 65534;

// A private root under /tmp holding "private", the 0700 directory a valid
// run names as TMPDIR.
struct Sandbox {
  // Members initialise in this order and each path is built from the one before, so moving them
  // would read a member not yet constructed.
  testing::TemporaryDirectory root;
  std::string directory = root / "private";
  std::string output = directory + "/snapshot.plist";

  Sandbox() {
    if (::mkdir(directory.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + directory);
  }
  void makeDirectory(const std::string& path, mode_t mode = 0700) const {
    // mkdir applies the umask to the mode it is given, so chmod follows to set exactly the bits
    // the case asked for.
    if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("mkdir " + path);
  }
  void symlink(const std::string& target, const std::string& path) const {
    // The leading :: matters: without it the name would find this member instead of the system
    // call. The target need not exist, which the dangling link case relies on.
    if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
  }
};

struct Invocation {
  std::vector<std::string> arguments;  // after the program path
  std::optional<std::string> tmpdir;   // nullopt: TMPDIR unset
  std::optional<std::string> workingDirectory;
  std::string failingCalls;  // rules for the failure launcher; empty: run the helper directly
  std::optional<rlim_t> fileSizeLimit;

  // Replaces the value after the first occurrence of the option. An option that is absent, or is
  // last with no value, throws, because a misspelt name would otherwise leave the run valid and
  // the case would test nothing.
  void set(const std::string& option, const std::string& value) {
    const auto at = std::find(arguments.begin(), arguments.end(), option);
    if (at == arguments.end() || at + 1 == arguments.end()) throw std::logic_error("no option " + option);
    *(at + 1) = value;
  }
  void remove(const std::string& option) {
    const auto at = std::find(arguments.begin(), arguments.end(), option);
    if (at == arguments.end() || at + 1 == arguments.end()) throw std::logic_error("no option " + option);
    arguments.erase(at, at + 2);
  }
};

Invocation validRun(const Sandbox& sandbox) {
  return {{"--pasteboard-name", "Vesk.Test", "--maximum-items", "10", "--maximum-types", "10", "--maximum-bytes",
           "1000", "--output", sandbox.output},
          sandbox.directory,
          std::nullopt,
          {},
          std::nullopt};
}

testing::ChildResult runHelper(const Invocation& run) {
  testing::ChildOptions options;
  // An unset tmpdir adds no entry, while an empty one adds "TMPDIR="; the cases expect the first
  // to be refused and the second to mean the working directory.
  if (run.tmpdir) options.environment.push_back("TMPDIR=" + *run.tmpdir);
  options.workingDirectory = run.workingDirectory;
  options.fileSizeLimit = run.fileSizeLimit;
  if (run.failingCalls.empty()) return testing::runChild(VESK_HELPER_PATH, run.arguments, options);
  // runChildWithArgv takes the whole argument vector, so the launcher's own path comes first as
  // argv[0], then the rules, then the helper and its arguments.
  std::vector<std::string> argv{VESK_SYSCALL_FAILURE_LAUNCHER, run.failingCalls, VESK_HELPER_PATH};
  argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
  return testing::runChildWithArgv(VESK_SYSCALL_FAILURE_LAUNCHER, argv, options);
}

struct HelperCase {
  std::string name;
  std::function<void(Sandbox&, Invocation&)> prepare;
  int status;  // 0 and 73 leave "private/snapshot.plist"; 64 and 74 leave nothing
};

// What a valid run writes while no clipboard service is built in, checked
// once through plistlib; every written file must hold exactly these bytes.
const Bytes& unavailableFile() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid and plistlib runs once. If the check throws, the static stays uninitialised and the next
  // call tries again.
  static const Bytes file = [] {
    Bytes encoded =
        platform::PropertyListEncoder().encode(ClipboardSnapshotHelperResponse{std::nullopt, "unavailable"});
    if (testing::loadWithPlistlib(encoded) != nlohmann::json({{"failure", "unavailable"}})) {
      throw std::runtime_error("plistlib does not read the expected response");
    }
    return encoded;
  }();
  return file;
}

// Runs one case in a fresh sandbox: prepare, list, run, list again, compare. The first listing
// must come after prepare, or the case's own files and modes would count as changes made by the
// helper.
void expectRun(const HelperCase& c) {
  Sandbox sandbox;
  Invocation run = validRun(sandbox);
  c.prepare(sandbox, run);
  const testing::DirectoryTree before = listTree(sandbox.root.path());

  const testing::ChildResult result = runHelper(run);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, c.status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  testing::DirectoryTree after = listTree(sandbox.root.path());
  if (c.status == 64 || c.status == 74) {
    EXPECT_EQ(after, before) << "nothing may be written";
    return;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(sandbox.output.c_str(), &st), 0) << "no output file";
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  if (c.status == 0) {
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  } else {
    // Status 73 stands for a written file whose mode could not be set, so just the group and other
    // bits are checked: 0600 and 0400 both pass, 0640 does not.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the file is never open to others, even when the mode change failed";
  }
  // The output is the one addition: no temporary file or anything else stays.
  EXPECT_EQ(after.erase(treeEntry(sandbox.root.path(), "private/snapshot.plist")), 1u);
  // With the output line erased nothing else may differ. The line for "private" itself is the same
  // as before, since treeEntry gives directories no size.
  EXPECT_EQ(after, before);
  const std::string content = testing::readFile(sandbox.output);
  EXPECT_EQ(Bytes(content.begin(), content.end()), unavailableFile());
}

void expectRuns(const std::vector<HelperCase>& cases) {
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectRun(c);
  }
}

const char* const kOptions[] = {"--pasteboard-name", "--maximum-items", "--maximum-types", "--maximum-bytes",
                                "--output"};

// Cases that must end with 64 and leave the tree untouched. Where a case points TMPDIR elsewhere,
// it moves the output along with it, so the refusal comes from the directory and not from a
// mismatch between the two.
std::vector<HelperCase> refusedInvocations() {
  std::vector<HelperCase> cases;
  auto refused = [&](std::string name, std::function<void(Sandbox&, Invocation&)> prepare) {
    cases.push_back({std::move(name), std::move(prepare), 64});
  };
  refused("NoArguments", [](Sandbox&, Invocation& r) { r.arguments.clear(); });
  for (const std::string option : kOptions) {
    std::string name = option.substr(2);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    refused("Missing_" + name, [option](Sandbox&, Invocation& r) { r.remove(option); });
    refused("NameAsLastElement_" + name, [option](Sandbox&, Invocation& r) {
      r.remove(option);
      r.arguments.push_back(option);
    });
  }
  refused("EmptyPasteboardName", [](Sandbox&, Invocation& r) { r.set("--pasteboard-name", ""); });
  refused("ItemLimitMinusOne", [](Sandbox&, Invocation& r) { r.set("--maximum-items", "-1"); });
  refused("TypeLimitWithLeadingBlank", [](Sandbox&, Invocation& r) { r.set("--maximum-types", " 5"); });
  refused("TypeLimitEmpty", [](Sandbox&, Invocation& r) { r.set("--maximum-types", ""); });
  // 2^63 is one more than the largest signed 64-bit value. The -2^63 of the next case does fit
  // that type, so there only the sign is wrong.
  refused("ByteLimitTwoToThe63", [](Sandbox&, Invocation& r) { r.set("--maximum-bytes", "9223372036854775808"); });
  refused("ByteLimitMostNegative", [](Sandbox&, Invocation& r) { r.set("--maximum-bytes", "-9223372036854775808"); });
  refused("ItemLimitFullwidthDigit", [](Sandbox&, Invocation& r) { r.set("--maximum-items", "\xEF\xBC\x95"); });
  refused("ByteLimitHex", [](Sandbox&, Invocation& r) { r.set("--maximum-bytes", "0x10"); });
  // Run from inside the private directory, the relative name would land on the very file a valid
  // run writes, so being relative is all that is wrong.
  refused("RelativeOutput", [](Sandbox& s, Invocation& r) {
    r.set("--output", "snapshot.plist");
    r.workingDirectory = s.directory;
  });
  refused("EmptyOutput", [](Sandbox&, Invocation& r) { r.set("--output", ""); });
  // set changes the only "--output" to a path outside TMPDIR, then a good pair is appended.
  // Refusal shows that the first occurrence decides; FirstOccurrenceWins below is the reverse.
  refused("SecondOccurrenceDoesNotRepairTheFirst", [](Sandbox& s, Invocation& r) {
    r.set("--output", s.root / "snapshot.plist");
    r.arguments.insert(r.arguments.end(), {"--output", s.output});
  });
  refused("TmpdirUnset", [](Sandbox&, Invocation& r) { r.tmpdir.reset(); });
  // Each mode differs from 0700 in its low nine bits, whether by granting others something (0701)
  // or by taking from the owner (0500). The name is built digit by digit: 0755 gives 7, 5, 5, so
  // "DirectoryMode0755".
  for (const mode_t mode : {0755u, 0600u, 0710u, 0701u, 0770u, 0500u, 0000u}) {
    refused("DirectoryMode0" + std::to_string(mode >> 6) + std::to_string((mode >> 3) & 7) + std::to_string(mode & 7),
            [mode](Sandbox& s, Invocation&) { ::chmod(s.directory.c_str(), mode); });
  }
  refused("DirectoryOwnedByNobody",
          [](Sandbox& s, Invocation&) { ASSERT_EQ(::chown(s.directory.c_str(), kNobody, 0), 0); });
  // The link leads to the valid private directory, so the last component being a link is the
  // reason to refuse. A link higher up is accepted, see SymlinkAboveTheDirectoryIsFollowed.
  refused("TmpdirIsASymlinkToAPrivateDirectory", [](Sandbox& s, Invocation& r) {
    s.symlink(s.directory, s.root / "link");
    r.tmpdir = s.root / "link";
    r.set("--output", s.root / "link/snapshot.plist");
  });
  // With a trailing slash, path resolution follows the link even for lstat, so a check of the path
  // as written would see a plain directory.
  refused("TmpdirIsASymlinkWrittenWithTrailingSlash", [](Sandbox& s, Invocation& r) {
    s.symlink(s.directory, s.root / "link");
    r.tmpdir = s.root / "link/";
    r.set("--output", s.root / "link/snapshot.plist");
  });
  refused("TmpdirMissing", [](Sandbox& s, Invocation& r) {
    r.tmpdir = s.root / "missing";
    r.set("--output", s.root / "missing/snapshot.plist");
  });
  refused("TmpdirIsAFile", [](Sandbox& s, Invocation& r) {
    testing::writeFile(s.root / "file", "x");
    ::chmod((s.root / "file").c_str(), 0700);
    r.tmpdir = s.root / "file";
    r.set("--output", s.root / "file/snapshot.plist");
  });
  // 300 bytes exceed the 255 that common Linux file systems allow for one name, so looking it up
  // fails with ENAMETOOLONG rather than ENOENT.
  refused("TmpdirNameTooLong", [](Sandbox& s, Invocation& r) {
    r.tmpdir = s.root / std::string(300, 'a');
    r.set("--output", *r.tmpdir + "/snapshot.plist");
  });
  refused("OutputExistsAsFile", [](Sandbox& s, Invocation&) { testing::writeFile(s.output, "old"); });
  refused("OutputExistsAsEmptyPrivateFile", [](Sandbox& s, Invocation&) {
    testing::writeFile(s.output, "");
    ::chmod(s.output.c_str(), 0600);
  });
  refused("OutputExistsAsDirectory", [](Sandbox& s, Invocation&) { s.makeDirectory(s.output); });
  // A check that follows links would report nothing there, so the refusal needs one that looks at
  // the link itself.
  refused("OutputExistsAsDanglingSymlink", [](Sandbox& s, Invocation&) { s.symlink(s.root / "nowhere", s.output); });
  refused("OutputExistsAsSymlinkToAFile", [](Sandbox& s, Invocation&) {
    testing::writeFile(s.root / "target", "t");
    s.symlink(s.root / "target", s.output);
  });
  refused("OutputExistsAsFifo", [](Sandbox& s, Invocation&) { ASSERT_EQ(::mkfifo(s.output.c_str(), 0600), 0); });
  refused("OutputInASubdirectory", [](Sandbox& s, Invocation& r) {
    s.makeDirectory(s.directory + "/sub");
    r.set("--output", s.directory + "/sub/snapshot.plist");
  });
  refused("OutputInAnotherPrivateDirectory", [](Sandbox& s, Invocation& r) {
    s.makeDirectory(s.root / "other");
    r.set("--output", s.root / "other/snapshot.plist");
  });
  // Taken as text the path starts with TMPDIR, but the ".." leads to the sandbox root, so a plain
  // prefix comparison would not be enough.
  refused("OutputInTheParentThroughDotDot",
          [](Sandbox& s, Invocation& r) { r.set("--output", s.directory + "/../snapshot.plist"); });
  const std::pair<const char*, const char*> names[] = {{"CapitalS", "Snapshot.plist"},
                                                       {"AllCapitals", "SNAPSHOT.PLIST"},
                                                       {"CapitalExtension", "snapshot.PLIST"},
                                                       {"DotTmpSuffix", "snapshot.plist.tmp"},
                                                       {"TildeSuffix", "snapshot.plist~"},
                                                       {"BlankSuffix", "snapshot.plist "},
                                                       {"DotPrefix", ".snapshot.plist"},
                                                       {"Shortened", "snapshot.plis"},
                                                       {"NoExtension", "snapshot"}};
  for (const auto& [label, name] : names) {
    refused(std::string("OutputName") + label,
            [name = std::string(name)](Sandbox& s, Invocation& r) { r.set("--output", s.directory + "/" + name); });
  }
  return cases;
}

std::vector<HelperCase> acceptedInvocations() {
  std::vector<HelperCase> cases;
  auto accepted = [&](std::string name, std::function<void(Sandbox&, Invocation&)> prepare) {
    cases.push_back({std::move(name), std::move(prepare), 0});
  };
  accepted("Plain", [](Sandbox&, Invocation&) {});
  accepted("StickyDirectory", [](Sandbox& s, Invocation&) { ::chmod(s.directory.c_str(), 01700); });
  accepted("SetIdAndStickyBitsDoNotMatter", [](Sandbox& s, Invocation&) { ::chmod(s.directory.c_str(), 07700); });
  // Needs root: owner 0 is then the runner's own id, and only the group differs.
  accepted("GroupDoesNotMatter",
           [](Sandbox& s, Invocation&) { ASSERT_EQ(::chown(s.directory.c_str(), 0, kNobody), 0); });
  accepted("TmpdirWithTrailingSlash", [](Sandbox& s, Invocation& r) { r.tmpdir = s.directory + "/"; });
  accepted("TmpdirWithDoubledSlashes", [](Sandbox& s, Invocation& r) { r.tmpdir = s.root.path() + "//private//"; });
  accepted("TmpdirWithDotComponents", [](Sandbox& s, Invocation& r) { r.tmpdir = s.root.path() + "/./private/."; });
  accepted("TmpdirWithDotDot", [](Sandbox& s, Invocation& r) {
    s.makeDirectory(s.root / "other");
    r.tmpdir = s.root / "other/../private";
  });
  accepted("OutputWithDotComponent",
           [](Sandbox& s, Invocation& r) { r.set("--output", s.directory + "/./snapshot.plist"); });
  // "missing" is never created, so the kernel would fail to walk this path. Success means the
  // helper folds "missing/.." as text before it uses the output path.
  accepted("OutputWithDotDotThroughAMissingName",
           [](Sandbox& s, Invocation& r) { r.set("--output", s.directory + "/missing/../snapshot.plist"); });
  accepted("OutputWithDoubledSlash",
           [](Sandbox& s, Invocation& r) { r.set("--output", s.directory + "//snapshot.plist"); });
  accepted("RelativeTmpdir", [](Sandbox& s, Invocation& r) {
    r.tmpdir = "private";
    r.workingDirectory = s.root.path();
  });
  accepted("RelativeTmpdirGoingUp", [](Sandbox& s, Invocation& r) {
    s.makeDirectory(s.root / "other");
    r.tmpdir = "../private/";
    r.workingDirectory = s.root / "other";
  });
  accepted("DotTmpdir", [](Sandbox& s, Invocation& r) {
    r.tmpdir = ".";
    r.workingDirectory = s.directory;
  });
  accepted("EmptyTmpdirIsTheWorkingDirectory", [](Sandbox& s, Invocation& r) {
    r.tmpdir = "";
    r.workingDirectory = s.directory;
  });
  // "alias" points back at the root, so alias/private is the same directory. listTree does not
  // descend through links, so this loop does not make the listing endless, and the file still
  // appears as "private/snapshot.plist".
  accepted("SymlinkAboveTheDirectoryIsFollowed", [](Sandbox& s, Invocation& r) {
    s.symlink(s.root.path(), s.root / "alias");
    r.tmpdir = s.root / "alias/private";
    r.set("--output", s.root / "alias/private/snapshot.plist");
  });
  accepted("FirstOccurrenceWins", [](Sandbox& s, Invocation& r) {
    r.arguments.insert(r.arguments.end(), {"--output", s.root / "snapshot.plist", "--maximum-items", "-1"});
  });
  accepted("StrayWordsAreIgnored", [](Sandbox&, Invocation& r) {
    r.arguments.insert(r.arguments.begin(), {"stray", "--verbose"});
    r.arguments.insert(r.arguments.end(), {"-x", "--help"});
  });
  accepted("BlankPasteboardName", [](Sandbox&, Invocation& r) { r.set("--pasteboard-name", " "); });
  // "--maximum-items" serves twice: as the pasteboard name, being the element after that option,
  // and as an option with value 5. So options are found by searching the list for their name, not
  // by consuming it pair by pair.
  accepted("PasteboardNameIsTheNextOptionName", [](Sandbox& s, Invocation& r) {
    r.arguments = {"--pasteboard-name", "--maximum-items", "5", "--maximum-types", "0", "--maximum-bytes", "0",
                   "--output",          s.output};
  });
  // A sign is allowed where the result is not negative: "-0" is 0 and "+5" is 5, while "-1" is
  // refused.
  accepted("LimitsZeroMinusZeroPlusFive", [](Sandbox&, Invocation& r) {
    r.set("--maximum-items", "0");
    r.set("--maximum-types", "-0");
    r.set("--maximum-bytes", "+5");
  });
  accepted("LimitsLeadingZerosAndLargest", [](Sandbox&, Invocation& r) {
    r.set("--maximum-items", "9223372036854775807");
    r.set("--maximum-types", "007");
    r.set("--maximum-bytes", "9223372036854775807");
  });
  return cases;
}

TEST(HelperExecutable, RefusedInvocationsExitWith64AndWriteNothing) { expectRuns(refusedInvocations()); }

TEST(HelperExecutable, AcceptedInvocationsWriteOnePrivateFile) { expectRuns(acceptedInvocations()); }

// The helper's own output, read by plistlib without our encoder in between.
TEST(HelperExecutable, WrittenFileLoadsInPlistlibAsUnavailable) {
  Sandbox sandbox;
  const testing::ChildResult result = runHelper(validRun(sandbox));
  ASSERT_EQ(result.exitStatus, 0);
  EXPECT_EQ(testing::loadWithPlistlib(sandbox.output), nlohmann::json({{"failure", "unavailable"}}));
}

// Real faults while checking and writing: a file-size limit on the child
// (the helper ignores SIGXFSZ, so the write fails with EFBIG), and system
// calls made to fail by a seccomp filter. "openat-tmpfile" failing with
// EOPNOTSUPP sends the helper down its named-temporary-file path, as on a
// file system without unnamed files.
std::vector<HelperCase> faults() {
  // Rules have the form call:errno, joined by commas. EPERM is 1 on Linux, so noChmod becomes
  // "fchmod:1,fchmodat:1"; both calls are named so that the mode change fails whichever one is
  // used.
  const std::string eperm = std::to_string(EPERM);
  const std::string noTmpfile = "openat-tmpfile:" + std::to_string(EOPNOTSUPP);
  const std::string noChmod = "fchmod:" + eperm + ",fchmodat:" + eperm;
  auto with = [](std::string calls, std::optional<rlim_t> sizeLimit) {
    return [calls, sizeLimit](Sandbox&, Invocation& r) {
      r.failingCalls = calls;
      r.fileSizeLimit = sizeLimit;
    };
  };
  // An empty rule string runs the helper directly, and a limit of 0 is a real limit, unlike
  // nullopt. The limit of 20 lets the write begin and then stops it partway. The cases named
  // NamedTemporaryFile repeat the size, link and mode faults on the second path. 73 is expected
  // where the file is in place but its mode change failed, 74 where no file remains.
  return {
      // Something at the output name that cannot even be examined is refused
      // like something that exists.
      {"OutputNameCannotBeExamined", with("fstatat-nofollow:" + std::to_string(EACCES), std::nullopt), 64},
      {"FileSizeLimitZero", with("", 0), 74},
      {"FileSizeLimitMidFile", with("", 20), 74},
      {"LinkIntoPlaceFails", with("linkat:" + eperm, std::nullopt), 74},
      {"UnnamedFileRefused", with("openat-tmpfile:" + std::to_string(EACCES), std::nullopt), 74},
      {"ModeChangeFails", with(noChmod, std::nullopt), 73},
      {"NamedTemporaryFile", with(noTmpfile, std::nullopt), 0},
      {"NamedTemporaryFileSizeLimitMidFile", with(noTmpfile, 20), 74},
      {"NamedTemporaryFileLinkFails", with(noTmpfile + ",linkat:" + eperm, std::nullopt), 74},
      {"NamedTemporaryFileModeChangeFails", with(noTmpfile + "," + noChmod, std::nullopt), 73},
  };
}

TEST(HelperExecutable, FaultsEndWithTheirStatusAndLeaveNoTemporaryFile) { expectRuns(faults()); }

// The launcher must itself be sound, or the fault cases prove nothing.
TEST(SyscallFailureLauncher, MakesOnlyTheChosenCallsFail) {
  testing::TemporaryDirectory directory;
  const std::string file = directory / "f";
  testing::writeFile(file, "x");
  const std::string chmodded = "/bin/chmod";
  // Starts chmod under the launcher with the given rules; /bin/chmod is a handy subject because
  // its exit status tells directly whether the mode change went through.
  auto run = [&](const std::string& rules) {
    return testing::runChildWithArgv(VESK_SYSCALL_FAILURE_LAUNCHER,
                                     {VESK_SYSCALL_FAILURE_LAUNCHER, rules, chmodded, "0640", file});
  };
  EXPECT_EQ(run("linkat:1").exitStatus, 0);
  EXPECT_NE(run("fchmodat:1,fchmod:1").exitStatus, 0);
  // An unknown name must be refused with a status of its own, so that a mistyped rule in faults
  // cannot pass for a run without faults.
  EXPECT_EQ(run("bogus:1").exitStatus, 125);
}

}  // namespace
}  // namespace vesk
