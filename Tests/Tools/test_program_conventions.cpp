// What the three command-line programs do alike: --version, exit status 2 with
// a message prefixed by the program's name for every usage error, "not a
// number" for a word where a number belongs, the exit statuses in --help; the
// pty link that tovane-host-serial and tovane-sim --serial make.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

using namespace std::chrono_literals;

TEST(ProgramConventions, UsageErrorsVersionAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;  // on stderr for errors, on stdout otherwise
  };
  const std::string monitor = TOVANE_MONITOR, sim = TOVANE_SIM, host = TOVANE_HOST_SERIAL;
  const Case cases[] = {
      {{monitor, "--version"}, 0, "tovane-monitor "},
      {{sim, "--version"}, 0, "tovane-sim "},
      {{host, "--version"}, 0, "tovane-host-serial "},
      {{monitor, "--help"}, 0, "Exit status:\n  0 "},
      {{sim, "--help"}, 0, "Exit status:\n  0 "},
      {{host, "--help"}, 0, "Exit status:\n  0 "},
      {{monitor, "status", "--timeout", "abc"}, 2, "tovane-monitor: --timeout: 'abc' is not a number"},
      {{monitor, "log", "--csv", "x.csv", "--count", "1e"}, 2, "tovane-monitor: --count: '1e' is not a number"},
      {{monitor, "--bogus", "status"}, 2, "tovane-monitor: "},
      {{monitor, "-d", "/dev/a", "/dev/b", "status"}, 2, "tovane-monitor: two devices, /dev/a and /dev/b"},
      {{sim, "--duration", "abc"}, 2, "tovane-sim: --duration: 'abc' is not a number"},
      {{sim, "--duration", "0"}, 2, "tovane-sim: --duration: Value 0 not in range"},
      {{sim, "--loop-cost", "ten"}, 2, "tovane-sim: --loop-cost: 'ten' is not a number"},
      {{sim, "--bogus"}, 2, "tovane-sim: "},
      {{sim, "--hold"}, 2, "tovane-sim: --hold requires --serial"},
      {{sim, "--link", "/tmp/x"}, 2, "tovane-sim: --link requires --serial"},
      {{host, "--seconds", "x"}, 2, "tovane-host-serial: --seconds: 'x' is not a number"},
      {{host, "--seconds", "-1"}, 2, "tovane-host-serial: --seconds: Value -1 not in range"},
      {{host, "extra"}, 2, "tovane-host-serial: "},
  };
  for (const auto& c : cases) {
    const ProgramResult r = run_program(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << line << "\n" << r.err;
    const std::string& text = c.exit_code == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << line << "\n" << text;
  }
}

// The link is removed at the end only while it still points to our pty: a
// later run that took the name keeps it.
TEST(ProgramConventions, ThePtyLinkIsRemovedOnlyWhileItIsOurs) {
  char dir[] = "/tmp/tovane-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/converter";
  for (bool taken_over : {false, true}) {
    char out[] = "/tmp/tovane-test-out-XXXXXX";
    char err[] = "/tmp/tovane-test-err-XXXXXX";
    ::close(mkstemp(out));
    ::close(mkstemp(err));
    const pid_t pid = start_program({TOVANE_HOST_SERIAL, "--link", link}, out, err);
    ASSERT_GT(pid, 0);
    std::string pty;
    for (auto limit = std::chrono::steady_clock::now() + 10s;
         pty.empty() && std::chrono::steady_clock::now() < limit;) {
      std::smatch m;
      const std::string text = slurp(out);
      const std::regex announced("serial line on (/dev/pts/[0-9]+), linked from ");
      if (std::regex_search(text, m, announced)) pty = m[1];
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(pty.empty()) << slurp(out) << slurp(err);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(link, ec).string(), pty);
    if (taken_over) {
      std::filesystem::remove(link, ec);
      std::filesystem::create_symlink("/dev/null", link, ec);
    }
    kill(pid, SIGINT);
    EXPECT_EQ(wait_program(pid, 10000ms), 0) << slurp(err);
    EXPECT_EQ(std::filesystem::is_symlink(link, ec), taken_over);
    ::unlink(out);
    ::unlink(err);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
