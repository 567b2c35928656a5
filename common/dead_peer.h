// Dead-peer detection for the long-lived TCP connections of the scanner
// service. A peer whose cable was pulled or whose PC stopped sends nothing,
// not even a close, so a side that waits for it would wait forever: the
// server would keep the scanner busy or held, the client would wait for a
// file that never comes. With this on, the kernel probes a silent peer and
// gives up unacknowledged data after the same time, and the socket then
// reports the break as a close.
#pragma once

namespace talvik {

struct DeadPeerLimits {
  // Probes start after this much silence, follow each other at this
  // interval, and this many unanswered ones end the connection: a live peer's
  // kernel answers them whatever its program does, so only a lost peer ends.
  int idle_seconds = 60;
  int interval_seconds = 10;
  int probes = 6;
};

// Turns keepalive probes on for the connected stream socket `fd` and bounds
// unacknowledged data (TCP_USER_TIMEOUT) by idle + interval x probes. A
// kernel set up to probe sooner (net.ipv4.tcp_keepalive_*) keeps its shorter
// values. False when the socket refuses an option.
bool enable_dead_peer_detection(int fd, const DeadPeerLimits& limits = {});

}  // namespace talvik
