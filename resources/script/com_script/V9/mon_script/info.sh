#!/usr/bin/env bash
# Writes one sample of this server, as one JSON document, to output.stats beside this script.
#
# It stays on every server it reaches, and runs every few seconds, so it uses the shell's own
# builtins and only df and mv as children (sleep only where the shell cannot wait by itself). Rates are taken over one second of counters:
# figures since boot would show a busy server as idle. The document always holds every section,
# whatever the arguments ask for.

# The readers fill the caller's associative arrays through name references, which the checker
# takes for plain strings or unused ones.
# shellcheck disable=SC2178,SC2004,SC2034
set -u
export LC_ALL=C

# True when $1 holds a character that JSON escapes: texts are checked together, and escaped one by
# one only then.
needs_escape() {
  [[ $1 == *[\"\\[:cntrl:]]* ]]
}

# REPLY = $1 as the inside of a JSON string: mount points and os-release values can hold anything.
json_escape() {
  local text=$1 out="" c code i
  if [[ $text != *[\"\\[:cntrl:]]* ]]; then
    REPLY=$text
    return
  fi
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      '"') out+='\"' ;;
      '\') out+='\\' ;;
      $'\n') out+='\n' ;;
      $'\r') out+='\r' ;;
      $'\t') out+='\t' ;;
      [[:cntrl:]])
        printf -v code '%d' "'$c"
        printf -v c '\\u%04x' "$code"
        out+=$c
        ;;
      *) out+=$c ;;
    esac
  done
  REPLY=$out
}

# The seconds since boot in hundredths.
uptime_centis() {
  local up rest
  read -r up rest </proc/uptime
  REPLY=$((10#${up/./}))
}

# The proc readers below take a file whole with mapfile and split its lines into words themselves
# (main turns globbing off for that). A read per line costs far more: read seeks back after each
# line, and the kernel builds a proc file again from its start at every seek (/proc/stat sums the
# interrupts of every cpu each time); a here-string comes through a pipe, which read takes one
# byte per system call.

# name → its line, for every cpu line of /proc/stat (cpu_section adds up the counters).
read_cpu() {
  local -n into=$1
  local line name
  local -a lines
  mapfile -t lines </proc/stat
  for line in "${lines[@]}"; do
    [[ $line == cpu* ]] || break
    name=${line%%[$' \t']*}
    into[$name]=$line
    CPU_ORDER+=("$name")
  done
}

# kernel name → "sectors_read sectors_written" of /proc/diskstats.
read_disks() {
  local -n into=$1
  local line
  local -a lines
  mapfile -t lines </proc/diskstats
  for line in "${lines[@]}"; do
    set -- $line
    [[ -n ${3-} ]] || continue
    into[$3]="${6-} ${10-}"
  done
}

# interface → "rx_bytes tx_bytes" of /proc/net/dev, without lo.
read_net() {
  local -n into=$1
  local line name
  local -a lines
  mapfile -t lines </proc/net/dev
  for line in "${lines[@]:2}"; do
    name=${line%%:*}
    name=${name//[[:space:]]/}
    [[ $name == lo || -z $name ]] && continue
    set -- ${line#*:}
    into[$name]="$1 $9"
    NET_ORDER+=("$name")
  done
}

# Per cpu: the growth of total, idle (idle + iowait), user (user + nice) and system (system + irq +
# softirq) between the two lines, never negative (a counter that went back gives 0). A column an
# older kernel lacks counts 0; a cpu missing from the first read counts from 0.
cpu_section() {
  local -n before=$1 after=$2
  local name out="" sep="" t0 i0 u0 s0 dt di du ds
  for name in "${CPU_ORDER[@]}"; do
    set -- ${before[$name]-}
    ((t0 = ${2:-0} + ${3:-0} + ${4:-0} + ${5:-0} + ${6:-0} + ${7:-0} + ${8:-0} + ${9:-0},
      i0 = ${5:-0} + ${6:-0}, u0 = ${2:-0} + ${3:-0}, s0 = ${4:-0} + ${7:-0} + ${8:-0}))
    set -- ${after[$name]}
    ((dt = ${2:-0} + ${3:-0} + ${4:-0} + ${5:-0} + ${6:-0} + ${7:-0} + ${8:-0} + ${9:-0} - t0,
      di = ${5:-0} + ${6:-0} - i0, du = ${2:-0} + ${3:-0} - u0, ds = ${4:-0} + ${7:-0} + ${8:-0} - s0,
      dt = dt < 0 ? 0 : dt, di = di < 0 ? 0 : di, du = du < 0 ? 0 : du, ds = ds < 0 ? 0 : ds))
    out+="$sep{\"name\":\"$name\",\"loadUser\":$du,\"loadSystem\":$ds,\"loadIdle\":$di,\"loadTotal\":$dt}"
    sep=,
  done
  REPLY="[$out]"
}

per_second() {  # bytes, centiseconds → bytes per second
  local bytes=$1 centis=$2
  ((bytes < 0)) && bytes=0
  ((centis <= 0)) && centis=100
  REPLY=$((bytes * 100 / centis))
  return 0
}

memory_section() {
  local line total=0 free=0 available=-1 buffers=0 cached=0 reclaimable=0 swap_total=0 swap_free=0
  local -a lines
  mapfile -t lines </proc/meminfo
  # Only the lines asked for are split.
  for line in "${lines[@]}"; do
    case $line in
      MemTotal:*) set -- $line; total=${2-} ;;
      MemFree:*) set -- $line; free=${2-} ;;
      MemAvailable:*) set -- $line; available=${2-} ;;
      Buffers:*) set -- $line; buffers=${2-} ;;
      Cached:*) set -- $line; cached=${2-} ;;
      SReclaimable:*) set -- $line; reclaimable=${2-} ;;
      SwapTotal:*) set -- $line; swap_total=${2-} ;;
      SwapFree:*) set -- $line; swap_free=${2-} ;;
    esac
  done
  local buffcache=$((buffers + cached + reclaimable)) used
  if ((available >= 0)); then
    used=$((total - available))
  else
    used=$((total - free - buffcache))
  fi
  ((used < 0)) && used=0
  local swap_used=$((swap_total - swap_free))
  ((swap_used < 0)) && swap_used=0
  REPLY="{\"total\":$total,\"free\":$free,\"used\":$used,\"buffcache\":$buffcache,\"swapTotal\":$swap_total,\"swapUsed\":$swap_used,\"swapFree\":$swap_free}"
}

