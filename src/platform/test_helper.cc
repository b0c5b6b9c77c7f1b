// Child program for the platform tests: "lock KEY" takes the named lock, says "locked" or
// "held" on standard output and then sleeps until it is killed; "spawn" starts "sleep 60"
// through the process runner, prints its id and sleeps until it is killed; "watched" starts a
// shell that starts "sleep 60", has the group watchdog (this program again) hold the shell's
// group, prints the sleep's id and sleeps until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/group_watchdog.h"
#include "platform/line_reader.h"
#include "platform/named_lock.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "lock") == 0) {
    auto lock = platform::NewNamedLock(argv[2]);
    if (!lock) {
      std::printf("error %s\n", lock.error().message().c_str());
      return 2;
    }
    auto got = (*lock)->TryLock();
    if (!got) {
      std::printf("error %s\n", got.error().message().c_str());
      return 2;
    }
    std::printf("%s\n", *got ? "locked" : "held");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (argc == 2 && std::strcmp(argv[1], "spawn") == 0) {
    platform::ProcessOptions o;
    o.program = "sleep";
    o.args = {"60"};
    auto child = platform::StartProcess(o);
    if (!child) {
      std::printf("error %s\n", child.error().message().c_str());
      return 2;
    }
    std::printf("%d\n", (*child)->Pid());
    std::fflush(stdout);
    for (;;) pause();
  }
  if (argc == 2 && std::strcmp(argv[1], platform::kGroupWatchdogArg) == 0) return platform::RunGroupWatchdog(0);
  if (argc == 2 && std::strcmp(argv[1], "watched") == 0) {
    static platform::GroupWatchdog watchdog;
    platform::ProcessOptions o;
    o.program = "sh";
    o.args = {"-c", "sleep 60 & echo $!; wait"};
    auto child = platform::StartProcess(o);
    if (!child) {
      std::printf("error %s\n", child.error().message().c_str());
      return 2;
    }
    platform::LineReader lines((*child)->Stdout());
    auto grandchild = lines.ReadLine();
    if (auto held = watchdog.Hold((*child)->Pid()); !held || !grandchild) {
      std::printf("error %s\n", held ? "no pid" : held.error().message().c_str());
      return 2;
    }
    std::printf("%s %d\n", grandchild->c_str(), watchdog.Pid());
    std::fflush(stdout);
    for (;;) pause();
  }
  std::fprintf(stderr, "usage: %s lock KEY | spawn | watched\n", argv[0]);
  return 2;
}
