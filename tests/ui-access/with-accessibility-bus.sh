#!/bin/sh
# Runs a test program (or its listing of cases) the way a screen reader's desktop runs it:
# on a session bus of its own, where the accessibility bus and its registry (at-spi2-core)
# start on demand, with the toolkit's bridge to them switched on. The other tests run
# without the bridge; this wrapper is only for the screen-reader tests.
unset NO_AT_BRIDGE GTK_A11Y
# The display ctest handed to the test (scripts/test.sh), which the test main takes too.
case "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" in
  id:[0-9]*)
    id="${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}"
    DISPLAY=":${id%%,*}"
    export DISPLAY
    ;;
esac
# A registry address left on the display by an earlier session would point at a bus that
# is gone: the bridge must ask this session's bus.
if [ -n "${DISPLAY:-}" ] && command -v xprop >/dev/null 2>&1; then
  xprop -root -remove AT_SPI_BUS >/dev/null 2>&1 || true
fi
exec dbus-run-session -- "$@"