# -l keeps a hung network mount from hanging every sample. df writes its table into the file
# $1 (the document's own partial file, written over later), which read takes in blocks; read
# splits the columns, the mount point last with the spaces it may hold.
fs_size_section() {
  local listing=$1 out="" sep="" source fstype size used avail pcent target _
  local -a columns=(source fstype size avail pcent target)
  { df -l -k --output=source,fstype,size,avail,pcent,target >"$listing"; } 2>/dev/null
  if [[ ! -s $listing ]]; then
    { df -lkPT >"$listing"; } 2>/dev/null
    columns=(source fstype size used avail pcent target)
  fi
  if [[ -s $listing ]]; then
    {
      read -r _
      while read -r "${columns[@]}"; do
        [[ -n $size && $size != *[!0-9]* && -n $avail && $avail != *[!0-9]* ]] || continue
        if needs_escape "$source$fstype$pcent$target"; then
          json_escape "$source"; source=$REPLY
          json_escape "$fstype"; fstype=$REPLY
          json_escape "$pcent"; pcent=$REPLY
          json_escape "$target"; target=$REPLY
        fi
        out+="$sep{\"fs\":\"$source\",\"type\":\"$fstype\",\"size\":$size,\"available\":$avail,\"percent\":\"$pcent\",\"mount\":\"$target\"}"
        sep=,
      done
    } <"$listing"
  fi
  REPLY="[$out]"
}

fs_stats_section() {
  local -n before=$1 after=$2
  local centis=$3 out="" sep="" dir name size device
  local -a blocks
  set +f
  blocks=(/sys/block/*)
  set -f
  for dir in "${blocks[@]}"; do
    name=${dir##*/}
    [[ $name == loop* || $name == ram* || $name == zram* ]] && continue
    [[ -r $dir/size ]] || continue
    read -r size <"$dir/size"
    [[ -n $size && $size != *[!0-9]* ]] && ((size > 0)) || continue
    device=$name
    [[ -r $dir/dm/name ]] && read -r device <"$dir/dm/name"
    set -- ${before[$name]:-0 0} ${after[$name]:-0 0}
    per_second $((($3 - $1) * 512)) "$centis"
    local rx=$REPLY
    per_second $((($4 - $2) * 512)) "$centis"
    local wx=$REPLY
    if needs_escape "$device$name"; then
      json_escape "$device"; device=$REPLY
      json_escape "$name"; name=$REPLY
    fi
    out+="$sep{\"device\":\"$device\",\"rxPerSec\":$rx,\"wxPerSec\":$wx,\"source\":\"$name\"}"
    sep=,
  done
  REPLY="[$out]"
}

network_section() {
  local -n before=$1 after=$2
  local centis=$3 out="" sep="" name
  for name in "${NET_ORDER[@]}"; do
    set -- ${before[$name]:-0 0} ${after[$name]:-0 0}
    local rx1=$3 tx1=$4
    per_second $((rx1 - $1)) "$centis"
    local rxs=$REPLY
    per_second $((tx1 - $2)) "$centis"
    local txs=$REPLY
    json_escape "$name"
    out+="$sep{\"name\":\"$REPLY\",\"rxBytes\":$rx1,\"txBytes\":$tx1,\"rxBytesPerSec\":$rxs,\"txBytesPerSec\":$txs}"
    sep=,
  done
  REPLY="[$out]"
}

