// What every Tovane command-line program (tovane-monitor, tovane-sim,
// tovane-host-serial) does alike: --version, messages prefixed with the
// program's name, exit status 2 for any usage error, "not a number" for a
// value that is none, and the exit statuses listed under --help.
#ifndef TOVANE_TOOLS_CLI_PROGRAM_CLI_H
#define TOVANE_TOOLS_CLI_PROGRAM_CLI_H

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovane::cli {

constexpr int kUsageError = 2;

// --version, and the exit statuses (one line each, "N  meaning") after --help.
inline void set_conventions(CLI::App& app, const std::string& program, const std::string& exit_statuses) {
  app.set_version_flag("--version", program + " " TOVANE_VERSION);
  app.footer("Exit status:\n" + exit_statuses + "\n");
}

// Put before a range check, which would call a word "not in range".
inline const CLI::Validator Number(
    [](std::string& text) -> std::string {
      const char* begin = text.c_str();
      char* end = nullptr;
      errno = 0;
      const double value = std::strtod(begin, &end);
      if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return "'" + text + "' is not a number";
      return "";
    },
    "NUMBER");

// Parses the command line. Returns -1 to go on; otherwise the exit status:
// 0 after --help or --version, kUsageError after a message on stderr.
inline int parse(CLI::App& app, int argc, char** argv, const std::string& program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);
      return 0;
    }
    std::fprintf(stderr, "%s: %s (--help for more)\n", program.c_str(), e.what());
    return kUsageError;
  }
  return -1;
}

}  // namespace tovane::cli

#endif
