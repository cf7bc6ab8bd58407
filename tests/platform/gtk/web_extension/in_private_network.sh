#!/bin/sh
# in_private_network.sh HOSTS COMMAND...
# Runs COMMAND in network and mount namespaces of its own, with the loopback
# interface up and HOSTS in place of /etc/hosts, so that a name that is not
# loopback by name reaches the test's servers. The interface gets an address
# besides 127.0.0.1: without one, name lookups that ask only for the address
# families in use (as the engine's do) find nothing. Needs root: elsewhere the
# command runs as it is, and tests that need the name say so and skip.
hosts=$1
shift
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null 2>&1 && unshare --mount --net true 2>/dev/null; then
  exec unshare --mount --net sh -c '
    ip link set lo up && ip address add 10.254.0.1/32 dev lo && mount --bind "$0" /etc/hosts && exec "$@"' \
    "$hosts" "$@"
fi
exec "$@"
