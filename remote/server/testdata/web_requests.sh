#!/usr/bin/env bash
# The web server's static files through curl and socat, against a running VexilServer.
#
#   web_requests.sh HOST PORT PANEL_ROOT OUTSIDE OTHER_ADDRESS
#
# The server serves HTTP on HOST:PORT with the default web root, the storage folder "\Storage Card" and a
# POST cap of 1000 bytes, and the test extensions QXGEchoTest.so (unloaded after each request) and
# QXGEchoKeep.so (stays loaded) in its extension folder "\Windows\QXG"; OUTSIDE is a folder beside the
# panel root; OTHER_ADDRESS is a second own address of the host, from which PUT is refused. Prints one line per case ("ok" or "FAIL") and ends with 1 when a
# case failed.
set -u
host=$1 port=$2 root=$3 outside=$4 other=$5
url="http://$host:$port"
web="$root/Flash Storage/qzVantorRuntime/Project/WebRoot"
failed=0
# No request may hang the script.
curl() { command curl --max-time 10 "$@"; }

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected [$2], got [$3]"
    failed=1
  fi
}

mkdir -p "$web/a" "$root/qzVantorRuntime/Project/WebRoot/Alarms" "$outside/folder" \
  "$root/Storage Card/qzVantorRuntime/Project/WebRoot"
printf 'index page' >"$web/index.html"
printf 'b in a' >"$web/a/b.htm"
printf 'b at the root' >"$web/b.htm"
printf '<alarms/>' >"$root/qzVantorRuntime/Project/WebRoot/Alarms/list.xml"
printf 'only on the storage card' >"$root/Storage Card/qzVantorRuntime/Project/WebRoot/card.txt"
printf 'delete me' >"$web/del.txt"
printf 'upload' >"$root/up.txt"
printf 'held' >"$web/held.htm"
printf 'secret' >"$outside/secret.txt"
printf 'secret too' >"$outside/folder/inside.txt"
ln -s "$outside/secret.txt" "$web/link.txt"
ln -s "$outside/folder" "$web/out"

# The status of one request: the table's cases.
status_cases=(
  "GET the index|200|$url/index.html"
  "GET a missing file|404|$url/missing.htm"
  "GET /Alarms/list.xml from the root without its first folder|200|$url/Alarms/list.xml"
  "GET a file only in the storage folder's web root|200|$url/card.txt"
  "a folder is no file|403|$url/a"
  "PUT without Content-Length|411|-X PUT $url/nolength.txt"
  "a method not in the table|405|-X BREW $url/pot"
  "HEAD of an extension|405|-I $url/qxg/QXGEchoTest.dll"
  "POST to a file|501|-d x=1 $url/index.html"
  "POST above the cap|413|-d $(head -c 2000 /dev/zero | tr '\0' 'x') $url/qxg/x.dll"
  "escape /../ as it is|404|--path-as-is $url/../../../etc/passwd"
  "escape %2e%2e/|404|$url/%2e%2e/%2e%2e/%2e%2e/etc/passwd"
  "escape %5c..%5c|404|$url/%5c..%5c..%5c..%5cetc/passwd"
  "a drive form|404|$url/C:/x"
  "a link to a file outside|404|$url/link.txt"
  "a link to a folder outside|404|$url/out/inside.txt"
  "PUT through a link to a folder outside|404|-T $root/up.txt $url/out/new.txt"
  "DELETE through a link to a folder outside|404|-X DELETE $url/out/inside.txt"
  "PUT from another address|403|--interface $other -T $root/up.txt http://$other:$port/remote.txt"
  "DELETE from another address|403|--interface $other -X DELETE http://$other:$port/index.html"
)
for line in "${status_cases[@]}"; do
  IFS='|' read -r name expected args <<<"$line"
  # shellcheck disable=SC2086
  check "$name" "$expected" "$(curl -s -o /dev/null -w '%{http_code}' $args)"
done
check "nothing outside was touched" "folder secret.txt" "$(ls "$outside" | tr '\n' ' ' | sed 's/ $//')"
check "nothing came from another address" "no" "$([ -e "$web/remote.txt" ] && echo yes || echo no)"

# The heads in their order, and a body.
check "the head of a file, in order" \
  "HTTP/1.1 200 OK|Server|Date|Content-Type|Last-Modified|Expires|Cache-Control|Content-Length|" \
  "$(curl -sI "$url/index.html" | tr -d '\r' | sed -n '1p;2,$s/:.*//p' | tr '\n' '|')"
