# Sourced by the tests, benchmarks and the demo that run in a network
# namespace of their own (unshare -n) with a client in a second one: the
# client's namespace, held by a process that waits for its end, and a veth
# pair between the two with a multicast route on each side.
#   netns_client HERE_IF HERE_IP THERE_IF THERE_IP   (addresses of one /24)
# sets client_pid (the caller ends it) and returns once both ends are up,
# non-zero with a message on stdout when a step fails; in_client runs a
# command in the client's namespace.

# netns_usable: true where this script can make network namespaces and veth
# pairs (root, ip and unshare); otherwise says why the caller skips.
netns_usable() {
    [ "$(id -u)" = 0 ] && command -v ip > /dev/null && unshare -n true 2> /dev/null && return 0
    echo "skipped: network namespaces need root, ip and unshare"
    return 1
}

# wait_until SECONDS COMMAND...: runs COMMAND every 100 ms until it succeeds.
wait_until() {
    limit=$(($1 * 10))
    shift
    n=0
    while ! "$@" > /dev/null 2>&1; do
        n=$((n + 1))
        [ "$n" -ge "$limit" ] && return 1
        sleep 0.1
    done
}

in_client() { nsenter -t "$client_pid" -n "$@"; }

netns_client() {
    netns_here=$1
    netns_there=$3
    unshare -n sh -c 'exec sleep 300' &
    client_pid=$!
    # The process exists before it has left this namespace: wait until its
    # namespace is another one, or the veth end would stay here.
    wait_until 5 netns_apart || { echo "no client namespace"; return 1; }
    ip link set lo up
    ip link add "$1" type veth peer name "$3" || { echo "cannot make a veth pair"; return 1; }
    wait_until 5 ip link set "$3" netns "$client_pid" || { echo "cannot move the veth end"; return 1; }
    ip addr add "$2/24" dev "$1"
    ip link set "$1" up
    ip route add 224.0.0.0/4 dev "$1"
    in_client ip link set lo up
    in_client ip addr add "$4/24" dev "$3"
    in_client ip link set "$3" up
    in_client ip route add 224.0.0.0/4 dev "$3"
    wait_until 10 netns_link_up || { echo "the veth pair does not come up"; return 1; }
}

netns_apart() {
    there=$(readlink "/proc/$client_pid/ns/net") && [ -n "$there" ] &&
        [ "$there" != "$(readlink /proc/self/ns/net)" ]
}

netns_link_up() {
    ip -o link show "$netns_here" | grep -q LOWER_UP &&
        in_client ip -o link show "$netns_there" | grep -q LOWER_UP
}

# netns_ipv6_settled IF: true once the client's IF has an IPv6 link-local
# address that is no longer tentative (libupnp, the UPnP library of VLC,
# does not start before).
netns_ipv6_settled() {
    in_client ip -6 -o addr show dev "$1" scope link | grep -q inet6 &&
        [ -z "$(in_client ip -6 -o addr show dev "$1" tentative)" ]
}

# The agent's media server in such a namespace, started and a folder served
# through the library as a host does it.  The caller defines ovms (the
# command-line host, under Wine or not); what failed is printed.
#   media_agent_start LOG COMMAND...   starts the agent (COMMAND...) in the
#       background with its output in LOG, sets agent_pid, and returns once
#       the agent answers (40 s at most).
#   media_serve NAME FOLDER [--hide PATH]... [SHARE OPTIONS...]   discovery
#       and streaming logs on, FOLDER shared (with its options), each PATH
#       hidden, the friendly name NAME, a scan waited for, the server started.
#   end_started PID...   ends each process given (empty ones skipped) and
#       waits for it.

media_agent_start() {
    media_log=$1
    shift
    "$@" > "$media_log" 2>&1 &
    agent_pid=$!
    wait_until 40 ovms state || { echo "the agent does not answer"; return 1; }
}

media_serve() {
    media_name=$1
    media_folder=$2
    shift 2
    # The --hide pairs out, the share options kept in "$@", in their order.
    media_hidden=""
    media_left=$#
    while [ "$media_left" -gt 0 ]; do
        if [ "$1" = --hide ] && [ "$media_left" -ge 2 ]; then
            media_hidden="$media_hidden$2
"
            shift 2
            media_left=$((media_left - 2))
        else
            set -- "$@" "$1"
            shift
            media_left=$((media_left - 1))
        fi
    done
    ovms set-log-state 3 > /dev/null || { echo "set-log-state"; return 1; }
    ovms share "$media_folder" "$@" > /dev/null || { echo "share"; return 1; }
    printf '%s' "$media_hidden" | while IFS= read -r media_path; do
        ovms hide "$media_path" > /dev/null || { echo "hide $media_path"; exit 1; }
    done || return 1
    ovms set-name "$media_name" > /dev/null || { echo "set-name"; return 1; }
    ovms scan --wait > /dev/null || { echo "scan"; return 1; }
    ovms start > /dev/null || { echo "start"; return 1; }
}

end_started() {
    for pid in "$@"; do
        # An if, not a list: a caller may run with set -e, and wait gives
        # the status of a process that was ended.
        if [ -n "$pid" ] && kill "$pid" 2> /dev/null; then
            wait "$pid" 2> /dev/null || true
        fi
    done
}
