// tovane-monitor as a user runs it, against a scripted converter on a
// pseudo-terminal: its output for good replies, and a clear message with a
// non-zero exit (never a hang) for every kind of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "pty_port.h"
#include "run_program.h"
#include "serial_link.h"

namespace {

// Answers each request letter with the next of its scripted replies (the last
// one again when they run out), a record about every 7 ms; unknown letters get
// nothing.
// With a stall, the first reply to that letter comes only after the delay,
// as from a converter or host that paused, and the requests sent meanwhile are
// answered after it, back to back.
struct Stall {
  char letter = 0;
  std::chrono::milliseconds delay{0};
};

class ScriptedConverter {
 public:
  explicit ScriptedConverter(std::map<char, std::vector<std::string>> replies, Stall stall = {})
      : replies_(std::move(replies)), stall_(stall) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedConverter() {
    stop_ = true;
    thread_.join();
  }
  const std::string& path() const { return pty_.path(); }
  std::string requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::map<char, size_t> next;
    while (!stop_) {
      uint8_t buffer[16];
      const size_t n = pty_.read(buffer, sizeof buffer);
      if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (size_t i = 0; i < n; ++i) {
        const char letter = static_cast<char>(buffer[i]);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(letter);
        }
        auto it = replies_.find(letter);
        if (it == replies_.end() || it->second.empty()) continue;
        size_t& k = next[letter];
        const std::string& reply = it->second[std::min(k, it->second.size() - 1)];
        if (k == 0 && letter == stall_.letter) std::this_thread::sleep_for(stall_.delay);
        ++k;
        // A record about every 7 ms, as on the line at 9460 bit/s.
        for (size_t at = 0; at < reply.size(); ++at) {
          if (at != 0 && at % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(7));
          pty_.write(static_cast<uint8_t>(reply[at]));
        }
      }
    }
  }

  tovane::host::PtyPort pty_;
  std::map<char, std::vector<std::string>> replies_;
  Stall stall_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string requests_;
};

ProgramResult monitor(std::vector<std::string> args) {
  args.insert(args.begin(), TOVANE_MONITOR);
  return run_program(args);
}

const std::string kStatus110 = " 00110\r 00000\r";
const std::string kMeasures = " 04012\r 01234\r 14386\r 00000\r";

