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

# The proc readers below take a file whole with mapfile and split its lines into words themselves
# (main turns globbing off for that). A read per line costs far more: read seeks back after each
# line, and the kernel builds a proc file again from its start at every seek (/proc/stat sums the
# interrupts of every cpu each time); a here-string comes through a pipe, which read takes one
# byte per system call.

# name → "total idle user system" of every cpu line of /proc/stat.
read_cpu() {
  local -n into=$1
  local line
  local -a lines
  mapfile -t lines </proc/stat
  for line in "${lines[@]}"; do
    # Checked before the split: the interrupt line after the cpu lines has thousands of words.
    [[ $line == cpu* ]] || break
    set -- $line
    into[$1]="$((${2:-0} + ${3:-0} + ${4:-0} + ${5:-0} + ${6:-0} + ${7:-0} + ${8:-0} + ${9:-0})) $((${5:-0} + ${6:-0})) $((${2:-0} + ${3:-0})) $((${4:-0} + ${7:-0} + ${8:-0}))"
    CPU_ORDER+=("$1")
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

# The counter pairs are split as words too: "$1 … $4" before, "$5 … $8" after.
cpu_section() {
  local -n before=$1 after=$2
  local name out="" sep="" du ds di dt
  for name in "${CPU_ORDER[@]}"; do
    set -- ${before[$name]:-0 0 0 0} ${after[$name]:-0 0 0 0}
    du=$(($7 - $3)); ((du < 0)) && du=0
    ds=$(($8 - $4)); ((ds < 0)) && ds=0
    di=$(($6 - $2)); ((di < 0)) && di=0
    dt=$(($5 - $1)); ((dt < 0)) && dt=0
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
  for line in "${lines[@]}"; do
    set -- $line
    case ${1-} in
      MemTotal:) total=${2-} ;;
      MemFree:) free=${2-} ;;
      MemAvailable:) available=${2-} ;;
      Buffers:) buffers=${2-} ;;
      Cached:) cached=${2-} ;;
      SReclaimable:) reclaimable=${2-} ;;
      SwapTotal:) swap_total=${2-} ;;
      SwapFree:) swap_free=${2-} ;;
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
    [[ $size =~ ^[0-9]+$ ]] && ((size > 0)) || continue
    device=$name
    [[ -r $dir/dm/name ]] && read -r device <"$dir/dm/name"
    set -- ${before[$name]:-0 0} ${after[$name]:-0 0}
    per_second $((($3 - $1) * 512)) "$centis"
    local rx=$REPLY
    per_second $((($4 - $2) * 512)) "$centis"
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

  printf '%s\n' "$doc" >"$partial" && mv -f "$partial" "$dir/output.stats"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  main "$@"
fi
