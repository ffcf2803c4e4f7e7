#!/usr/bin/env bash
# The package installed (dpkg -i, as root) and each account run as quillfern@NAME.service runs it:
# its ExecStart, as the service user, in a mount namespace where the file system is read-only but
# for /etc/quillfern (ReadWritePaths=) and a private /tmp. Two accounts side by side:
#   - each verified with its own Token and refusing the other's;
#   - the operator's chat command on one is answered, saved into its file (owner and mode kept)
#     and still there after a restart;
#   - a welcome changed with --set and a reload on one leaves the other's answers as they were.
# The package is removed again at the end, and the two accounts' files with it.
#   as_unit.sh DEB
set -euo pipefail
deb="$1"
work="$(mktemp -d)"
accounts=(qftest-a qftest-b)
declare -A pid port admin
cleanup() {
  for account in "${accounts[@]}"; do
    [[ -n "${pid[$account]:-}" ]] && kill -9 "${pid[$account]}" 2>/dev/null || true
  done
  dpkg --purge quillfern >/dev/null 2>&1 || true
  rm -f /etc/quillfern/qftest-*.ini
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "as_unit.sh: failed at line $LINENO" >&2' ERR

# The accounts' files exist before the package is installed: its configuration gives them to
# the service user, as it does on an upgrade.
mkdir -p /etc/quillfern
for account in "${accounts[@]}"; do
  token="token-$account"
  {
    printf '[setting]\r\nToken=%s\r\n' "$token"
    printf '\xb9\xd8\xd7\xa2\xbb\xd8\xb8\xb4=welcome %s\r\n' "$account"  # 关注回复
    printf '[server]\r\nlisten=127.0.0.1\r\nport=0\r\nadmin=127.0.0.1:0\r\n'
    printf '[services]\r\nvideo_search=http://127.0.0.1:1\r\ncatalogue=http://127.0.0.1:1\r\n'
    printf '[admin]\r\nopenids=oOp\r\n'
  } >"/etc/quillfern/$account.ini"
  chmod 0644 "/etc/quillfern/$account.ini"
done
dpkg -i "$deb" >"$work/dpkg" 2>&1 || { cat "$work/dpkg" >&2; exit 1; }

owner_and_mode() { stat -c '%U:%G %a' "$1"; }
for account in "${accounts[@]}"; do
  [[ "$(owner_and_mode "/etc/quillfern/$account.ini")" == "quillfern:quillfern 600" ]] ||
    { echo "$account.ini: $(owner_and_mode "/etc/quillfern/$account.ini")" >&2; exit 1; }
done
[[ "$(stat -c '%U %a' /etc/quillfern)" == "quillfern 750" ]]

# Starts the account as its unit would, and reads where it listens.
start() {
  local account="$1"
  local unit=/usr/lib/systemd/system/quillfern@.service command writable
  command="$(sed -n 's/^ExecStart=//p' "$unit")"
  command="${command//%i/$account}"
  # What the unit lets the service write, and nothing more.
  writable="$(sed -n 's/^ReadWritePaths=//p' "$unit" | tr '\n' ' ')"
  : >"$work/$account.out"
  unshare -m --propagation private -- sh -c '
    for path in '"$writable"'; do mount --bind "$path" "$path"; done
    findmnt -rno TARGET | while read -r target; do
      case "$target" in /proc*|/sys*|/dev*) continue ;; esac
      case " '"$writable"' " in *" $target "*) continue ;; esac
      mount -o remount,bind,ro "$target" 2>/dev/null || true
    done
    mount -t tmpfs tmpfs /tmp
    exec setpriv --reuid quillfern --regid quillfern --init-groups --inh-caps=-all \
      --bounding-set=-all '"$command" >"$work/$account.out" 2>"$work/$account.err" &
  pid[$account]=$!
  for _ in $(seq 100); do
    grep -q '^admin on' "$work/$account.out" 2>/dev/null && break
    sleep 0.05
  done
  port[$account]="$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$account.out")"
  admin[$account]="$(sed -n 's/^admin on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$account.out")"
  [[ -n "${port[$account]}" && -n "${admin[$account]}" ]] ||
    { echo "$account did not start" >&2; cat "$work/$account.err" >&2; exit 1; }
}

