// Runs a program with a time limit and collects its exit status and output.
// A program still running at the limit is killed and reported as hung.
#ifndef TOVANE_TESTS_TOOLS_RUN_PROGRAM_H
#define TOVANE_TESTS_TOOLS_RUN_PROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct ProgramResult {
  int exit_code = -1;  // -1: killed at the time limit, or did not start
  std::string out;
  std::string err;
};

// Starts `args` (args[0] the program); returns its pid, or -1. Its standard
// output and error go to the two files.
inline pid_t start_program(const std::vector<std::string>& args, const std::string& out_file,
                           const std::string& err_file) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Exit status of `pid` once it ends; while it runs, `tick` is called (it may
// serve the program) every millisecond or so. Killed after `limit`.
inline int wait_program(pid_t pid, std::chrono::milliseconds limit, const std::function<void()>& tick = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    if (tick) {
      tick();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

inline ProgramResult run_program(const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  char out_name[] = "/tmp/tovane-test-out-XXXXXX";
  char err_name[] = "/tmp/tovane-test-err-XXXXXX";
  ::close(mkstemp(out_name));
  ::close(mkstemp(err_name));
  ProgramResult r;
  const pid_t pid = start_program(args, out_name, err_name);
  if (pid > 0) r.exit_code = wait_program(pid, limit);
  r.out = slurp(out_name);
  r.err = slurp(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return r;
}

#endif
