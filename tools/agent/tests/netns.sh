# Sourced by the tests and benchmarks that run in a network namespace of
# their own (unshare -n) with a client in a second one: the client's
# namespace, held by a process that waits for its end, and a veth pair
# between the two with a multicast route on each side.
#   netns_client HERE_IF HERE_IP THERE_IF THERE_IP   (addresses of one /24)
# sets client_pid (the caller ends it) and returns once both ends are up,
# non-zero with a message on stdout when a step fails; in_client runs a
# command in the client's namespace.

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