check "the values of the head" "VEXIL/1.0 text/html must-revalidate 10" \
  "$(curl -sI "$url/index.html" | tr -d '\r' | awk -F': ' '/^(Server|Content-Type|Cache-Control|Content-Length):/ {printf "%s ", $2}' | sed 's/ $//')"
head -c 3000000 /dev/urandom >"$web/big.bin"
check "a 3 MB file arrives whole" "same" "$(curl -s "$url/big.bin" | cmp -s - "$web/big.bin" && echo same || echo differs)"
check "/a/../b.htm reads a\\b.htm" "b in a" "$(curl -s --path-as-is "$url/a/../b.htm")"
check "/ serves the default file" "index page" "$(curl -s "$url/")"
lm=$(curl -sI "$url/index.html" | tr -d '\r' | sed -n 's/^Last-Modified: //p')
check "If-Modified-Since equal to Last-Modified: 304 without a body" "304 0" \
  "$(curl -s -o /dev/null -w '%{http_code} %{size_download}' -H "If-Modified-Since: $lm" "$url/index.html")"
check "If-Modified-Since another time: the file" "200 10" \
  "$(curl -s -o /dev/null -w '%{http_code} %{size_download}' -H "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT" "$url/index.html")"
check "BREW's page" "<HTML><HEAD><TITLE>Method Not Allowed</TITLE></HEAD><BODY><H1>405: Method Not Allowed</H1>" \
  "$(curl -s -X BREW "$url/pot" | grep -o '^.*405: Method Not Allowed</H1>')"

# PUT and DELETE.
printf 'put body' >"$root/put.txt"
check "PUT new/dir/f.txt makes both folders" "201" "$(curl -s -o /dev/null -w '%{http_code}' -T "$root/put.txt" "$url/new/dir/f.txt")"
check "PUT it again" "200" "$(curl -s -o /dev/null -w '%{http_code}' -T "$root/put.txt" "$url/new/dir/f.txt")"
check "what PUT stored" "put body" "$(cat "$web/new/dir/f.txt")"
check "PUT without Content-Length leaves the file" "put body" \
  "$(curl -s -o /dev/null -X PUT "$url/new/dir/f.txt"; cat "$web/new/dir/f.txt")"
check "DELETE" "200" "$(curl -s -o /dev/null -w '%{http_code}' -X DELETE "$url/del.txt")"
check "DELETE again" "404" "$(curl -s -o /dev/null -w '%{http_code}' -X DELETE "$url/del.txt")"
check "the file is gone" "no" "$([ -e "$web/del.txt" ] && echo yes || echo no)"

# Connections: HTTP/1.1 keeps one for both requests, HTTP/1.0 ends it after each.
check "HTTP/1.1 keeps the connection" "1" \
  "$(curl -s -o /dev/null -o /dev/null -w '%{num_connects}\n' "$url/index.html" "$url/b.htm" | awk '{ s += $1 } END { print s }')"
check "HTTP/1.0 closes the connection" "2" \
  "$(curl -s --http1.0 -o /dev/null -o /dev/null -w '%{num_connects}\n' "$url/index.html" "$url/b.htm" | awk '{ s += $1 } END { print s }')"

# A file that another process holds without sharing: 409 after the second try, a second later.
flock -x "$web/held.htm" sleep 4 &
holder=$!
sleep 0.3
read -r code seconds <<<"$(curl -s -o /dev/null -w '%{http_code} %{time_total}' "$url/held.htm")"
check "a file held without sharing" "409" "$code"
check "the answer came after about a second" "yes" "$(awk -v t="$seconds" 'BEGIN { print (t >= 0.9 && t < 3) ? "yes" : "no" }')"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# Heads at the limit: 4096 bytes are served, 4097 get 413.
head_of() {  # a GET head of exactly $1 bytes
  local pad=$(($1 - 33))
  printf 'GET /index.html HTTP/1.1\r\nX: %s\r\n\r\n' "$(head -c "$pad" /dev/zero | tr '\0' 'p')"
}
check "the head is 4097 bytes" "4097" "$(head_of 4097 | wc -c)"
check "a head of 4096 bytes" "HTTP/1.1 200 OK" "$(head_of 4096 | socat -t 2 - "TCP:$host:$port" | head -1 | tr -d '\r')"
check "a head of 4097 bytes" "HTTP/1.1 413 Request Entity Too Large" \
  "$(head_of 4097 | socat -t 2 - "TCP:$host:$port" | head -1 | tr -d '\r')"

