#!/bin/bash
# Gathers the rows "round | FIGURE | UNIT | SYSTEM | PEER" from the output of
# benchmarks (files, or standard input) and prints one table in Markdown:
# per figure the medians of this system and of the peer, the minimum and
# median over the rounds of the ratio system / peer, the rounds, and the
# figure's goal from bench/goals.txt with whether the median meets it.
#   bench/table.sh [OUTPUT...]
set -euo pipefail
goals=$(dirname "$0")/goals.txt
{ grep '^goal | ' "$goals"; cat "${@:--}" | tr -d '\r'; } | awk -F ' [|] ' '
  $1 == "goal" && NF == 4 { pattern[++goals] = $2; goal[goals] = $3; limit[goals] = $4; next }
  function sort(a, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  }
  function shown(v) { return v >= 10000 ? sprintf("%.0f", v) : sprintf("%.4g", v) }
  function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  $1 == "round" && NF == 5 {
    f = $2
    if (!(f in rounds)) { order[++figures] = f; unit[f] = $3 }
    n = ++rounds[f]
    mine[f, n] = $4; peer[f, n] = $5; ratio[f, n] = $5 > 0 ? $4 / $5 : 0
  }
  END {
    print "| Figure | Unit | This system, median | Peer, median | Ratio, min | Ratio, median | Rounds | Goal | Met |"
    print "|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= figures; ++i) {
      f = order[i]; n = rounds[f]
      for (k = 1; k <= n; ++k) { s[k] = mine[f, k]; p[k] = peer[f, k]; r[k] = ratio[f, k] }
      ms = median(s, n); mp = median(p, n); mr = median(r, n); sort(r, n)
      g = 0
      for (k = 1; k <= goals && !g; ++k) if (f ~ pattern[k]) g = k
      met = !g ? "" : limit[g] == "-" ? "for information" : sprintf("%.2f", mr) + 0 <= limit[g] + 0 ? "yes" : "no"
      printf "| %s | %s | %s | %s | %.2f | %.2f | %d | %s | %s |\n", f, unit[f], shown(ms), shown(mp), r[1], mr, n, g ? goal[g] : "", met
    }
  }'
