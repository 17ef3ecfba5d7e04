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

# name → "total idle user system" of every cpu line of /proc/stat.
read_cpu() {
  local -n into=$1
  local name user nice system idle iowait irq softirq steal rest
  while read -r name user nice system idle iowait irq softirq steal rest; do
    [[ $name == cpu* ]] || break
    into[$name]="$((user + nice + system + idle + iowait + irq + softirq + steal)) $((idle + iowait)) $((user + nice)) $((system + irq + softirq))"
    CPU_ORDER+=("$name")
  done </proc/stat
}

# kernel name → "sectors_read sectors_written" of /proc/diskstats.
read_disks() {
  local -n into=$1
  local name read_sectors write_sectors _
  while read -r _ _ name _ _ read_sectors _ _ _ write_sectors _; do
    into[$name]="$read_sectors $write_sectors"
  done </proc/diskstats
}

# interface → "rx_bytes tx_bytes" of /proc/net/dev, without lo.
read_net() {
  local -n into=$1
  local line name counters
  local -a fields
  {
    read -r line
    read -r line
    while IFS= read -r line; do
      name=${line%%:*}
      name=${name//[[:space:]]/}
      [[ $name == lo || -z $name ]] && continue
      counters=${line#*:}
      read -r -a fields <<<"$counters"
      into[$name]="${fields[0]} ${fields[8]}"
      NET_ORDER+=("$name")
    done
  } </proc/net/dev
}

cpu_section() {
  local -n before=$1 after=$2
  local name out="" sep="" t0 i0 u0 s0 t1 i1 u1 s1
  for name in "${CPU_ORDER[@]}"; do
    read -r t0 i0 u0 s0 <<<"${before[$name]:-0 0 0 0}"
    read -r t1 i1 u1 s1 <<<"${after[$name]:-0 0 0 0}"
    delta "$u0" "$u1"; local du=$REPLY
    delta "$s0" "$s1"; local ds=$REPLY
    delta "$i0" "$i1"; local di=$REPLY
    delta "$t0" "$t1"
    out+="$sep{\"name\":\"$name\",\"loadUser\":$du,\"loadSystem\":$ds,\"loadIdle\":$di,\"loadTotal\":$REPLY}"
    sep=,
  done
  REPLY="[$out]"
}

# REPLY = a counter's growth, never negative (a counter that went back gives 0).
delta() {
  REPLY=$(($2 - $1))
  ((REPLY < 0)) && REPLY=0
  return 0
}

per_second() {  # bytes, centiseconds → bytes per second
  local bytes=$1 centis=$2
  ((bytes < 0)) && bytes=0
  ((centis <= 0)) && centis=100
  REPLY=$((bytes * 100 / centis))
  return 0
}

memory_section() {
  local key value _ total=0 free=0 available=-1 buffers=0 cached=0 reclaimable=0 swap_total=0 swap_free=0
  while read -r key value _; do
    case $key in
      MemTotal:) total=$value ;;
      MemFree:) free=$value ;;
      MemAvailable:) available=$value ;;
      Buffers:) buffers=$value ;;
      Cached:) cached=$value ;;
      SReclaimable:) reclaimable=$value ;;
      SwapTotal:) swap_total=$value ;;
      SwapFree:) swap_free=$value ;;
    esac
  done </proc/meminfo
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

# -l keeps a hung network mount from hanging every sample.
fs_size_section() {
  local out="" sep="" source fstype size used avail pcent target listing fallback=0 line
  # The redirection outside the substitution lets the shell exec df in its one child.
  { listing=$(df -l -k --output=source,fstype,size,avail,pcent,target); } 2>/dev/null
  if [[ -z $listing ]]; then
    { listing=$(df -lkPT); } 2>/dev/null
    fallback=1
  fi
  local first=1
  while IFS= read -r line; do
    if ((first)); then
      first=0
      continue
    fi
    if ((fallback)); then
      read -r source fstype size used avail pcent target <<<"$line"
    else
      read -r source fstype size avail pcent target <<<"$line"
    fi
    [[ $size =~ ^[0-9]+$ && $avail =~ ^[0-9]+$ ]] || continue
    json_escape "$source"
    local s=$REPLY
    json_escape "$fstype"
    local t=$REPLY
    json_escape "$pcent"
    local p=$REPLY
    json_escape "$target"
    out+="$sep{\"fs\":\"$s\",\"type\":\"$t\",\"size\":$size,\"available\":$avail,\"percent\":\"$p\",\"mount\":\"$REPLY\"}"
    sep=,
  done <<<"$listing"
  REPLY="[$out]"
}

