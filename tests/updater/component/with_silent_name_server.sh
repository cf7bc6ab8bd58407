#!/bin/sh
# with_silent_name_server.sh RESOLV_CONF NSSWITCH_CONF COMMAND...
# Runs COMMAND in network and mount namespaces of its own, with the loopback
# interface up and RESOLV_CONF and NSSWITCH_CONF in place of the system's, so
# that a name is asked of 127.0.0.1 and of nothing else: no query leaves the
# namespace. Needs root: elsewhere the command runs as it is, without
# ORVANE_SILENT_NAME_SERVER, and the tests that need it skip.
resolv=$1
nsswitch=$2
shift 2
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null 2>&1 && unshare --mount --net true 2>/dev/null; then
  exec unshare --mount --net sh -c '
    nsswitch=$1 && shift &&
    ip link set lo up && mount --bind "$0" /etc/resolv.conf && mount --bind "$nsswitch" /etc/nsswitch.conf &&
    ORVANE_SILENT_NAME_SERVER=1 exec "$@"' "$resolv" "$nsswitch" "$@"
fi
exec "$@"
