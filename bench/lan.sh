# The simulated LAN of the shell scripts (scripts/demo.sh, the benchmark):
# PCs made of network, UTS, PID and mount namespaces, joined by a bridge.
# Source it from a shell that already runs in a private network namespace
# (demo.sh and bench/run.sh do `unshare --net`), so that the bridge and every
# address vanish with that namespace; lan_up refuses to build the LAN anywhere
# else.
#
#   lan_up                      loopback and the bridge br0
#   lan_add_pc NAME DIR [N [SEGMENT]]
#                               a PC with host name NAME, working folder DIR and,
#                               when N is given, address $LAN_SUBNET.N on the bridge
#                               (without N, or with N empty, the PC has loopback
#                               only: no network). With SEGMENT the PC is called
#                               NAME-SEGMENT here and sits on a bridge of its own,
#                               br-SEGMENT: a second LAN with the same host names
#                               and addresses that never sees the first
#   in_pc NAME COMMAND...       runs a command inside the PC
#   lan_wait_serving NAME       waits (20 s at most) until a sharing server in
#                               the PC has bound TCP 300 and UDP 301
#   lan_down                    ends every PC (and all their processes)
#
# LAN_RATE (for example 1gbit or 100mbit), when set, limits what each PC
# sends to that rate with a token bucket, like a real link; otherwise the link
# is as fast as the machine can copy.

LAN_SUBNET=${LAN_SUBNET:-10.77.0}
declare -A LAN_HOLDER  # PC name -> pid of the unshare that owns its namespaces
declare -A LAN_INNER   # PC name -> pid of the PC's first process
declare -A LAN_DIR     # PC name -> the PC's working folder
declare -A LAN_CPU     # PC name -> the cores its programs run on (a taskset list); unset: any

lan_up() {
  # A namespace of our own has nothing but loopback until the LAN is built.
  local links
  links=$(ip -o link show) || return 1
  if grep -qv ': lo:' <<<"$links"; then
    echo "lan: this network namespace has interfaces besides loopback: not one of our own;" \
      "run under 'unshare --net'" >&2
    return 1
  fi
  ip link set lo up
  ip link add br0 type bridge
  ip link set br0 up
}

lan_add_pc() {
  local host=$1 dir=$2 number=${3:-} segment=${4:-} name=$1 bridge=br0
  if [ -n "$segment" ]; then
    name=$host-$segment
    bridge=br-$segment
    ip link show "$bridge" >/dev/null 2>&1 || { ip link add "$bridge" type bridge && ip link set "$bridge" up; }
  fi
  LAN_DIR[$name]=$dir
  mkdir -p "$dir/home" "$dir/run" "$dir/tmp"
  chmod 700 "$dir/run"
  # The PC knows its own name without asking a name server (saned looks it
  # up for every connection), and has no name server to ask.
  local address=127.0.1.1
  [ -z "$number" ] || address=$LAN_SUBNET.$number
  printf '127.0.0.1 localhost\n%s %s\n' "$address" "$host" >"$dir/hosts"
  : >"$dir/resolv.conf"
  unshare --net --uts --pid --mount --fork --kill-child -- \
    sh -c "hostname $host; ip link set lo up; mount --bind '$dir/hosts' /etc/hosts;
           mount --bind '$dir/resolv.conf' /etc/resolv.conf; exec sleep infinity" 2>/dev/null &
  LAN_HOLDER[$name]=$!
  local inner="" _
  for _ in $(seq 100); do
    inner=$(cat "/proc/${LAN_HOLDER[$name]}/task/${LAN_HOLDER[$name]}/children" 2>/dev/null | tr -d ' ')
    [ -n "$inner" ] && [ "$(readlink "/proc/$inner/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
  done
  [ -n "$inner" ] || { echo "lan: PC $name did not start" >&2; return 1; }
  LAN_INNER[$name]=$inner
  [ -n "$number" ] || return 0
  ip link add "v$name" type veth peer name eth0 netns "$inner"
  ip link set "v$name" master "$bridge" up
  in_pc "$name" ip addr add "$LAN_SUBNET.$number/24" dev eth0
  in_pc "$name" ip link set eth0 up
  in_pc "$name" ip route add default dev eth0
  if [ -n "${LAN_RATE:-}" ]; then
    # A bucket of 1 MB: larger than one timer tick's worth at any rate used here.
    in_pc "$name" tc qdisc add dev eth0 root tbf rate "$LAN_RATE" burst 1mb latency 50ms
  fi
}

in_pc() {
  local name=$1 dir=${LAN_DIR[$1]}
  shift
  local cpu=()
  [ -n "${LAN_CPU[$name]:-}" ] && cpu=(taskset -c "${LAN_CPU[$name]}")
  nsenter -t "${LAN_INNER[$name]}" --net --uts --pid --mount -- "${cpu[@]}" \
    env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_CACHE_HOME="$dir/home/.cache" TMPDIR="$dir/tmp" QT_QPA_PLATFORM=offscreen "$@"
}

lan_wait_serving() {
  local sockets _
  for _ in $(seq 200); do
    sockets=$(in_pc "$1" ss -ltun 2>/dev/null || true)
    grep -q ':300 ' <<<"$sockets" && grep -q ':301 ' <<<"$sockets" && return 0
    sleep 0.1
  done
  return 1
}

lan_down() {
  local name
  # Killing a PC's first process ends every process of its PID namespace.
  for name in "${!LAN_INNER[@]}"; do
    kill -KILL "${LAN_INNER[$name]}" 2>/dev/null || true
  done
  for name in "${!LAN_HOLDER[@]}"; do
    wait "${LAN_HOLDER[$name]}" 2>/dev/null || true
  done
  LAN_INNER=()
  LAN_HOLDER=()
}