# One os-release value: one level of quotes stripped; the file is read, never sourced.
unquote() {
  local value=$1
  if [[ $value == \"*\" || $value == \'*\' ]] && ((${#value} >= 2)); then
    value=${value:1:${#value}-2}
  fi
  REPLY=$value
}

os_section() {
  local type="" id="" version="" version_id="" pretty="" file key value
  [[ -r /proc/sys/kernel/ostype ]] && read -r type </proc/sys/kernel/ostype
  for file in /etc/os-release /usr/lib/os-release; do
    [[ -r $file ]] || continue
    while IFS='=' read -r key value; do
      case $key in
        ID) unquote "$value"; id=$REPLY ;;
        VERSION) unquote "$value"; version=$REPLY ;;
        VERSION_ID) unquote "$value"; version_id=$REPLY ;;
        PRETTY_NAME) unquote "$value"; pretty=$REPLY ;;
      esac
    done <"$file"
    break
  done
  if needs_escape "$type$id$version$version_id$pretty"; then
    json_escape "$type"; type=$REPLY
    json_escape "$id"; id=$REPLY
    json_escape "$version"; version=$REPLY
    json_escape "$version_id"; version_id=$REPLY
    json_escape "$pretty"; pretty=$REPLY
  fi
  REPLY="{\"type\":\"$type\",\"id\":\"$id\",\"version\":\"$version\",\"versionId\":\"$version_id\",\"prettyName\":\"$pretty\"}"
}

time_section() {
  local zone name="" up rest millis
  printf -v zone '%(%z)T' -1
  if [[ -n ${TZ:-} ]]; then
    name=$TZ
  elif [[ -r /etc/timezone ]]; then
    read -r name </etc/timezone
  elif [[ -L /etc/localtime ]]; then
    local target
    target=$(readlink /etc/localtime 2>/dev/null)
    name=${target#*zoneinfo/}
  fi
  read -r up rest </proc/uptime
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    local now=${EPOCHREALTIME/[.,]/}
    millis=$((10#$now / 1000))
  else
    printf -v millis '%(%s)T' -1
    millis=$((millis * 1000))
  fi
  if needs_escape "$zone$name"; then
    json_escape "$zone"; zone=$REPLY
    json_escape "$name"; name=$REPLY
  fi
  REPLY="{\"timezone\":\"$zone\",\"timestamp\":$millis,\"uptime\":\"$up\",\"timezoneName\":\"$name\",\"runtime\":null}"
}

# One second's wait without a process of its own: a read that times out on a pipe this shell holds
# both ends of. A here-string comes through a pipe (bash 5.1 and later); opened again read-write
# through /proc it stays open for writing, so the read, past the here-string's newline, waits out
# its time, and no child is forked (a fork copies this shell's tables, then every page it writes).
# An older bash gives a file instead and the read ends at once: then a process substitution's pipe,
# which costs a fork; where neither can be had, sleep(1).
wait_one_second() {
  local status=0
  { read -r -t 1 -d '' <>/proc/self/fd/0; } 2>/dev/null <<<"" || status=$?
  ((status > 128)) && return
  status=0
  { read -r -t 1 <> <(:); } 2>/dev/null || status=$?
  ((status > 128)) || sleep 1
}

main() {
  local dir=${BASH_SOURCE[0]%/*}
  [[ $dir == "${BASH_SOURCE[0]}" ]] && dir=.
  local -A cpu0 cpu1 disk0 disk1 net0 net1
  # The readers split lines into words: no word is a file name pattern.
  set -f
  CPU_ORDER=()
  NET_ORDER=()
  local start end
  uptime_centis; start=$REPLY
  read_cpu cpu0
  read_disks disk0
  read_net net0
  wait_one_second
  uptime_centis; end=$REPLY
  CPU_ORDER=()
  NET_ORDER=()
  read_cpu cpu1
  read_disks disk1
  read_net net1
  local centis=$((end - start))

  # Written aside and moved into place: two samplers of one user never read half a document.
  local partial="$dir/.output.stats.$$"
  local doc="{"
  cpu_section cpu0 cpu1; doc+="\"cpu\":$REPLY,"
  fs_size_section "$partial"; doc+="\"fsSize\":$REPLY,"
  fs_stats_section disk0 disk1 "$centis"; doc+="\"fsStats\":$REPLY,"
  memory_section; doc+="\"memory\":$REPLY,"
  network_section net0 net1 "$centis"; doc+="\"networkStat\":$REPLY,"
  os_section; doc+="\"os\":$REPLY,"
  time_section; doc+="\"time\":$REPLY}"

  # mv takes the shell's place: the sample's last step, and one fork less.
  printf '%s\n' "$doc" >"$partial" && exec mv -f "$partial" "$dir/output.stats"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  main "$@"
fi
