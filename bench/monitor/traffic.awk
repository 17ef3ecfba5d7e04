# The reference of traffic_parse_10k: the same join as the traffic analysis, in awk.
#   awk -f traffic.awk SNAPSHOTS SOCKETS
# SNAPSHOTS holds two `ss -nti` listings (connection lines behind "tcp") around "Qorel system";
# SOCKETS is the `ss -aptn` table, listeners first as ss prints them. Prints one line per group:
# a listener as address:port, a process without a listener on the port as "_" and its pid, then
# the bytes received and acknowledged within the window and the number of connections.
FNR == 1 { file++ }

file == 1 {
  if ($0 ~ /Qorel system/) { snap = 2; next }
  if ($1 == "tcp") {
    split($4, l, ":")
    cur = l[2] "_" $5
    if (snap == 2) later[cur] = 1
    next
  }
  for (i = 1; i <= NF; i++) {
    if ($i ~ /^bytes_acked:/) {
      v = substr($i, 13) + 0
      if (snap == 2) tx2[cur] = v; else tx1[cur] = v
    } else if ($i ~ /^bytes_received:/) {
      v = substr($i, 16) + 0
      if (snap == 2) rx2[cur] = v; else rx1[cur] = v
    }
  }
  next
}

$6 ~ /^users:/ && ($1 == "LISTEN" || $1 == "ESTAB") {
  if (!match($6, /,pid=[0-9]+/)) next
  pid = substr($6, RSTART + 5, RLENGTH - 5)
  split($4, l, ":")
  if ($1 == "LISTEN") {
    if (!(l[2] in listener)) { listener[l[2]] = $4; groups[++n] = $4 }
    next
  }
  key = l[2] "_" $5
  rx = 0; tx = 0
  if (key in later) {
    rx = rx2[key] - rx1[key]; if (rx < 0) rx = rx2[key]
    tx = tx2[key] - tx1[key]; if (tx < 0) tx = tx2[key]
  }
  g = (l[2] in listener) ? listener[l[2]] : "_" pid
  if (!(g in count)) { count[g] = 0; if (g ~ /^_/) groups[++n] = g }
  grx[g] += rx; gtx[g] += tx; count[g]++
}

END {
  # Listeners first in table order, then the processes' groups as they came.
  for (i = 1; i <= n; i++) if (groups[i] !~ /^_/) printf "%s %.0f %.0f %d\n", groups[i], grx[groups[i]], gtx[groups[i]], count[groups[i]]
  for (i = 1; i <= n; i++) if (groups[i] ~ /^_/) printf "%s %.0f %.0f %d\n", groups[i], grx[groups[i]], gtx[groups[i]], count[groups[i]]
}
