// The other process of the cross-process tests. Modes (first argument):
//   profile-writer FILE PREFIX COUNT   writes COUNT keys "PREFIX<i>" = i
//   hold-event NAME                    holds the event until stdin closes
//   window TITLE                       publishes a window until stdin closes
//   post TITLE ID W L / send TITLE ID W L   prints the outcome
// COMMON_HELPER_SETTINGS_FOLDER names the folder that decides whom it trusts.
//   messages                           asks the questions of the message tests
// Without arguments (started by start_program): writes a report of how it was
// started to $COMMON_HELPER_REPORT.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/local_trust.h"
#include "common/main_loop.h"
#include "common/named_event.h"
#include "common/profile.h"
#include "common/user_messages.h"
#include "common/window_link.h"

using namespace talvik;

namespace {

constexpr uint32_t kPostedId = WM_USER + 1;
constexpr uint32_t kSentId = WM_USER + 2;

// Flushes after each line because the parent reads these lines while this process keeps running; a
// "ready" left in the buffer would not arrive until exit.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Xors each byte into the hash and then multiplies, wrapping modulo 2^32, so the result depends on
// both the bytes and their order; an empty span returns the start value unchanged.
uint32_t fnv32(std::span<const uint8_t> bytes) {
  uint32_t hash = 2166136261u;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

// Runs the thread's loop until standard input closes.
void run_until_stdin_closes() {
  ModalLoop loop;
  GSource* watch = g_unix_fd_source_new(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP));
  GUnixFDSourceFunc on_input = [](gint, GIOCondition, gpointer data) -> gboolean {
    char byte;
    // Any byte read keeps the watch; a read of 0 (end of file once the parent closes the pipe) or
    // an error quits the loop and removes the source.
    if (::read(STDIN_FILENO, &byte, 1) > 0) return G_SOURCE_CONTINUE;
    static_cast<ModalLoop*>(data)->quit();
    return G_SOURCE_REMOVE;
  };
  // The loop goes in as user data; it outlives the source because the source is destroyed right
  // after run() returns.
  g_source_set_callback(watch, G_SOURCE_FUNC(on_input), &loop, nullptr);
  g_source_attach(watch, nullptr);
  loop.run();
  // Destroy detaches the source if it is still attached; unref then drops the reference returned
  // by g_unix_fd_source_new.
  g_source_destroy(watch);
  g_source_unref(watch);
}

int profile_writer(const char* file, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    // Each key is a separate write of the file, so two writers running at once exercise locking on
    // every one of COUNT updates; the first failed write ends the process with code 1.
    if (!profile::write_int(file, "Keys", prefix + std::to_string(i), i)) return 1;
  }
  return 0;
}

int hold_event(const std::string& name) {
  NamedEvent event;
  // The line is printed before waiting, so the parent knows the outcome and then decides how long
  // the name stays held by when it closes stdin.
  say(event.create(name) ? "ready" : "taken");
  run_until_stdin_closes();
  return 0;
}

int window(const std::string& title) {
  FunctionWindow window(
      [](const Message& message) -> intptr_t {
        if (message.id == kPostedId)
          say("post " + std::to_string(message.wparam) + " " + std::to_string(message.lparam));
        // With wparam 5 and lparam 0 this window answers 15, which lets a test tell this answer
        // apart from another window's.
        if (message.id == kSentId) return static_cast<intptr_t>(message.wparam * 3) + message.lparam;
        if (message.id == WM_COPYDATA) {
          say("copy " + std::to_string(message.lparam) + " " + std::to_string(message.data.size()));
          // Masked to 31 bits so the hash comes back non-negative whatever the width of intptr_t.
          return static_cast<intptr_t>(fnv32(message.data) & 0x7fffffff);
        }
        return 0;
      },
      title);
  say(window.publish() ? "ready" : "taken");
  run_until_stdin_closes();
  return 0;
}

