#!/usr/bin/env bash
# Start-up and shut-down of the application as a user meets them: from exec to its window mapped (xdotool), on a
# first start (no settings yet), on later starts (the settings of the run before) and on a settings file of 16 MB,
# just under the size above which the file counts as damaged, with 230,000 keys (and one just over, which is refused
# and kept aside), and from SIGTERM to exit with the settings written. Each run has its own HOME, XDG_CONFIG_HOME and TMPDIR. Needs an X display: scripts/bench runs
# it under xvfb-run. Usage: bench/app_startup.sh <path of Sonaflint> [runs, default 7]
set -euo pipefail
app="$1"
runs="${2:-7}"
start_target_ms=2000
quit_target_ms=1000

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }

# One start and quit in the folder $1, on a copy of the settings file $2 when given; prints "<start ms> <quit ms>".
run_once() {
    local folder="$1" pid begin mapped ended status
    mkdir -p "$folder/home" "$folder/config" "$folder/tmp"
    local settings="$folder/config/Kelm Digital/Sonaflint2.xml"
    if [ -n "${2:-}" ]; then
        mkdir -p "$(dirname "$settings")"
        cp "$2" "$settings"
    fi
    begin=$(now_ms)
    HOME="$folder/home" XDG_CONFIG_HOME="$folder/config" TMPDIR="$folder/tmp" "$app" >"$folder/output.log" 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --name '^Sonaflint$' >/dev/null 2>&1; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "Sonaflint ended before its window showed:" >&2
            cat "$folder/output.log" >&2
            exit 1
        fi
        sleep 0.005
    done
    mapped=$(now_ms)
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    ended=$(now_ms)
    if [ "$status" -ne 0 ]; then
        echo "Sonaflint exited with status $status after SIGTERM" >&2
        exit 1
    fi
    # A later start that changed nothing has nothing to write; the file must be there all the same.
    if [ ! -s "$settings" ]; then
        echo "Sonaflint left no settings file on quitting: $settings" >&2
        exit 1
    fi
    echo "$((mapped - begin)) $((ended - mapped))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

first=()
later=()
quit=()
for ((i = 0; i < runs; ++i)); do
    read -r s q < <(run_once "$work/first-$i")
    first+=("$s")
    quit+=("$q")
done
# The first run of the shared folder writes the settings the later starts read.
run_once "$work/later" >/dev/null
for ((i = 0; i < runs; ++i)); do
    read -r s q < <(run_once "$work/later")
    later+=("$s")
    quit+=("$q")
done

# A settings file of the given size in bytes: a user's own keys up to it, in the layout the application writes.
make_settings() {
    awk -v size="$1" 'BEGIN {
        head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>"
        print head; written = length(head) + 1; tail = "</PROPERTIES>"
        for (i = 0; ; ++i) {
            line = sprintf("  <VALUE name=\"user-setting-%07d\" val=\"%s\"/>", i, "value of the user setting")
            if (written + length(line) + 1 + length(tail) + 1 > size) break
            print line; written += length(line) + 1
        }
        while (written + length(tail) + 1 < size) { printf " "; ++written }
        print tail
    }' >"$2"
}
limit=$((16 * 1024 * 1024))
make_settings "$limit" "$work/largest.xml"
make_settings "$((limit + 1))" "$work/too-large.xml"
if [ "$(stat -c %s "$work/largest.xml")" -ne "$limit" ] || [ "$(stat -c %s "$work/too-large.xml")" -ne "$((limit + 1))" ]; then
    echo "the settings files were not made at the sizes asked" >&2
    exit 1
fi
large=()
large_quit=()
refused=()
for ((i = 0; i < runs; ++i)); do
    read -r s q < <(run_once "$work/large-$i" "$work/largest.xml")
    large+=("$s")
    large_quit+=("$q")
    read -r s q < <(run_once "$work/refused-$i" "$work/too-large.xml")
    refused+=("$s")
    if [ ! -f "$work/refused-$i/config/Kelm Digital/Sonaflint2.xml.damaged" ]; then
        echo "the settings file over 16 MB was not kept aside" >&2
        exit 1
    fi
done
keys=$(grep -c '<VALUE' "$work/largest.xml")

first_median=$(printf '%s\n' "${first[@]}" | median)
later_median=$(printf '%s\n' "${later[@]}" | median)
quit_median=$(printf '%s\n' "${quit[@]}" | median)
verdict() { if [ "$1" -le "$2" ]; then echo "within ${2} ms"; else echo "OVER the ${2} ms target"; fi; }
echo "Sonaflint start-up ($runs runs each, $(nproc) cores):"
echo "  first start, exec to mapped window: median ${first_median} ms ($(verdict "$first_median" $start_target_ms)); runs: ${first[*]}"
echo "  later start, exec to mapped window: median ${later_median} ms ($(verdict "$later_median" $start_target_ms)); runs: ${later[*]}"
large_median=$(printf '%s\n' "${large[@]}" | median)
refused_median=$(printf '%s\n' "${refused[@]}" | median)
large_quit_median=$(printf '%s\n' "${large_quit[@]}" | median)
echo "  16 MB settings ($keys keys), start:  median ${large_median} ms ($(verdict "$large_median" $start_target_ms)); runs: ${large[*]}"
echo "  16 MB settings, SIGTERM to exit:    median ${large_quit_median} ms ($(verdict "$large_quit_median" $quit_target_ms)); runs: ${large_quit[*]}"
echo "  16 MB + 1 byte (refused), start:    median ${refused_median} ms ($(verdict "$refused_median" $start_target_ms)); runs: ${refused[*]}"
echo "  SIGTERM to exit, settings written:  median ${quit_median} ms ($(verdict "$quit_median" $quit_target_ms)); runs: ${quit[*]}"
