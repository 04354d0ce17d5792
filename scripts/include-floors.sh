#!/usr/bin/env bash
# Checks that the includes point down: each folder includes only folders on
# its own floor or below it, and every include that runs back up is named
# with its file and line (exit status 1). It checks include direction,
# nothing else. The floors, lowest first:
#   res, platform/machine
#   platform/win32, platform/qerd     the layer and the driver's inner side it calls
#   platform/mfc, platform/upload
#   sdk/core, sdk/driver
#   sdk/bus, sdk/software
#   sdk/cpu, sdk/firmware, sdk/storage
#   sdk/display
#   sdk/chipset
#   sdk/hwmon
#   sdk (the root's interface factory, sdk/interfaces.cpp)
#   app
# Shared headers of a protocol or a format may be included from any floor:
#   sdk/driver/ioctl.h   the driver's I/O control codes and buffer layouts, which
#                        the layer and the driver's inner side speak as well
#   platform/qerd/image.h  the driver image descriptor, which the resource table
#                        holds and the service manager checks before it starts the driver
#   app/settings.h       the settings and their rules, which the stand-in upload
#                        service reads exactly as the reporter does
# No pipefail: a batch of files without an include makes grep answer 1,
# and only the verdict at the end of the pipe counts.
set -eu
cd "$(dirname "$0")/.."

find app platform res sdk -type f \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null | LC_ALL=C sort -z |
  xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk '
    function folder(path,    n, p) {
      n = split(path, p, "/")
      if (p[1] == "sdk" || p[1] == "platform") return n > 2 ? p[1] "/" p[2] : p[1]
      return p[1]
    }
    BEGIN {
      split("res platform/machine|platform/win32 platform/qerd|platform/mfc platform/upload|" \
            "sdk/core sdk/driver|sdk/bus sdk/software|sdk/cpu sdk/firmware sdk/storage|" \
            "sdk/display|sdk/chipset|sdk/hwmon|sdk|app", floors, "|")
      for (i in floors) { n = split(floors[i], names, " "); for (j = 1; j <= n; ++j) floor[names[j]] = i + 0 }
      shared["sdk/driver/ioctl.h"] = 1
      shared["platform/qerd/image.h"] = 1
      shared["app/settings.h"] = 1
      bad = 0
    }
    {
      split($0, parts, ":"); file = parts[1]; line = parts[2]
      if (!match($0, /"[^"]+"/)) next
      target = substr($0, RSTART + 1, RLENGTH - 2)
      if (target in shared) next
      from = folder(file); to = folder(target)
      if (!(from in floor) || !(to in floor)) next
      if (floor[to] > floor[from]) {
        printf "include-floors: %s:%s includes %s, above %s\n", file, line, target, from
        bad = 1
      }
    }
    END { exit bad }'