TEST(MonitorCli, StatusDecodesEveryBit) {
  ScriptedConverter converter({{'J', {kStatus110}}});
  const auto r = monitor({"--device", converter.path(), "status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Status_register   110: Running SyncEn TonEn ExtCtrl RunReq\n"
            "Fault_register      0: none\n");
  EXPECT_EQ(converter.requests(), "J");
}

// As picocom and miniterm take it: the device as the first word.
TEST(MonitorCli, TheDeviceMayComeFirst) {
  ScriptedConverter converter({{'J', {kStatus110}}});
  const auto r = monitor({converter.path(), "status", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("value":110)"), std::string::npos) << r.out;
}

// A device the user may not open: its owner, group and mode say why.
TEST(MonitorCli, PermissionDeniedNamesOwnerAndMode) {
  char file[] = "/tmp/tovane-test-device-XXXXXX";
  ::close(mkstemp(file));
  ::chmod(file, 0640);
  const std::string message = tovane::monitor::open_failure(file, EACCES);
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_NE(message.find(std::string(file) + ": permission denied (owner " + me->pw_name + ", group "),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(", mode 0640)"), std::string::npos) << message;
  EXPECT_EQ(message.find("dialout"), std::string::npos) << "not the dialout group: " << message;
  ::unlink(file);
}

TEST(MonitorCli, MeasureAsJsonForScripts) {
  ScriptedConverter converter({{'M', {kMeasures}}});
  const auto r = monitor({"measure", "--json", "--device", converter.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"CapMode_counter":0,"Fout_real":14386,"Iin_filtered":1234,"Uin_filtered":4012,"frequency_kHz":143.86})"
            "\n");
}

TEST(MonitorCli, BadRepliesAndDevicesEndWithAMessage) {
  ScriptedConverter silent({});
  ScriptedConverter short_reply({{'J', {" 00110\r 0"}}});
  ScriptedConverter malformed({{'J', {" 00A10\r 00000\r"}}});
  char regular[] = "/tmp/tovane-test-file-XXXXXX";
  ::close(mkstemp(regular));
  ScriptedConverter held({{'J', {kStatus110}}});
  const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{"--device", "/dev/tovane-none", "status"}, 1, "/dev/tovane-none: no such device"},
      {{"--device", regular, "status"}, 1, "not a serial device"},
      {{"--device", held.path(), "status"}, 1, "busy: process " + std::to_string(getpid()) + " (test_monitor_cl"},
      {{"--device", silent.path(), "--timeout", "100", "status"}, 1, "no reply to \"J\" within 100 ms"},
      {{"--device", short_reply.path(), "--timeout", "200", "status"},
       1,
       "short reply to \"J\": 9 of 14 bytes within 200 ms (byte 10 missing)"},
      {{"--device", malformed.path(), "status"}, 1, "byte 4 of 14 (record 1) is 0x41 ('A'), expected a digit"},
      {{"watch", "--interval", "5"}, 2, "--interval"},
      {{"log", "--csv", "x.csv", "--interval", "99999999"}, 2, "--interval"},
      {{"log"}, 2, "--csv"},
      {{"status", "--timeout", "0"}, 2, "--timeout"},
      {{}, 2, "give a command: status, measure, watch or log"},
      {{"reset"}, 2, "reset"},
  };
  for (const auto& c : cases) {
    const auto r = monitor(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << line << "\nstderr: " << r.err;
  }
  ::close(holder);
  ::unlink(regular);
}

// Not on a terminal, each refresh is a new block; Ctrl-C ends it cleanly.
TEST(MonitorCli, WatchRefreshesUntilInterrupted) {
  ScriptedConverter converter({{'J', {kStatus110}}, {'M', {kMeasures}}});
  char out_name[] = "/tmp/tovane-test-out-XXXXXX";
  char err_name[] = "/tmp/tovane-test-err-XXXXXX";
  ::close(mkstemp(out_name));
  ::close(mkstemp(err_name));
  const pid_t pid =
      start_program({TOVANE_MONITOR, "-d", converter.path(), "watch", "--interval", "100"}, out_name, err_name);
  ASSERT_GT(pid, 0);
  auto blocks_in = [](const std::string& text) {
    size_t blocks = 0;
    for (size_t at = text.find("Running SyncEn"); at != std::string::npos; at = text.find("Running SyncEn", at + 1))
      ++blocks;
    return blocks;
  };
  // Interrupted once three refreshes are out, however slowly a loaded
  // machine starts the program.
  bool interrupted = false;
  const int code = wait_program(pid, std::chrono::milliseconds(10000), [&] {
    if (!interrupted && blocks_in(slurp(out_name)) >= 3u) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const std::string out = slurp(out_name);
  ::unlink(out_name);
  ::unlink(err_name);
  EXPECT_TRUE(interrupted) << "three refreshes within 10 s\n" << out;
  EXPECT_EQ(code, 0);
  EXPECT_GE(blocks_in(out), 3u) << out;
  EXPECT_NE(out.find("Fout_real       143.86  kHz"), std::string::npos) << out;
}

// Three rows, the fault word changing between them: every row in the file and
// one line per fault edge on the screen.
TEST(MonitorCli, LogAppendsRowsAndPrintsFaultEdges) {
  ScriptedConverter converter(
      {{'J', {" 00110\r 00000\r", " 00016\r 00008\r", " 00016\r 00002\r"}}, {'M', {kMeasures}}});
  char csv[] = "/tmp/tovane-test-log-XXXXXX";
  ::close(mkstemp(csv));
  ::unlink(csv);  // a new file gets the header
  const auto r = monitor({"--device", converter.path(), "log", "--csv", csv, "--interval", "100", "--count", "3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string rows = slurp(csv);
  EXPECT_EQ(rows.substr(0, rows.find('\n')),
            "time,Status_register,Fault_register,Uin_filtered,Iin_filtered,Fout_real,frequency_kHz,CapMode_counter");
  EXPECT_NE(rows.find("Z,110,0,4012,1234,14386,143.86,0\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Z,16,8,4012,1234,14386,143.86,0\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Z,16,2,4012,1234,14386,143.86,0\n"), std::string::npos) << rows;
  EXPECT_NE(r.out.find("Z fault Uinput rose\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Z fault OverCurr rose\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Z fault Uinput fell\n"), std::string::npos) << r.out;
  EXPECT_EQ(converter.requests(), "JMJMJM");
  // A second run appends without a second header.
  ScriptedConverter again({{'J', {kStatus110}}, {'M', {kMeasures}}});
  EXPECT_EQ(monitor({"--device", again.path(), "log", "--csv", csv, "--count", "1"}).exit_code, 0);
  const std::string after = slurp(csv);
  EXPECT_EQ(after.find("time,", 1), std::string::npos);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 5);
  ::unlink(csv);
}

// The first "J" is answered 600 ms late, after two time-outs of 200 ms; the
// requests sent meanwhile are answered after it. A late reply must never be
// taken for the reply to a later request: every row holds a J reply of its own
// and the M reply, never records shifted into the wrong request's place.
TEST(MonitorCli, LogNeverTakesALateReplyForTheNextOne) {
  const std::vector<std::string> status = {" 00016\r 00008\r", " 00016\r 00000\r", " 00110\r 00000\r"};
  ScriptedConverter converter({{'J', status}, {'M', {kMeasures}}}, Stall{'J', std::chrono::milliseconds(600)});
  char csv[] = "/tmp/tovane-test-log-XXXXXX";
  ::close(mkstemp(csv));
  ::unlink(csv);
  const auto r = monitor(
      {"--device", converter.path(), "--timeout", "200", "log", "--csv", csv, "--interval", "100", "--count", "4"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string rows = slurp(csv);
  ::unlink(csv);
  std::istringstream lines(rows);
  std::string line;
  std::getline(lines, line);  // header
  int count = 0;
  for (; std::getline(lines, line); ++count) {
    const std::string fields = line.substr(line.find(',') + 1);
    EXPECT_TRUE(fields == "16,8,4012,1234,14386,143.86,0" || fields == "16,0,4012,1234,14386,143.86,0" ||
                fields == "110,0,4012,1234,14386,143.86,0")
        << line;
  }
  EXPECT_EQ(count, 4) << rows;
}

// Another program reading the same port (pyserial takes no lock) takes some
// or all of the reply: the device announced input that was gone when read.
// That is no reason to give up before the time-out, nor a device gone away.
// The race is the scheduler's, so the program runs several times.
TEST(MonitorCli, AnotherReaderOfThePortIsNoDeviceGoneAway) {
  ScriptedConverter converter({{'J', {kStatus110}}});
  const int thief = ::open(converter.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(thief, 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      pollfd p{thief, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        char buffer[64];
        (void)::read(thief, buffer, sizeof buffer);
      }
    }
  });
  for (int run = 0; run < 20; ++run) {
    const auto r = monitor({"--device", converter.path(), "--timeout", "100", "status"});
    EXPECT_EQ(r.err.find("went away"), std::string::npos) << r.err;
    if (r.exit_code != 0) {
      EXPECT_NE(r.err.find("reply to \"J\""), std::string::npos) << r.err;
    }
  }
  stop = true;
  reader.join();
  ::close(thief);
}

}  // namespace
