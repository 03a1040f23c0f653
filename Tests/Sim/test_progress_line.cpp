// The progress line and the event log on one terminal: the progress line is
// drawn without a newline, so each event-log line must clear it first or the
// two run together on one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "simulation.h"

namespace {

using namespace tovane::sim;

TEST(ProgressLine, IsClearedBeforeEachEventLogLine) {
  // Both on stderr here, so that their order is the terminal's.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  dup2(fileno(captured), STDERR_FILENO);
  RunOptions o;
  o.plant = PlantKind::Averaged;
  o.duration_s = 1.2;  // past the end of the start delay
  o.progress = true;
  o.print = [](const std::string& line) { std::fprintf(stderr, "LOG %s\n", line.c_str()); };
  run_scenario(builtin_scenario("default"), o);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::string text;
  std::rewind(captured);
  for (int c; (c = std::fgetc(captured)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(captured);
  ASSERT_NE(text.find("\r["), std::string::npos) << "progress drawn";
  int lines = 0;
  for (std::size_t at = text.find("LOG "); at != std::string::npos; at = text.find("LOG ", at + 1)) {
    ++lines;
    const bool line_start = at == 0 || text[at - 1] == '\n' || (at >= 3 && text.compare(at - 3, 3, "\033[K") == 0);
    EXPECT_TRUE(line_start) << "event-log line " << lines
                            << " follows: " << text.substr(at >= 40 ? at - 40 : 0, at >= 40 ? 40 : at);
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
