// tovane-sim: the firmware on the simulated converter, scenario by scenario.
#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_file.h"
#include "image_cpu.h"
#include "program_cli.h"
#include "scenario.h"
#include "simulation.h"

namespace {

using namespace tovane::sim;

const char* plant_name(PlantKind k) { return k == PlantKind::Exact ? "exact" : "averaged"; }

// The ending decides, in lower case only: "x.toml" is opened as a file, while "x.TOML" is looked
// up among the built-in names. Either way an unusable argument throws ScenarioError, which main
// turns into exit status 2.
Scenario scenario_named(const std::string& what) {
  if (what.ends_with(".toml") || what.ends_with(".json")) return load_scenario_file(what);
  return builtin_scenario(what);
}

// Makes one shell word of any text. Inside single quotes the shell leaves everything alone but the
// quote itself, so each one closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` with its standard error collected; its exit status (-1 when
// it could not run or was killed) and the last line it printed there.
int run_collecting_errors(const std::string& command, std::string& last_line) {
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output alone goes to /dev/null. The other way round both would be discarded.
  std::FILE* pipe = popen((command + " 2>&1 >/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  // Reading to the end of the pipe keeps the child from blocking on a full one. A line longer than
  // the buffer comes in pieces of up to 511 characters, and the last piece that is not empty is
  // what stays.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) last_line = line;
  }
  // popen goes through the shell, so this is the shell's status: a command it cannot find comes
  // back as 127, not as -1.
  const int status = pclose(pipe);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `csv` is named in a message only when it stays (`keeps_csv`).
int plot(const std::string& csv, bool keeps_csv, const std::string& png, const std::string& title) {
  const char* python = "/usr/bin/python3";
  const std::string kept = keeps_csv ? "; the CSV is " + csv : "";
  std::string said;
  const char* cause = nullptr;
  // The interpreter and matplotlib are tried first so that the message can name the Debian package
  // to install instead of the last line of a Python traceback.
  if (access(python, X_OK) != 0) {
    cause = "/usr/bin/python3 is missing (Debian package python3)";
  } else if (run_collecting_errors(std::string(python) + " -c 'import matplotlib'", said) != 0) {
    cause = "Python has no matplotlib (Debian package python3-matplotlib)";
  }
  if (cause != nullptr) {
    std::fprintf(stderr, "tovane-sim: no plot: %s%s\n", cause, kept.c_str());
    return 1;
  }
  // The import check may have left a warning here even though it succeeded; without clearing, it
  // would be printed as the reason of a later script failure.
  said.clear();
  // The line is parsed by a shell, so the paths and the title, which may hold spaces or quotes,
  // each go through quoted().
  const std::string command = std::string(python) + " " + quoted(TOVANE_PLOT_SCRIPT) + " " + quoted(csv) + " " +
                              quoted(png) + " " + quoted(title);
  const int status = run_collecting_errors(command, said);
  if (status != 0) {
    // The strings built inside the arguments live until the whole call ends, so their c_str()
    // pointers are still valid while fprintf reads them.
    std::fprintf(stderr, "tovane-sim: no plot: %s %s%s%s\n", TOVANE_PLOT_SCRIPT,
                 status < 0 ? "did not run to its end" : ("failed (exit status " + std::to_string(status) + ")").c_str(),
                 said.empty() ? "" : (": " + said).c_str(), kept.c_str());
    return 1;
  }
  std::printf("plot: %s\n", png.c_str());
  return 0;
}

// The handler does no more than store this flag, since little else is allowed in a signal handler;
// the after_pass and hold callbacks set up in main poll it between loop passes.
std::atomic<bool> stop_requested{false};
extern "C" void on_signal(int) { stop_requested = true; }

// With --image: the image runs as the loop's CPU, attached once the loop exists.
void run_on_image(RunOptions& o, const tovane::emu::ElfFile* image, std::unique_ptr<tovane::emu::ImageCpu>& cpu) {
  // Without an image, `setup` stays unset and the host build runs. With one, the callback keeps
  // the image pointer and a reference to the caller's `cpu`, so both must outlive the run; the
  // caller can then read the CPU's report afterwards.
  if (image == nullptr) return;
  o.setup = [image, &cpu](ClosedLoop& loop) { cpu = std::make_unique<tovane::emu::ImageCpu>(*image, loop); };
}

// Host instructions of this process (user space) from the kernel's hardware
// counter, the one `perf stat -e instructions` reads; unavailable on machines
// without one (many virtual machines).
class InstructionCounter {
 public:
  InstructionCounter() {
    // Value initialisation zeroes the fields not set below, which the kernel requires of reserved
    // ones; `size` tells it which layout of the structure the caller was built with.
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    // Counting user space alone is also what the kernel more readily grants to an unprivileged
    // process.
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // Called by number because the C library has no wrapper. The arguments 0 and -1 mean the
    // calling thread on whatever CPU it runs; the next -1 means no event group. A refusal gives
    // -1, which available() reports.
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;
  bool available() const { return fd_ >= 0; }
  uint64_t read_count() const {
    uint64_t v = 0;
    // The count runs on from the opening of the counter, so callers take the difference of two
    // readings. A failed read gives 0, which is why per_period_text asks available() before using
    // one.
    if (fd_ < 0 || read(fd_, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return 0;
    return v;
  }

 private:
  // -1 means not open; 0 is a valid descriptor, hence the tests against 0 and not for truth.
  int fd_ = -1;
};

// CPU time of this process: on a loaded machine the wall time also counts
// the other processes' turns.
double cpu_seconds() {
  // User and system time are added, so the kernel's work for this process counts here, unlike in
  // InstructionCounter.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Where the stage is off (the start delay, or the wait after a fault) the
// firmware still takes its tick, its conversion interrupt every PWM period
// and its loop passes: the idle span measured is a run's first stretch,
// from its first loop pass to the first switching of the bridge.
class IdleSpan {
 public:
  // After each loop pass.
  void pass(ClosedLoop& loop, const InstructionCounter& counter) {
    // Once both marks are taken, further passes cost just this test, so the rest of the run is
    // hardly disturbed by the measurement.
    if (done_) return;
    constexpr uint32_t kBridge = tovane::host::kPinHighGate | tovane::host::kPinLowGate;
    // Either gate pin following the PWM unit counts as switching; both need not be driven yet.
    const bool switching = (loop.ccu().following_pins() & kBridge) != 0;
    // The first pass takes the opening mark whatever the bridge does; after that only a pass that
    // finds it switching takes the closing one.
    if (!started_ || switching) {
      // `started_` picks the slot and must change last. First call: slot 0 is filled, done_
      // becomes false, started_ true. First later call with the bridge switching: slot 1 is filled
      // and done_ becomes true. Setting started_ before done_ would end the span at its first
      // mark.
      at_[started_ ? 1 : 0] = Mark{loop.time_s(), Clock::now(), cpu_seconds(), loop.ccu().periods(0), counter.read_count()};
      done_ = started_;
      started_ = true;
    }
  }
  // The differences below mean something only once this is true. Before that the second mark still
  // holds zeros, and the unsigned ones would wrap around.
  bool measured() const { return done_; }
  double simulated_s() const { return at_[1].simulated_s - at_[0].simulated_s; }
  double wall_s() const { return std::chrono::duration<double>(at_[1].wall - at_[0].wall).count(); }
  double cpu_s() const { return at_[1].cpu_s - at_[0].cpu_s; }
  uint64_t periods() const { return at_[1].periods - at_[0].periods; }
  uint64_t instructions() const { return at_[1].instructions - at_[0].instructions; }

 private:
  using Clock = std::chrono::steady_clock;
  // All clocks and counters are read together at one pass, so the differences between two marks
  // cover the same stretch of the run.
  struct Mark {
    double simulated_s = 0.0;
    Clock::time_point wall{};
    double cpu_s = 0.0;
    uint64_t periods = 0;
    uint64_t instructions = 0;
  };
  Mark at_[2];
  bool started_ = false, done_ = false;
};

std::string per_period_text(const InstructionCounter& counter, uint64_t instructions, uint64_t periods) {
  // Empty text drops the figure from the bench line; the test for 0 periods also avoids a division
  // by zero. For example, 3000000 instructions over 1000 periods give ", 3000 host instructions
  // per PWM period".
  if (!counter.available() || periods == 0) return "";
  char text[96];
  std::snprintf(text, sizeof text, ", %.0f host instructions per PWM period",
                static_cast<double>(instructions) / static_cast<double>(periods));
  return text;
}

// One bench line: `span` names a part of the run ("" for the whole run).
void print_bench_line(const Scenario& s, PlantKind p, const char* source, const char* span, double simulated_s,
                      double wall_s, double cpu_s, uint64_t periods, const std::string& per_period) {
  // The factor is simulated over wall time: 3 s simulated in 1.5 s print as 2.0x. The period count
  // is cast because uint64_t need not be the type that %llu expects.
  std::printf("bench %-14s %-9s %-5s %8.2f s simulated in %7.2f s wall (%.2f s CPU), %llu PWM periods%s%s: %.1fx real time\n",
              s.name.c_str(), plant_name(p), source, simulated_s, wall_s, cpu_s,
              static_cast<unsigned long long>(periods), per_period.c_str(), span, simulated_s / wall_s);
}

// Simulated seconds per wall second, from one run without outputs, with
// host instructions per PWM period where the machine counts them; and the
// same for the run's idle span before the bridge first switches.
int bench(const std::vector<std::string>& names, const std::vector<PlantKind>& plants, double span_s, Cycles pass,
          const tovane::emu::ElfFile* image) {
  InstructionCounter counter;
  if (!counter.available())
    std::printf(
        "bench: host instructions not counted (no hardware instruction counter on this machine; "
        "valgrind --tool=callgrind counts them)\n");
  for (const auto& name : names) {
    const Scenario s = scenario_named(name);
    for (PlantKind p : plants) {
      RunOptions o;
      // Declared inside the loop, so each run builds its own emulated CPU and nothing carries over
      // from the plant or scenario before.
      std::unique_ptr<tovane::emu::ImageCpu> image_cpu;
      run_on_image(o, image, image_cpu);
      o.plant = p;
      o.pass_clocks = pass;
      // The span can shorten a run but not lengthen it: with a span of 3 s, a 1 s scenario leaves
      // duration_s at its default.
      if (span_s < s.duration_s) o.duration_s = span_s;
      uint64_t periods = 0;
      IdleSpan idle;
      // Keeps the period count of the latest pass, since the loop is reached only through this
      // callback. Returning true lets the run go on.
      o.after_pass = [&](ClosedLoop& loop) {
        periods = loop.ccu().periods(0);
        idle.pass(loop, counter);
        return true;
      };
      // These readings enclose the whole call of run_scenario, its preparation included, while the
      // wall time is the one the run itself reports.
      const uint64_t before = counter.read_count();
      const double cpu_before = cpu_seconds();
      const RunResult r = run_scenario(s, o);
      const double cpu_s = cpu_seconds() - cpu_before;
      const uint64_t instructions = counter.read_count() - before;
      const char* source = image ? "image" : "host";
      print_bench_line(s, p, source, "", r.simulated_s, r.wall_s, cpu_s, periods,
                       per_period_text(counter, instructions, periods));
      // A run whose bridge did not switch after its first pass has no closing mark and prints no
      // idle line.
      if (idle.measured()) {
        print_bench_line(s, p, source, ", idle (stage off, up to the first start)", idle.simulated_s(), idle.wall_s(),
                         idle.cpu_s(), idle.periods(), per_period_text(counter, idle.instructions(), idle.periods()));
      }
      // Shows each result as soon as it is there, even when the output goes to a file or pipe.
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tovane-sim: the Tovane firmware on a simulated 3 kW LLC converter"};
  tovane::cli::set_conventions(app, "tovane-sim",
                               "  0  the run ended (or Ctrl-C ended it with --serial)\n"
                               "  1  an output could not be written, the pty could not be had, or the plot failed\n"
                               "  2  bad command line or scenario file");
  std::string scenario_arg = "default";
  std::string plant_arg, csv_path, vcd_path, plot_path, vcd_window, link_path;
  unsigned csv_every = 1;
  // The check on --duration starts at 1e-3, so a `duration` still at 0 can only mean that the
  // option was not given.
  double duration = 0.0, loop_cost_us = 10.0, bench_span = 3.0;
  bool list = false, quiet = false, serial = false, do_bench = false, no_progress = false, progress = false;
  bool hold = false;
  std::string image_path;
  bool cycles = false;
  app.add_option("scenario", scenario_arg, "built-in scenario name or a .toml / .json scenario file")
      ->capture_default_str();
  app.add_flag("--list", list, "list the built-in scenarios");
  app.add_option("--plant", plant_arg, "power-stage model: exact (switching-resolved) or averaged")
      ->check(CLI::IsMember({"exact", "averaged"}));
  app.add_option("--duration", duration, "simulated seconds instead of the scenario's")->check(tovane::cli::Number)->check(CLI::Range(1e-3, 7200.0));
  app.add_option("--csv", csv_path, "write a CSV row per control tick to FILE");
  app.add_option("--csv-every", csv_every, "one CSV row every N control ticks")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(1u, 1000000u));
  app.add_option("--vcd", vcd_path, "write a VCD file for GTKWave");
  app.add_option("--vcd-window", vcd_window, "FROM,TO: seconds of the run that go into the VCD (gate edges are many)");
  app.add_option("--plot", plot_path, "write a PNG plot of the run (needs /usr/bin/python3 with matplotlib)");
  auto* serial_flag =
      app.add_flag("--serial", serial, "attach the UART to a pseudo-terminal and pace the run to the wall clock");
  app.add_option("--link", link_path,
                 "with --serial: also make this path a symbolic link to the pty (an existing link is replaced; removed "
                 "at the end if it still points to this pty)")
      ->needs(serial_flag);
  app.add_flag("--hold", hold,
               "with --serial: after the scenario, keep the converter running at its final state, pty open, until "
               "Ctrl-C")
      ->needs(serial_flag);
  app.add_flag("--bench", do_bench, "print simulated seconds per wall second, of whole runs and of their idle spans (default and long-run unless a "
                "scenario is named)");
  app.add_option("--bench-span", bench_span, "simulate at most this many seconds per bench run")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(1e-3, 7200.0))
      ->capture_default_str();
  app.add_option("--loop-cost", loop_cost_us, "simulated cost of one main-loop pass, microseconds")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(0.1, 1000.0))
      ->capture_default_str();
  app.add_option("--image", image_path, "run this XMC4200 image (build/target/Tovane.elf) in the emulated chip "
                 "instead of the host build");
  app.add_flag("--cycles", cycles, "with --image: print the cycle table per handler and main-loop function at the end");
  app.add_flag("--quiet", quiet, "no event log, only the summary");
  app.add_flag("--progress", progress, "show progress on stderr (default when stderr is a terminal)");
  app.add_flag("--no-progress", no_progress, "no progress indicator");
  // A status of 0 or more ends the program here with that value; a negative one means to carry on.
  if (const int status = tovane::cli::parse(app, argc, argv, "tovane-sim"); status >= 0) return status;

  if (list) {
    for (const auto& name : builtin_scenario_names()) {
      const Scenario s = builtin_scenario(name);
      std::printf("%-14s %7.1f s  %-8s  %s\n", name.c_str(), s.duration_s, plant_name(s.plant), s.description.c_str());
    }
    return 0;
  }
  // The option is in microseconds and clocks_of takes seconds: 10 becomes 1e-5 s.
  const Cycles pass = clocks_of(loop_cost_us * 1e-6);
  // The cycle table comes from the emulated CPU, which exists only when an image is run.
  if (cycles && image_path.empty()) {
    std::fprintf(stderr, "tovane-sim: --cycles counts the image's cycles and needs --image\n");
    return 2;
  }
  std::optional<tovane::emu::ElfFile> image;
  if (!image_path.empty()) {
    // Has its own handler because an unusable image counts as a bad command line, status 2; the
    // general handler further down would return 1.
    try {
      image = tovane::emu::ElfFile::read(image_path);
      if (!image->is_arm32()) throw std::runtime_error(image_path + ": not an image for the chip (32-bit ARM)");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tovane-sim: --image: %s\n", e.what());
      return 2;
    }
  }
  // Points into `image`, which is declared before `image_cpu` and so is destroyed after it.
  const tovane::emu::ElfFile* image_ptr = image ? &*image : nullptr;
  std::unique_ptr<tovane::emu::ImageCpu> image_cpu;

  try {
    if (do_bench) {
      // Asks whether the argument was typed, since scenario_arg holds "default" either way: a
      // typed "default" benches that one alone, none typed adds long-run.
      const bool named = app.count("scenario") > 0;
      std::vector<PlantKind> plants = {PlantKind::Exact, PlantKind::Averaged};
      if (!plant_arg.empty()) plants = {plant_arg == "exact" ? PlantKind::Exact : PlantKind::Averaged};
      return bench(named ? std::vector<std::string>{scenario_arg} : std::vector<std::string>{"default", "long-run"},
                   plants, bench_span, pass, image_ptr);
    }

    const Scenario scenario = scenario_named(scenario_arg);
    RunOptions o;
    run_on_image(o, image_ptr, image_cpu);
    // Left empty without --plant, so that the scenario's own plant applies. The option's check
    // admits two words, so anything but "exact" is averaged.
    if (!plant_arg.empty()) o.plant = plant_arg == "exact" ? PlantKind::Exact : PlantKind::Averaged;
    o.pass_clocks = pass;
    o.duration_s = duration;
    o.csv_every = csv_every;
    o.vcd_path = vcd_path;
    o.serial = serial;
    o.link_path = link_path;
    // The handlers are installed for --serial alone; otherwise Ctrl-C keeps its default action and
    // kills the process. Here the callback returns false after a signal, run_scenario returns
    // normally, and the summary and plot below still follow.
    if (serial) {
      // Ctrl-C ends the run cleanly: the outputs are finished, the link removed.
      std::signal(SIGINT, on_signal);
      std::signal(SIGTERM, on_signal);
      o.after_pass = [](ClosedLoop&) { return !stop_requested; };
      if (hold) o.hold = [] { return !stop_requested; };
    }
    // --no-progress wins when both flags are given.
    o.progress = !no_progress && (progress || isatty(STDERR_FILENO));
    if (!vcd_window.empty()) {
      // Both numbers must be read, and the window must have a length: "0,0.5" is taken, "0.5,0.5"
      // is refused. This comes before the run so that a mistake costs no simulation time.
      if (std::sscanf(vcd_window.c_str(), "%lf,%lf", &o.vcd_from_s, &o.vcd_to_s) != 2 || o.vcd_from_s < 0.0 ||
          o.vcd_to_s <= o.vcd_from_s) {
        std::fprintf(stderr, "tovane-sim: --vcd-window wants FROM,TO in seconds with FROM < TO, not '%s'\n",
                     vcd_window.c_str());
        return 2;
      }
    }
    // Stays empty unless --plot has to make its own CSV; being empty is later what tells plot()
    // that the CSV stays, and that there is nothing to remove.
    std::string temp_csv;
    o.csv_path = csv_path;
    if (!plot_path.empty() && csv_path.empty()) {
      // The process id keeps simulations running at the same time from writing to one file.
      temp_csv = (std::filesystem::temp_directory_path() / ("tovane-sim-" + std::to_string(getpid()) + ".csv")).string();
      o.csv_path = temp_csv;
    }
    if (!quiet) o.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    o.announce = [&](const std::string& path) {
      std::printf("serial: the firmware's UART is on %s%s%s (9460 bit/s, 8N1); the run is paced to the wall clock%s\n",
                  path.c_str(), link_path.empty() ? "" : ", linked from ", link_path.c_str(),
                  hold ? "; after the scenario the converter holds its final state until Ctrl-C" : "");
      // The run is paced to the wall clock, so without a flush a piped output could hold back the
      // pty's path while someone is waiting to connect to it.
      std::fflush(stdout);
    };

    std::printf("scenario %s (%s plant): %s\n", scenario.name.c_str(), plant_name(o.plant.value_or(scenario.plant)),
                scenario.description.c_str());
    const RunResult r = run_scenario(scenario, o);
    // The last recorded change holds the final state; a run without changes reports 0 for both
    // words.
    const uint32_t status = r.changes.empty() ? 0u : r.changes.back().status;
    const uint32_t fault = r.changes.empty() ? 0u : r.changes.back().fault;
    std::printf("end: %.3f s simulated in %.2f s wall (%.2fx real time); output %.2f V, input %.2f A (last "
                "switching period's means); status %s; fault %s\n",
                r.simulated_s, r.wall_s, r.simulated_s / r.wall_s, r.output_v, r.input_a, status_bits(status).c_str(),
                fault_bits(fault).c_str());
    if (image_cpu && cycles) {
      image_cpu->report().print(stdout);
      // A long listing, for whoever makes the pass faster: asked for apart.
      if (std::getenv("TOVANE_PASS_BLOCKS") != nullptr) image_cpu->report().print_longest_running_pass_blocks(stdout);
    }
    // The fault is only reported: it does not alter the exit status, which is decided by the plot
    // below.
    if (image_cpu && image_cpu->cpu().faulted()) {
      std::printf("image: HardFault taken: %s\n", image_cpu->cpu().last_fault().c_str());
    }
    if (!csv_path.empty()) std::printf("csv: %s\n", csv_path.c_str());
    if (!vcd_path.empty()) std::printf("vcd: %s\n", vcd_path.c_str());
    int rc = 0;
    // Plots the CSV the run wrote, the user's or the temporary one. The title names the plant that
    // was actually used, taken from the result and not from the options.
    if (!plot_path.empty())
      rc = plot(o.csv_path, temp_csv.empty(), plot_path, scenario.name + " (" + plant_name(r.plant) + " plant)");
    // Removed after the plot whether or not it succeeded, since the script has to read it first.
    if (!temp_csv.empty()) std::filesystem::remove(temp_csv);
    // ScenarioError derives from std::runtime_error, so its handler has to stand before the
    // general one; otherwise a bad scenario would end with 1 instead of 2.
    return rc;
  } catch (const ScenarioError& e) {
    std::fprintf(stderr, "tovane-sim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovane-sim: %s\n", e.what());
    return 1;
  }
}
