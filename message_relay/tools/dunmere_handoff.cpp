// dunmere-handoff: hands a text to the relay on this PC exactly as the sharing
// utility does (WM_COPYDATA with a MessageHandOff to the window "Dunmere",
// then message 1084), and a few other messages for scripts and tests.
//
//   dunmere-handoff DESTINATION TEXT       hand off and send; prints 1084's result
//   dunmere-handoff --size N DEST TEXT     the copy-data block cut or padded to N bytes
//   dunmere-handoff --reply N TEXT         presses Reply in window "Talvik Dunmere #N"
//   dunmere-handoff --quit                 message 1085: the relay ends
//
// Exit status: 0 when the result is 1, 1 when it is 0, 2 when the window does
// not exist, 3 for a usage error, 4 when the relay refused this user.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/local_trust.h"
#include "common/main_loop.h"
#include "common/program_info.h"
#include "common/system.h"
#include "common/window_link.h"
#include "message_relay/hand_off.h"

namespace {

constexpr int kExitDelivered = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNoWindow = 2;
constexpr int kExitUsage = 3;
constexpr int kExitRefused = 4;

constexpr char kUsage[] =
    "usage: dunmere-handoff [--size N] DESTINATION TEXT\n"
    "       dunmere-handoff --reply WINDOW-NUMBER TEXT\n"
    "       dunmere-handoff --quit\n"
    "       dunmere-handoff --help | --version\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int report(std::optional<intptr_t> result) {
  if (!result && talvik::last_delivery() == talvik::Delivery::refused) {
    std::printf("refused\n");
    return kExitRefused;
  }
  if (!result) {
    std::printf("no window\n");
    return kExitNoWindow;
  }
  std::printf("%ld\n", static_cast<long>(*result));
  return *result == 1 ? kExitDelivered : kExitFailed;
}

int hand_off(const std::string& destination, const std::string& message, size_t size) {
  std::vector<uint8_t> block = talvik::protocol::encode_message_hand_off({destination, message});
  block.resize(size, 0);
  if (!talvik::send_copy_data(talvik::dunmere::kMainWindowTitle, 0, block)) return report(std::nullopt);
  return report(talvik::send_to_window(talvik::dunmere::kMainWindowTitle, talvik::dunmere::kMsgSend));
}

int press_reply(const std::string& window_number, const std::string& reply) {
  std::string title = talvik::dunmere::kMessageWindowTitlePrefix + window_number;
  auto bytes = reinterpret_cast<const uint8_t*>(reply.data());
  return report(talvik::send_copy_data(title, talvik::dunmere::kPressReplyData, {bytes, reply.size()}));
}

}  // namespace

int main(int argc, char** argv) {
  if (talvik::version_asked(argc, argv)) {
    talvik::print_version("dunmere-handoff");
    return kExitDelivered;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf(
        "Hands a text to the message relay Dunmere of this PC, as the sharing utility does.\n%s"
        "Exit status: 0 delivered, 1 not delivered, 2 no relay running, 3 usage error,\n"
        "4 refused (this user may not talk to that relay).\n",
        kUsage);
    return kExitDelivered;
  }
  // It lives in tools/ of the application folder.
  talvik::local_trust::set_settings_folder(talvik::executable_path().parent_path().parent_path());
  if (args.size() == 1 && args[0] == "--quit") {
    switch (talvik::post_message(talvik::dunmere::kMainWindowTitle, talvik::dunmere::kMsgQuit)) {
      case talvik::Delivery::delivered:
        return kExitDelivered;
      case talvik::Delivery::refused:
        std::printf("refused\n");
        return kExitRefused;
      default:
        return kExitNoWindow;
    }
  }
  if (args.size() == 3 && args[0] == "--reply") return press_reply(args[1], args[2]);
  size_t size = talvik::protocol::kMessageHandOffSize;
  if (args.size() == 4 && args[0] == "--size") {
    char* end = nullptr;
    size = std::strtoul(args[1].c_str(), &end, 10);
    if (*end != '\0' || size > 2 * talvik::protocol::kMessageHandOffSize) return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return usage();
  return hand_off(args[0], args[1], size);
}
