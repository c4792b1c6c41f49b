// The outputs of a batch run as a safe set: no output replaces the data file,
// another output or a device; the CSV tables, JSON and report are complete
// or as they were, also when a rename or fsync fails or a signal comes; a
// second run naming the same outputs stops before it fits; a data file that
// is a pipe is read once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outputs/sha256.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::file_exists;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

std::string example() { return read_file(source_path("examples/consecutive/data.txt")); }

// Every file under the working directory with its bytes (the test's own
// command.stdout and command.stderr left out).
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    const std::string name = e.path().lexically_normal().string();
    if (name == "command.stdout" || name == "command.stderr") continue;
    files[name] = e.is_regular_file() ? read_file(name) : std::string("<not a file>");
  }
  return files;
}

// Runs ratefit with one environment variable set for it.
testing_support::CommandRun run_with(const char* variable,
                                     const std::string& value,
                                     const std::string& arguments) {
  setenv(variable, value.c_str(), 1);
  auto run = run_command(arguments);
  unsetenv(variable);
  return run;
}

bool strace_works() { return std::system("strace -f -o /dev/null true > /dev/null 2>&1") == 0; }

// The exit status of `command` run by the shell, or 128 + the signal.
int shell_status(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ratefit() { return std::string("'") + RATEFIT_BINARY + "'"; }

constexpr const char* kSet = "data.txt -q -o r.txt --json r.json --csv cdir --report r.html";

TEST(OutputNames, AnOutputOnTheDataFileOrAnotherOutputStopsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* data;  // the data file's name
    const char* arguments;
    const char* err_has;
  };
  // Each of these exited 0 with the data or an output replaced.
  const Case cases[] = {
      {"a CSV table is the data file", "parameters.csv", "--csv .",
       "(its parameters.csv): is the data file"},
      {"every table name is checked", "residuals.csv", "--csv .",
       "(its residuals.csv): is the data"},
      {"a table only --starts writes", "starts.csv", "--csv .", "(its starts.csv): is the data"},
      {"the CSV folder is a link to the data's", "curves.csv", "--csv link", "is the data file"},
      {"the results file is the data file", "data.txt", "-o data.txt", "-o data.txt: is the data"},
      {"the JSON is a hard link to the data", "data.txt", "--json hard",
       "--json hard: is the data"},
      {"JSON and report on one file", "data.txt", "--json x --report x",
       "--report x: names the same file as --json x"},
      {"the results file is a table", "data.txt", "-o cdir/parameters.csv --csv cdir",
       "names the same file as -o cdir/parameters.csv"},
      {"the JSON is a table, through a link to the folder", "data.txt",
       "--json link/correlation.csv --csv .", "names the same file as --json link/correlation.csv"},
      {"the report is the CSV folder", "data.txt", "--report cdir --csv cdir",
       "--report cdir: is the folder of --csv cdir"},
      {"the JSON is the error file", "data.txt", "-o r.txt --json r.txt.err",
       "--json r.txt.err: names the same file as -o r.txt (its error file r.txt.err)"},
      {"the coefficient file is the JSON", "data.txt", "--coefficients ./j --json j",
       "--json j: names the same file as --coefficients ./j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTempDir dir;
    write_file(c.data, example());
    fs::create_directory_symlink(".", "link");
    fs::create_hard_link(c.data, "hard");
    const auto before = snapshot();
    const auto run = run_command(std::string(c.data) + " -q " + c.arguments);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(), before);  // the data's bytes, and nothing written
  }
}

TEST(OutputNames, OutputsNotYetWritableAreRefusedBeforeTheFit) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  // /proc takes no new file, also for root (access(2) said it could).
  const auto report = run_command("data.txt -q --report /proc/r.html");
  EXPECT_EQ(report.exit_status, 1);
  EXPECT_NE(report.err.find("--report /proc/r.html: cannot be written"), std::string::npos)
      << report.err;
  EXPECT_FALSE(file_exists("data.txt.results.txt"));  // before the fit
  const auto csv = run_command("data.txt -q --csv /proc/out");
  EXPECT_EQ(csv.exit_status, 1);
  EXPECT_FALSE(file_exists("data.txt.results.txt"));
}

