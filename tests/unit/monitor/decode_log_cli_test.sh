#!/usr/bin/env bash
# echolyte-cli decode-log: exit codes and output for a fill, a non-fill and unreadable input.
set -u
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # check <name> <expected-exit> <actual-exit>
    if [ "$2" != "$3" ]; then echo "FAIL $1: exit $3, expected $2"; fail=1; else echo "ok   $1"; fi
}

z=0000000000000000000000000000000000000000000000000000000000000000
w() { printf '%064x' "$1"; }
data="0x${z}$(w 12345)$(w 52000000)$(w 100000000)"
topic=0xd0a08e8c493f9c94f29311604c9de1b4e8c8d4c06bd0c789af57f2d65bfec0f6
log="{\"address\":\"0x4bFb41d5B3570DeFd03C39a9A4D8dE6Bd8B8982E\",\"topics\":[\"$topic\"],\"data\":\"$data\",\"transactionHash\":\"0xabc\",\"logIndex\":\"0x2\",\"removed\":false}"

echo "{\"jsonrpc\":\"2.0\",\"method\":\"eth_subscription\",\"params\":{\"subscription\":\"0x1\",\"result\":$log}}" >"$tmp/note.json"
out=$("$cli" decode-log "$tmp/note.json"); rc=$?
check "notification file" 0 $rc
for want in '"transactionHash":"0xabc"' '"side":"BUY"' '"asset":"12345"' '"price":0.52' \
            '"usdcSize":52.0' '"_source":"blockchain"' '"logIndex":"0x2"'; do
    case $out in *"$want"*) ;; *) echo "FAIL output lacks $want: $out"; fail=1 ;; esac
done
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || { echo "FAIL not one line"; fail=1; }

out=$(printf '%s' "$log" | "$cli" decode-log -); rc=$?
check "bare log on stdin" 0 $rc
case $out in *'"side":"BUY"'*) ;; *) echo "FAIL stdin output: $out"; fail=1 ;; esac

matched=0x174b3811690657c217184f89418266767c87e4805d09680c39fc9c031c0cab7c
out=$(printf '%s' "${log/$topic/$matched}" | "$cli" decode-log); rc=$?
check "other event" 3 $rc
[ -z "$out" ] || { echo "FAIL printed for a non-fill: $out"; fail=1; }
out=$(printf '%s' "${log/\"removed\":false/\"removed\":true}" | "$cli" decode-log -); rc=$?
check "removed log" 3 $rc
[ -z "$out" ] || { echo "FAIL printed for a removed log"; fail=1; }

printf 'not json' | "$cli" decode-log - >/dev/null 2>&1; check "no json" 2 $?
"$cli" decode-log "$tmp/missing.json" >/dev/null 2>&1; check "missing file" 2 $?
exit $fail