fs_stats_section() {
  local -n before=$1 after=$2
  local centis=$3 out="" sep="" dir name size device r0 w0 r1 w1
  for dir in /sys/block/*; do
    name=${dir##*/}
    [[ $name == loop* || $name == ram* || $name == zram* ]] && continue
    [[ -r $dir/size ]] || continue
    read -r size <"$dir/size"
    [[ $size =~ ^[0-9]+$ ]] && ((size > 0)) || continue
    device=$name
    [[ -r $dir/dm/name ]] && read -r device <"$dir/dm/name"
    read -r r0 w0 <<<"${before[$name]:-0 0}"
    read -r r1 w1 <<<"${after[$name]:-0 0}"
    per_second $(((r1 - r0) * 512)) "$centis"
    local rx=$REPLY
    per_second $(((w1 - w0) * 512)) "$centis"
    local wx=$REPLY
    json_escape "$device"
    local d=$REPLY
    json_escape "$name"
    out+="$sep{\"device\":\"$d\",\"rxPerSec\":$rx,\"wxPerSec\":$wx,\"source\":\"$REPLY\"}"
    sep=,
  done
  REPLY="[$out]"
}

network_section() {
  local -n before=$1 after=$2
  local centis=$3 out="" sep="" name rx0 tx0 rx1 tx1
  for name in "${NET_ORDER[@]}"; do
    read -r rx0 tx0 <<<"${before[$name]:-0 0}"
    read -r rx1 tx1 <<<"${after[$name]:-0 0}"
    per_second $((rx1 - rx0)) "$centis"
    local rxs=$REPLY
    per_second $((tx1 - tx0)) "$centis"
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
      unquote "$value"
      case $key in
        ID) id=$REPLY ;;
        VERSION) version=$REPLY ;;
        VERSION_ID) version_id=$REPLY ;;
        PRETTY_NAME) pretty=$REPLY ;;
      esac
    done <"$file"
    break
  done
  local out="{"
  json_escape "$type"; out+="\"type\":\"$REPLY\","
  json_escape "$id"; out+="\"id\":\"$REPLY\","
  json_escape "$version"; out+="\"version\":\"$REPLY\","
  json_escape "$version_id"; out+="\"versionId\":\"$REPLY\","
  json_escape "$pretty"; out+="\"prettyName\":\"$REPLY\"}"
  REPLY=$out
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
  json_escape "$zone"
  local z=$REPLY
  json_escape "$name"
  REPLY="{\"timezone\":\"$z\",\"timestamp\":$millis,\"uptime\":\"$up\",\"timezoneName\":\"$REPLY\",\"runtime\":null}"
}

# One second's wait without a process of its own: a read that times out on a pipe this shell holds
# both ends of. Where that pipe cannot be had (the read ends at once), sleep(1) waits instead.
wait_one_second() {
  local status=0
  { read -r -t 1 <> <(:); } 2>/dev/null || status=$?
  ((status > 128)) || sleep 1
}

main() {
  local dir=${BASH_SOURCE[0]%/*}
  [[ $dir == "${BASH_SOURCE[0]}" ]] && dir=.
  local -A cpu0 cpu1 disk0 disk1 net0 net1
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

  local doc="{"
  cpu_section cpu0 cpu1; doc+="\"cpu\":$REPLY,"
  fs_size_section; doc+="\"fsSize\":$REPLY,"
  fs_stats_section disk0 disk1 "$centis"; doc+="\"fsStats\":$REPLY,"
  memory_section; doc+="\"memory\":$REPLY,"
  network_section net0 net1 "$centis"; doc+="\"networkStat\":$REPLY,"
  os_section; doc+="\"os\":$REPLY,"
  time_section; doc+="\"time\":$REPLY}"

  # Written aside and moved into place: two samplers of one user never read half a document.
  local partial="$dir/.output.stats.$$"
  printf '%s\n' "$doc" >"$partial" && mv -f "$partial" "$dir/output.stats"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  main "$@"
fi