int link_request(const std::string& mode, char** argv) {
  // argv starts at TITLE; main has already checked that all four arguments are present, and stoul
  // or stol throws on text that is not a number, ending the process.
  const std::string title = argv[0];
  const auto id = static_cast<uint32_t>(std::stoul(argv[1]));
  const auto wparam = static_cast<uintptr_t>(std::stoul(argv[2]));
  const auto lparam = static_cast<intptr_t>(std::stol(argv[3]));
  if (mode == "post") {
    const Delivery delivery = post_message(title, id, wparam, lparam);
    say(delivery == Delivery::delivered ? "posted"
        : delivery == Delivery::refused ? "refused"
                                        : "not delivered");
  } else {
    const auto result = send_to_window(title, id, wparam, lparam);
    // An empty result leaves only last_delivery to tell a refusal from every other failure, which
    // all print "not delivered".
    say(result                                 ? std::to_string(*result)
        : last_delivery() == Delivery::refused ? "refused"
                                               : "not delivered");
  }
  return 0;
}

const char* answer_name(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok:
      return "ok";
    case MessageAnswer::Cancel:
      return "cancel";
    case MessageAnswer::Yes:
      return "yes";
    case MessageAnswer::No:
      return "no";
  }
  return "?";
}

std::string port_error(const std::string& text) {
  // atoi reads only a leading number, so "80x" counts as 80 and "abc" as 0; the result is an empty
  // string for 1 to 65535 and the prompt text otherwise.
  const int port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535 ? "" : "Enter a port from 1 to 65535";
}

int messages() {
  // The dialogs come in a fixed order with one printed line for each, so the parent test can
  // answer them one by one and match the lines in the same order.
  const TextQuestion port{"Port", "Enter the port", "300", port_error};
  say(answer_name(show_message(
      {"First", "line 1\nline 2", MessageIcon::Question, MessageButtons::OkCancel, MessageAnswer::Ok})));
  say(answer_name(
      show_message({"Second", "Share?", MessageIcon::Question, MessageButtons::YesNo, MessageAnswer::No})));
  const auto first = ask_text(port);
  say(first ? "text " + *first : "cancelled");
  const auto second = ask_text(port);
  say(second ? "text " + *second : "cancelled");
  say(answer_name(
      show_message({"Third", "Sure?", MessageIcon::Question, MessageButtons::YesNo, MessageAnswer::No})));
  say(answer_name(
      show_message({"Fourth", "Done", MessageIcon::Information, MessageButtons::Ok, MessageAnswer::Ok})));
  const auto third = ask_text(port);
  say(third ? "text " + *third : "cancelled");
  return 0;
}

// How start_program started us: parent, session, standard input, inherited descriptors.
int report_start() {
  const char* report = std::getenv("COMMON_HELPER_REPORT");
  const char* probe = std::getenv("COMMON_HELPER_PROBE_FD");
  // Both variables are needed; without them it exits with code 2, like an unknown mode.
  if (!report || !probe) return 2;
  std::error_code error;
  // Passing an error code keeps a failed readlink from throwing; input is then an empty path.
  const auto input = std::filesystem::read_symlink("/proc/self/fd/0", error);
  // F_GETFD succeeds only when that descriptor number is open here, so true means it came from the
  // parent.
  const bool inherited = ::fcntl(std::atoi(probe), F_GETFD) >= 0;
  const std::string temporary = std::string(report) + ".tmp";
  {
    std::ofstream out(temporary);
    out << "ppid " << ::getppid() << "\nsession " << ::getsid(0) << "\nstdin " << input.string()
        << "\ninherited " << inherited << "\n";
  }
  // The report is written to a temporary name and then renamed, so a reader polling for the report
  // never finds a partly written file.
  std::filesystem::rename(temporary, report);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return report_start();
  // The folder whose owner and group this process trusts, when not its own.
  if (const char* folder = std::getenv("COMMON_HELPER_SETTINGS_FOLDER"))
    local_trust::set_settings_folder(folder);
  const std::string mode = argv[1];
  // Each mode needs its exact argument count; a mismatch falls through to the unknown-mode error
  // with code 2.
  if (mode == "profile-writer" && argc == 5) return profile_writer(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "hold-event" && argc == 3) return hold_event(argv[2]);
  if (mode == "window" && argc == 3) return window(argv[2]);
  // argv + 2 makes TITLE the first element that link_request reads.
  if ((mode == "post" || mode == "send") && argc == 6) return link_request(mode, argv + 2);
  if (mode == "messages") return messages();
  std::fprintf(stderr, "helper: unknown mode\n");
  return 2;
}
