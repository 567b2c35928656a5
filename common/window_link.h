// Windows found by exact title from other processes on the same PC.
//
// Each published window listens on an abstract Unix socket named after its
// title (abstract names are per network namespace, so each simulated PC has
// its own set). A small framed request carries the message number, the two
// parameters and, for WM_COPYDATA, the bytes. A send waits for the handler's
// result; the receiver handles requests on its main context, one at a time.
// A title no window has is "not delivered": nothing is reported.
//
// Users: a request reaches only a window whose process this one trusts, and
// a window takes requests only from senders it trusts (local_trust.h); a
// refused request is "not delivered", logged on both sides. A post waits for
// the receiver to queue it (or refuse it).
//
// - A post joins the receiving thread's posted messages (FIFO with its own posts).
// - A send waits at most 120 s for the result (the handler may run a modal
//   dialog); a receiver that dies or hangs gives nullopt. The sending thread
//   dispatches nothing meanwhile, so a handler must not send back to its sender.
// - WM_COPYDATA carries at most 64 KiB (kMaxCopyData); more is refused (nullopt).
// - A window published by the calling thread itself is served directly, so a
//   program may send to its own title without waiting on itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talvik {

// Bytes a WM_COPYDATA may carry; the largest record the programs hand over is 1056.
constexpr size_t kMaxCopyData = 64 * 1024;

enum class Delivery { delivered, no_window, refused, failed };

bool window_exists(const std::string& title);
// A post that says why it was not delivered.
Delivery post_message(const std::string& title, uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);
// How the calling thread's last send or copy-data request ended.
Delivery last_delivery();
// Returns false when no window has that title.
bool post_to_window(const std::string& title, uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);
// The handler's result; nullopt when no window has that title or the link broke.
std::optional<intptr_t> send_to_window(const std::string& title, uint32_t id, uintptr_t wparam = 0,
                                       intptr_t lparam = 0);
// WM_COPYDATA: dw_data arrives as the message's lparam, the bytes as its data.
std::optional<intptr_t> send_copy_data(const std::string& title, uintptr_t dw_data,
                                       std::span<const uint8_t> bytes);

}  // namespace talvik