# Web extensions, from the extension folder whatever folder the URL names.
loads="$root/extension_loads.txt"
ext="$url/qxg/QXGEchoTest.dll"
check "an extension's answer through the write callback" \
  "200|close|text/html|method=GET query=x=1&y=2 requests=1 body=" \
  "$(curl -s -D - "$ext?x=1&y=2" | tr -d '\r' | awk -F': ' 'NR == 1 { printf "%s|", $0 ~ / 200 OK$/ ? 200 : $0 }
      /^Connection:/ { printf "%s|", $2 } /^Content-type:/ { printf "%s|", $2 } /^method=/ { printf "%s", $0 }')"
connects() {  # the connections curl made for its transfers, or "failed" when one did not complete
  { curl -s "$@" -w '%{num_connects}\n' || echo failed; } | awk '/failed/ { f = 1 } { s += $1 } END { print f ? "failed" : s }'
}
check "loaded afresh for each request" "requests=1 requests=1" \
  "$(for u in "$url/a/b/QXGEchoTest.dll" "$url/QXGEchoTest.dll?"; do curl -s "$u" | grep -o 'requests=[0-9]*'; done | paste -sd' ')"
check "the connection ends after a reply without a head of its own" "2" \
  "$(connects -o /dev/null -o /dev/null "$ext" "$ext")"
check "its own head through server support" "method=GET query=head requests=1 body=" "$(curl -s "$ext?head")"
check "and the connection stays" "1" "$(connects -o /dev/null -o /dev/null "$ext?head" "$ext?head")"
check "its own head without a length: the reply ends with the connection" "2" \
  "$(connects -o /dev/null -o /dev/null "$ext?bare" "$ext?bare")"
check "the head it sent" "text/plain 38" \
  "$(curl -s -D - -o /dev/null "$ext?head" | tr -d '\r' | awk -F': ' '/^Content-Type:/ { t = $2 } /^Content-Length:/ { l = $2 } END { print t, l }')"
check "a POST's body" "method=POST query=p requests=1 body=a=1&b=2" "$(curl -s -d 'a=1&b=2' "$ext?p")"
check "a POST without a body" "method=POST query= requests=1 body=" "$(curl -s -X POST -H 'Content-Length: 0' "$ext")"
check "an extension that stays loaded counts its requests" "requests=1 requests=2 requests=3" \
  "$(for i in 1 2 3; do curl -s "$url/x/QXGEchoKeep.dll"; echo; done | sed 's/.*\(requests=[0-9]*\).*/\1/' | paste -sd' ')"
check "an extension that fails without answering" "400" "$(curl -s -o /dev/null -w '%{http_code}' "$ext?fail")"
check "an extension that faults" "400" "$(curl -s -o /dev/null -w '%{http_code}' "$ext?crash")"
check "the server still answers" "200" "$(curl -s -o /dev/null -w '%{http_code}' "$ext")"
check "no such extension" "404" "$(curl -s -o /dev/null -w '%{http_code}' "$url/qxg/Nothing.dll")"
check "a library PUT into the web root" "201" \
  "$(curl -s -o /dev/null -w '%{http_code}' -T "$root/Windows/QXG/QXGEchoTest.so" "$url/uploaded/Evil.dll")"
check "is never run" "404 404" \
  "$(curl -s -o /dev/null -o /dev/null -w '%{http_code} ' "$url/uploaded/Evil.dll" "$url/uploaded/Evil.dll?x" | sed 's/ $//')"
# QXGEchoTest: one load for each of the 16 requests above that reached it; QXGEchoKeep: one for its three.
check "the loads" "QXGEchoKeep.so 1, QXGEchoTest.so 16, Evil 0" \
  "$(printf 'QXGEchoKeep.so %s, QXGEchoTest.so %s, Evil %s' "$(grep -cx QXGEchoKeep.so "$loads")" \
     "$(grep -cx QXGEchoTest.so "$loads")" "$(grep -ci evil "$loads")")"

# main.html in the web root wins over the default file once the settings are read again (every 10 s).
printf 'main page' >"$web/main.html"
page=""
for _ in $(seq 1 60); do
  page=$(curl -s "$url/")
  [ "$page" == "main page" ] && break
  sleep 0.25
done
check "main.html wins" "main page" "$page"

exit $failed