stop() {
  kill -TERM "${pid[$1]}"
  wait "${pid[$1]}"
  pid[$1]=""
}

ask() {  # ask PORT REQUEST: the whole response
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf '%s' "$2" >&3
  cat <&3
  exec 3<&-
}

signature() { printf '%s\n' "$@" | LC_ALL=C sort | tr -d '\n' | sha1sum | cut -d' ' -f1; }

verify() {  # verify ACCOUNT TOKEN: the echo, or nothing
  local ts nonce=7
  ts="$(date +%s)"
  ask "${port[$1]}" "GET /wx?signature=$(signature "$2" "$ts" "$nonce")&echostr=E42&timestamp=$ts&nonce=$nonce HTTP/1.1"$'\r\n\r\n' |
    sed -n '/^\r$/,$p' | tail -n +2
}

said=0
say() {  # say ACCOUNT FROM TEXT: the reply's content (UTF-8)
  local ts nonce=8 body length
  ts="$(date +%s)"
  said=$((said + 1))
  body="<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[$2]]></FromUserName><CreateTime>$ts</CreateTime><MsgType><![CDATA[$4]]></MsgType>$3<MsgId>$said</MsgId></xml>"
  length="$(printf '%s' "$body" | wc -c)"
  ask "${port[$1]}" "POST /wx?signature=$(signature "token-$1" "$ts" "$nonce")&timestamp=$ts&nonce=$nonce HTTP/1.1"$'\r\n'"Content-Length: $length"$'\r\n\r\n'"$body" |
    sed -z -n 's/.*<Content><!\[CDATA\[\(.*\)\]\]><\/Content>.*/\1/p' | tr -d '\0'
}
text() { say "$1" "$2" "<Content><![CDATA[$3]]></Content>" text; }
welcome() { say "$1" oNew "<Event><![CDATA[subscribe]]></Event>" event; }

start qftest-a
start qftest-b
for account in "${accounts[@]}"; do
  other="${accounts[0]}"
  [[ "$account" == "$other" ]] && other="${accounts[1]}"
  [[ "$(verify "$account" "token-$account")" == "E42" ]] ||
    { echo "$account refused its own Token" >&2; exit 1; }
  [[ -z "$(verify "$account" "token-$other")" ]] ||
    { echo "$account took $other's Token" >&2; exit 1; }
done

# The operator's command is saved into the account's file, which stays the service's.
answer="$(text qftest-a oOp '#搜索词 搜')"
[[ "$answer" == "搜索词已设为：搜" ]] ||
  { echo "the command was answered: $answer" >&2; cat "$work/qftest-a.err" >&2; exit 1; }
grep -q $'=&#25628\r' /etc/quillfern/qftest-a.ini
[[ "$(owner_and_mode /etc/quillfern/qftest-a.ini)" == "quillfern:quillfern 600" ]]
[[ -z "$(ls /etc/quillfern | grep saving || true)" ]]

# A new welcome on one account, and its reload, leave the other's as it was.
/usr/bin/quillfern --settings /etc/quillfern/qftest-a.ini --set '关注回复=新的欢迎' >/dev/null
[[ "$(owner_and_mode /etc/quillfern/qftest-a.ini)" == "quillfern:quillfern 600" ]]
kill -HUP "${pid[qftest-a]}"
for _ in $(seq 50); do
  [[ "$(welcome qftest-a)" == "新的欢迎" ]] && break
  sleep 0.1
done
[[ "$(welcome qftest-a)" == "新的欢迎" ]] || { echo "the reload was not heard" >&2; exit 1; }
[[ "$(welcome qftest-b)" == "welcome qftest-b" ]]

# After a restart the word set by the command is still taken out of a title.
stop qftest-a
start qftest-a
answer="$(text qftest-a oU1 '搜变形金刚')"
[[ "$answer" == "关于您要观看的【变形金刚】为您找到了以下记录，请点击查看："* ]] ||
  { echo "after the restart: $answer" >&2; exit 1; }
stop qftest-a
stop qftest-b
grep -q 'quillfern: warning: the settings file' "$work/qftest-a.err" &&
  { echo "the service's own file was said to be open to all" >&2; exit 1; }
echo "installed; two accounts ran as their units"
