// Holds a named event for the tests: as the sharing server stand-in (copied
// into an application folder as "Hallbeck") it creates
// "TalvikHallbeckRunFirstEvent" after HALLBECK_STANDIN_DELAY_MS; given a name
// on its command line it holds that event at once. Writes its process id to
// HALLBECK_STANDIN_PID_FILE when set, then sleeps until killed (at most 60 s).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/named_event.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const char* delay = std::getenv("HALLBECK_STANDIN_DELAY_MS");
  const char* pid_file = std::getenv("HALLBECK_STANDIN_PID_FILE");
  if (pid_file) std::ofstream(pid_file) << getpid() << "\n";
  const std::string name = argc > 1 ? argv[1] : "TalvikHallbeckRunFirstEvent";
  if (argc <= 1 && delay) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  talvik::NamedEvent event;
  if (!event.create(name)) return 1;
  std::printf("holding %s\n", name.c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(60s);
  return 0;
}