TEST(SpecialFiles, DevicesAndPipesAreWrittenAsTheyAreNeverReplaced) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  // Both outputs into one null device: the node stays the device.
  const auto null_run = run_command("data.txt -q --json /dev/null --report /dev/null");
  EXPECT_EQ(null_run.exit_status, 0) << null_run.err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A copy of /dev/full: the reason, status 1, and the node kept.
  if (::mknod("full", S_IFCHR | 0666, makedev(1, 7)) == 0) {
    const auto full = run_command("data.txt -q --json full --csv cdir");
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_NE(full.err.find("--json full: No space left on device"), std::string::npos) << full.err;
    ASSERT_EQ(::lstat("full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(file_exists("cdir"));  // the set is absent as a whole
  }

  // A pipe nothing reads fails at once; one that is read gets the document.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const auto unread = run_command("data.txt -q --json pipe");
  EXPECT_EQ(unread.exit_status, 1);
  EXPECT_NE(unread.err.find("a pipe that nothing reads"), std::string::npos) << unread.err;
  std::string received;
  std::thread reader([&received] {
    received = read_file("pipe");  // opens once the run opens the pipe to write
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto piped = run_command("data.txt -q --json pipe");
  reader.join();
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(nlohmann::json::parse(received)["status"], "converged");
  ASSERT_EQ(::lstat("pipe", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(SpecialFiles, TheCoefficientFileIsNeverWrittenThroughALink) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  write_file("unrelated", "precious\n");
  fs::create_symlink("unrelated", "to_file");
  fs::create_symlink("absent", "dangling");
  for (const char* link : {"to_file", "dangling"}) {
    SCOPED_TRACE(link);
    const auto run = run_command(std::string("data.txt -q --coefficients ") + link);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("it is a symbolic link"), std::string::npos) << run.err;
  }
  EXPECT_EQ(read_file("unrelated"), "precious\n");
  EXPECT_FALSE(file_exists("absent"));
}

TEST(ErrorFile, OnlyAnErrorFileRatefitWroteIsRemoved) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  write_file("r.txt.err", "my notes\n");
  const auto foreign = run_command("data.txt -q -o r.txt");
  EXPECT_EQ(foreign.exit_status, 1);
  EXPECT_NE(foreign.err.find("its error file r.txt.err exists and was not written by ratefit"),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(read_file("r.txt.err"), "my notes\n");
  EXPECT_FALSE(file_exists("r.txt"));  // stopped before the fit

  // One that a failed run wrote goes when the next run starts.
  fs::remove("r.txt.err");
  write_file("bad.txt", "title\ndate\nnot numbers\n");
  ASSERT_EQ(run_command("bad.txt -q -o r.txt").exit_status, 3);
  ASSERT_EQ(read_file("r.txt.err").rfind("ratefit error file\n", 0), 0u);
  EXPECT_EQ(run_command("data.txt -q -o r.txt").exit_status, 0);
  EXPECT_FALSE(file_exists("r.txt.err"));
}

// The hooks make the n-th rename or fsync of the output phase fail: 3 lands
// among the tables, 7 on the manifest or JSON, 8 on the report.
TEST(OutputSet, AFailedRenameOrFsyncLeavesTheSetAsItWas) {
  struct Case {
    const char* hook;
    const char* n;
    const char* err_has;
  };
  const Case cases[] = {
      {"RATEFIT_TEST_FAIL_RENAME", "1", "Invalid cross-device link"},
      {"RATEFIT_TEST_FAIL_RENAME", "3", "Invalid cross-device link"},
      {"RATEFIT_TEST_FAIL_RENAME", "8", "--report r.html: Invalid cross-device link"},
      {"RATEFIT_TEST_FAIL_FSYNC", "2", "No space left on device"},
      {"RATEFIT_TEST_FAIL_FSYNC", "8", "No space left on device"},
  };
  for (const Case& c : cases) {
    for (const bool earlier_set : {false, true}) {
      SCOPED_TRACE(std::string(c.hook) + "=" + c.n + (earlier_set ? " over a set" : " new"));
      const ScopedTempDir dir;
      write_file("data.txt", example());
      if (earlier_set) {
        ASSERT_EQ(run_command(kSet).exit_status, 0);
      }
      auto before = snapshot();
      const auto run = run_with(c.hook, c.n, kSet);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("no output of the set was changed"), std::string::npos);
      auto after = snapshot();
      // The results file grows during the run, as always; the set is as it was.
      before.erase("r.txt");
      after.erase("r.txt");
      EXPECT_EQ(after, before);
    }
  }
}

TEST(OutputSet, SignalsAndKillsUnderStrace) {
  if (!strace_works()) GTEST_SKIP() << "strace is not there or cannot trace";
  const ScopedTempDir dir;
  write_file("data.txt", example());
  ASSERT_EQ(run_command(kSet).exit_status, 0);
  auto before = snapshot();
  before.erase("r.txt");
  const auto traced = [](const std::string& inject) {
    return shell_status("strace -f -o /dev/null -e trace=fsync,rename -e inject=" + inject + " " +
                        ratefit() + " " + kSet + " 2> /dev/null");
  };
  // A rename refused by the system (not the hook): put back as it was.
  EXPECT_EQ(traced("rename:error=EXDEV:when=3"), 1);
  auto after = snapshot();
  after.erase("r.txt");
  EXPECT_EQ(after, before);
  // SIGTERM while the temporaries are written: they go, the set stays.
  EXPECT_EQ(traced("fsync:signal=SIGTERM:when=3"), 128 + SIGTERM);
  after = snapshot();
  after.erase("r.txt");
  EXPECT_EQ(after, before);

  // SIGKILL among the renames cannot be caught: the manifest, renamed after
  // the tables, then names other digests than some table's, so a reader
  // can tell the mixed set. (Other data, so that the tables differ.)
  std::string other = example();
  other.replace(other.find("0.4665"), 6, "0.4700");
  write_file("data.txt", other);
  EXPECT_EQ(traced("rename:signal=SIGKILL:when=3"), 128 + SIGKILL);
  int mismatched = 0;
  for (const std::string& line : lines_of(read_file("cdir/manifest.csv"))) {
    const std::vector<std::string> f = [&line] {
      std::vector<std::string> out;
      std::stringstream in(line.substr(0, line.size() - 1));  // without the CR
      for (std::string s; std::getline(in, s, ',');) out.push_back(s);
      return out;
    }();
    if (f[0] == "run_id") continue;
    mismatched += outputs::sha256_hex(read_file("cdir/" + f[2])) != f[3];
  }
  EXPECT_EQ(mismatched, 2);  // the two tables renamed before the kill
}

TEST(OutputSet, ManifestAndJsonNameTheSameRun) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  ASSERT_EQ(run_command(kSet).exit_status, 0);
  const nlohmann::json j = nlohmann::json::parse(read_file("r.json"));
  const std::string run_id = j["run_id"];
  EXPECT_EQ(run_id.size(), 32u);
  const auto rows = lines_of(read_file("cdir/manifest.csv"));
  ASSERT_EQ(rows.size(), 6u);  // header and five tables
  EXPECT_EQ(rows[0], "run_id,data_file_sha256,file,sha256\r");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    EXPECT_EQ(row.rfind(run_id + "," + outputs::sha256_hex(example()) + ",", 0), 0u) << row;
    const std::size_t name_end = row.find(',', 32 + 1 + 64 + 1);
    const std::string name = row.substr(32 + 1 + 64 + 1, name_end - (32 + 1 + 64 + 1));
    EXPECT_EQ(row.substr(name_end + 1, 64), outputs::sha256_hex(read_file("cdir/" + name))) << name;
  }
  // A later run has another id.
  ASSERT_EQ(run_command(kSet).exit_status, 0);
  EXPECT_NE(nlohmann::json::parse(read_file("r.json"))["run_id"], run_id);
}

// A run whose data file is a pipe waits for it with its outputs locked: a
// second run naming one of them stops at once, before it fits.
TEST(OutputSet, ASecondRunNamingTheSameOutputsIsRefused) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  ASSERT_EQ(::mkfifo("feed", 0600), 0);
  const std::string first = ratefit() + " -q feed -o first.txt --json j.json --csv c";
  std::thread waiting([&first] { EXPECT_EQ(shell_status(first), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto second = run_command("data.txt -q -o second.txt --json j.json");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.err.find("--json j.json: another ratefit run is writing this output now"),
            std::string::npos)
      << second.err;
  EXPECT_FALSE(file_exists("second.txt"));
  const auto other = run_command("data.txt -q -o third.txt --json k.json");
  EXPECT_EQ(other.exit_status, 0) << other.err;  // other names are free
  write_file("feed", example());
  waiting.join();
  EXPECT_TRUE(file_exists("c/manifest.csv"));
}

TEST(DataFile, APipeIsReadOnceAndTheDigestIsOfTheBytesFitted) {
  const ScopedTempDir dir;
  write_file("data.txt", example());
  ASSERT_EQ(run_command("data.txt -q -o plain.txt --json plain.json").exit_status, 0);
  ASSERT_EQ(::mkfifo("feed", 0600), 0);
  std::thread writer([] { write_file("feed", example()); });
  const auto run = run_command("feed -q -o piped.txt --json piped.json");
  writer.join();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const nlohmann::json piped = nlohmann::json::parse(read_file("piped.json"));
  const nlohmann::json plain = nlohmann::json::parse(read_file("plain.json"));
  EXPECT_EQ(piped["data_file"]["name"], "feed");  // the user's name
  EXPECT_EQ(piped["data_file"]["sha256"], outputs::sha256_hex(example()));
  EXPECT_EQ(piped["passes"], plain["passes"]);
  // The results file differs only in the name it reports.
  std::string results = read_file("piped.txt");
  results.replace(results.find("datafile= feed"), 14, "datafile= data.txt");
  EXPECT_EQ(results, read_file("plain.txt"));
}

}  // namespace
