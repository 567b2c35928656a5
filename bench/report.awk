# Turns bench-out/results.csv (one row per run) into the Markdown tables of
# bench-out/results.md: medians with their spread, rates, ratios to raw TCP
# and to SANE, CPU per gigabyte, memory, scaling with the resolution and the
# server's peak memory against its footprint before the scan plus two blocks.
#
# Columns: 1 case, 2 dpi, 3 lines, 4 run, 5 image_bytes, 6 wire_bytes,
# 7 seconds, 8 process_seconds, 9 server_cpu_s, 10 client_cpu_s,
# 11 server_rss_kb, 12 server_peak_kb, 13 client_peak_kb, 14 other_load (0-1),
# 15 arch (native, i386, i386-emulated; missing or empty: native).
#
# Rows of another width than native are labelled with it ("remote, line
# (i386)", "remote, file (JPEG, i386, emulated)") and follow their native row; each width gets its own target
# verdicts, and a table sets the widths side by side. Internally such a case
# is named CASE@ARCH ("line@i386").

function sort_values(list, out,    n, i, j, t) {
  n = split(list, out, " ")
  for (i = 2; i <= n; ++i) {
    t = out[i] + 0
    for (j = i - 1; j >= 1 && out[j] + 0 > t; --j) out[j + 1] = out[j]
    out[j + 1] = t
  }
  return n
}
function median(list,    v, n) {
  n = sort_values(list, v)
  if (n == 0) return ""
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
function minimum(list,    v, n) { n = sort_values(list, v); return n ? v[1] : "" }
function maximum(list,    v, n) { n = sort_values(list, v); return n ? v[n] : "" }
function add(key, column, value) {
  if (value != "") values[key, column] = values[key, column] " " value
}
function mib(kb) { return kb == "" ? "" : sprintf("%.1f", kb / 1024) }
function per_gb(seconds, bytes) { return seconds == "" ? "" : sprintf("%.2f", seconds / (bytes / 1e9)) }
function bytes_per_line(dpi) { return int(8500 * dpi / 1000) * 3 }
function image_lines(dpi) { return int(11690 * dpi / 1000) }
# Lines per read the scan client picks by itself: about 1 MiB per block.
function default_lines(dpi,    k) {
  k = int(1048576 / bytes_per_line(dpi))
  if (k < 1) k = 1
  return k > image_lines(dpi) ? image_lines(dpi) : k
}
function lines_of(lines, dpi) { return lines == "default" ? default_lines(dpi) : lines }
# The case without its width, and the width ("" for native).
function base(c) { sub(/@.*/, "", c); return c }
function arch_of(c) { return index(c, "@") ? substr(c, index(c, "@") + 1) : "" }
function with_arch(c, arch) { return arch == "" ? c : c "@" arch }
function arch_text(arch) { sub(/-emulated$/, ", emulated", arch); return arch }
function label(c,    b, text) {
  b = base(c)
  if (b == "tcp") text = "raw TCP"
  else if (b == "tcp4k") text = "raw TCP, 4 KiB reads"
  else if (b == "line") text = "remote, line"
  else if (b == "file") text = "remote, file (JPEG)"
  else if (b == "local") text = "local, line"
  else if (b == "local-file") text = "local, file (JPEG)"
  else if (b == "sane") text = "SANE net + test"
  else if (b == "bridge") text = "local, SANE bridge"
  else if (b == "scanimage") text = "local, scanimage"
  else if (b == "sane-talvik") text = "SANE talvik backend"
  else text = b
  if (arch_of(c) == "") return text
  # "remote, line (i386)", "remote, file (JPEG, i386)"
  return text ~ /\)$/ ? substr(text, 1, length(text) - 1) ", " arch_text(arch_of(c)) ")" : text " (" arch_text(arch_of(c)) ")"
}
function lines_label(c, lines, dpi) {
  c = base(c)
  if (c == "line" || c == "local") return (lines == "default" ? "default " : "") lines_of(lines, dpi)
  return "-"
}
function rate(key) { return bytes[key] / median(values[key, "s"]) / 1e6 }
# The least disturbed run: what the code does when nothing else competes for the cores.
function best(key) { return bytes[key] / minimum(values[key, "s"]) / 1e6 }
# Extra milliseconds per extra MB from resolution d - 1 to resolution d; "" when either is missing.
function marginal_ms(c, lines, d,    low, high) {
  low = c SUBSEP dpis[d - 1] SUBSEP lines
  high = c SUBSEP dpis[d] SUBSEP lines
  if (!(low in bytes) || !(high in bytes) || bytes[high] <= bytes[low]) return ""
  return 1000 * (median(values[high, "s"]) - median(values[low, "s"])) / ((bytes[high] - bytes[low]) / 1e6)
}
function ratio(key, ref) {
  return (ref in bytes) && median(values[ref, "s"]) > 0 ? sprintf("%.2f", rate(key) / rate(ref)) : ""
}
# Server and client CPU milliseconds per MB of image (medians); "" without a client figure.
function cpu_ms_per_mb(key) {
  if (!(key in bytes) || median(values[key, "ccpu"]) == "") return ""
  return 1000 * (median(values[key, "scpu"]) + median(values[key, "ccpu"])) / (bytes[key] / 1e6)
}

# The variants (case with its width, lines) in the order the tables show
# them: by case, then by lines in the order they came, every width of one
# lines value together, native first.
function order_variants(    order, norder, o, v, w, a, placed) {
  norder = split("tcp tcp4k line file local local-file sane sane-talvik bridge scanimage", order, " ")
  nordered = 0
  for (o = 1; o <= norder; ++o)
    for (v = 1; v <= nvariant; ++v) {
      if (base(variant_case[v]) != order[o] || ((order[o], variant_lines[v]) in placed)) continue
      placed[order[o], variant_lines[v]] = 1
      for (a = 1; a <= narch; ++a)
        for (w = 1; w <= nvariant; ++w)
          if (variant_case[w] == with_arch(order[o], archs[a]) && variant_lines[w] == variant_lines[v])
            ordered[++nordered] = w
    }
}

NR == 1 { next }
{
  arch = NF >= 15 && $15 != "native" ? $15 : ""
  c = with_arch($1, arch)
  key = c SUBSEP $2 SUBSEP $3
  if (!(key in bytes)) {
    bytes[key] = $5
    if (!($2 in seen_dpi)) { seen_dpi[$2] = 1; dpis[++ndpi] = $2 }
    if (!((c, $3) in seen_variant)) { seen_variant[c, $3] = 1; variant_case[++nvariant] = c; variant_lines[nvariant] = $3 }
    if (!(arch in seen_arch)) { seen_arch[arch] = 1; other_archs = other_archs (arch == "" ? "" : " " arch) }
  }
  runs[key]++
  add(key, "s", $7); add(key, "wire", $6); add(key, "scpu", $9); add(key, "ccpu", $10)
  add(key, "srss", $11); add(key, "speak", $12); add(key, "cpeak", $13); add(key, "other", $14)
  # Raw TCP and SANE run once, whatever the widths: every width's reference.
  if ($1 == "tcp") tcp_ref[$2] = key
  if ($1 == "sane") sane_ref[$2] = key
  if ($1 == "scanimage") scanimage_ref[$2] = key
}

END {
  # Resolutions in ascending order, whatever order the runs came in.
  for (d = 2; d <= ndpi; ++d) {
    t = dpis[d]
    for (e = d - 1; e >= 1 && dpis[e] + 0 > t + 0; --e) dpis[e + 1] = dpis[e]
    dpis[e + 1] = t
  }
  # The widths: native first (also when it was not measured: the reference cases are native).
  narch = 1 + split(other_archs, rest, " ")
  archs[1] = ""
  for (a = 2; a <= narch; ++a) archs[a] = rest[a - 1]
  order_variants()

  print "## Transfers: A4 colour, 8 bits per channel"
  print ""
  print "Seconds: median of the runs (min-max beside it); for the scans the client's own interval from the"
  print "start of the scan to the last line (or byte of the file), for SANE scanimage's whole run, for raw TCP"
  print "connect to end of stream. MB/s = image bytes (10^6) / median seconds, also for the file cases, which"
  print "carry the JPEG (wire MB); best MB/s from the fastest run. CPU s/GB: CPU seconds (user + system) per 10^9 image bytes. RSS: peak"
  print "resident memory over the runs; the server's \"before\" is its resident memory when the scan starts."
  print "Other load: median share of the machine's cores that other programs used during the runs (the"
  print "benchmark shares the machine; high values mean the wall times are stretched)."
  if (narch > 1)
    print "Rows marked with a width, \"(i386)\", are that build's system; the others are native."
  print ""
  print "| Case | dpi | Lines/read | Runs | Seconds | Min-max | MB/s | Best MB/s | Wire MB | x raw TCP | x SANE | Server CPU s/GB | Client CPU s/GB | Server RSS before MiB | Server peak MiB | Client peak MiB | Other load % |"
  print "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for (d = 1; d <= ndpi; ++d) {
    dpi = dpis[d]
    for (i = 1; i <= nordered; ++i) {
      v = ordered[i]
      c = variant_case[v]
      key = c SUBSEP dpi SUBSEP variant_lines[v]
      if (!(key in bytes) || median(values[key, "s"]) == "") continue
      printf "| %s | %s | %s | %d | %.3f | %.3f-%.3f | %.1f | %.1f | %.1f | %s | %s | %s | %s | %s | %s | %s | %s |\n",
        label(c), dpi, lines_label(c, variant_lines[v], dpi), runs[key], median(values[key, "s"]),
        minimum(values[key, "s"]), maximum(values[key, "s"]), rate(key), best(key), median(values[key, "wire"]) / 1e6,
        (dpi in tcp_ref) ? ratio(key, tcp_ref[dpi]) : "", (dpi in sane_ref) ? ratio(key, sane_ref[dpi]) : "",
        per_gb(median(values[key, "scpu"]), bytes[key]), per_gb(median(values[key, "ccpu"]), bytes[key]),
        mib(median(values[key, "srss"])), mib(maximum(values[key, "speak"])), mib(maximum(values[key, "cpeak"])),
        median(values[key, "other"]) == "" ? "" : sprintf("%.0f", 100 * median(values[key, "other"]))
    }
  }

  if (narch > 1) widths_side_by_side()

  print ""
  print "## Time per MB across resolutions"
  print ""
  header = "| Case | Lines/read |"
  rule = "|---|---|"
  for (d = 1; d <= ndpi; ++d) { header = header " ms/MB at " dpis[d] " |"; rule = rule "---|" }
  print header " Change " dpis[1] " to " dpis[ndpi] " |"
  print rule "---|"
  for (i = 1; i <= nordered; ++i) {
    v = ordered[i]
    row = "| " label(variant_case[v]) " | " (variant_lines[v] == "-" ? "-" : variant_lines[v]) " |"
    first = ""; last = ""
    for (d = 1; d <= ndpi; ++d) {
      key = variant_case[v] SUBSEP dpis[d] SUBSEP variant_lines[v]
      if ((key in bytes) && median(values[key, "s"]) != "") {
        ms = 1000 / rate(key)
        row = row sprintf(" %.2f |", ms)
        if (first == "") first = ms
        last = ms
      } else row = row " |"
    }
    print row (first != "" && last != "" ? sprintf(" %+.1f %% |", 100 * (last - first) / first) : " |")
  }

  if (ndpi > 2) {
    print ""
    print "Marginal time per MB: the extra seconds per extra MB from one resolution to the next. What every"
    print "scan pays once (start, first block, first use of its buffers) drops out; equal values mean the"
    print "cost grows linearly with the image."
    print ""
    header = "| Case | Lines/read |"
    rule = "|---|---|"
    for (d = 2; d <= ndpi; ++d) { header = header " ms/MB " dpis[d - 1] " to " dpis[d] " |"; rule = rule "---|" }
    print header " Change |"
    print rule "---|"
    for (i = 1; i <= nordered; ++i) {
      v = ordered[i]
      row = "| " label(variant_case[v]) " | " (variant_lines[v] == "-" ? "-" : variant_lines[v]) " |"
      first = ""; last = ""
      for (d = 2; d <= ndpi; ++d) {
        ms = marginal_ms(variant_case[v], variant_lines[v], d)
        if (ms != "") {
          row = row sprintf(" %.2f |", ms)
          if (first == "") first = ms
          last = ms
        } else row = row " |"
      }
      print row (first != "" && last != "" && first > 0 ? sprintf(" %+.1f %% |", 100 * (last - first) / first) : " |")
    }
  }

  print ""
  print "CPU per MB (server + client, medians), which other programs on the machine do not stretch:"
  print ""
  header = "| Case | Lines/read |"
  rule = "|---|---|"
  for (d = 1; d <= ndpi; ++d) { header = header " CPU ms/MB at " dpis[d] " |"; rule = rule "---|" }
  print header " Change " dpis[1] " to " dpis[ndpi] " |"
  print rule "---|"
  for (i = 1; i <= nordered; ++i) {
    v = ordered[i]
    row = "| " label(variant_case[v]) " | " variant_lines[v] " |"
    first = ""; last = ""
    for (d = 1; d <= ndpi; ++d) {
      ms = cpu_ms_per_mb(variant_case[v] SUBSEP dpis[d] SUBSEP variant_lines[v])
      if (ms != "") {
        row = row sprintf(" %.2f |", ms)
        if (first == "") first = ms
        last = ms
      } else row = row " |"
    }
    print row (first != "" && last != "" && first > 0 ? sprintf(" %+.1f %% |", 100 * (last - first) / first) : " |")
  }

  print ""
  print "## Server memory: peak against the footprint before the scan plus two blocks"
  print ""
  print "A block is one ImageBlock's image data: lines per read x bytes per line."
  print ""
  print "| Case | dpi | Lines/read | Block MiB | Before MiB | Before + 2 blocks MiB | Peak MiB | Within |"
  print "|---|---|---|---|---|---|---|---|"
  for (d = 1; d <= ndpi; ++d) for (i = 1; i <= nordered; ++i) {
    v = ordered[i]
    c = variant_case[v]
    if (base(c) != "line") continue
    dpi = dpis[d]
    key = c SUBSEP dpi SUBSEP variant_lines[v]
    if (!(key in bytes) || median(values[key, "speak"]) == "") continue
    block = lines_of(variant_lines[v], dpi) * bytes_per_line(dpi) / 1024
    before = median(values[key, "srss"])
    peak = maximum(values[key, "speak"])
    printf "| %s | %s | %s | %.2f | %.1f | %.1f | %.1f | %s |\n", label(c), dpi,
      lines_label(c, variant_lines[v], dpi), block / 1024, before / 1024, (before + 2 * block) / 1024,
      peak / 1024, (peak <= before + 2 * block ? "yes" : "no")
  }

  print ""
  print "## Targets (remote line transfer at the client's default lines per read; file mode apart from its JPEG)"
  print ""
  print "| Target | Measured | Met |"
  print "|---|---|---|"
  for (a = 1; a <= narch; ++a) targets(archs[a])
  bridge_targets()
}

# The SANE bridge against scanimage on the same device and settings, whole
# processes: within 5 % of scanimage's time.
function bridge_targets(    d, dpi, key, change) {
  for (d = 1; d <= ndpi; ++d) {
    dpi = dpis[d]
    key = "bridge" SUBSEP dpi SUBSEP "-"
    if (!(key in bytes) || !(dpi in scanimage_ref)) continue
    change = 100 * (median(values[key, "s"]) / median(values[scanimage_ref[dpi], "s"]) - 1)
    printf "| %s dpi, local: the SANE bridge within 5 %% of scanimage's time | %.3f s against %.3f s (%+.1f %%) | %s |\n",
      dpi, median(values[key, "s"]), median(values[scanimage_ref[dpi], "s"]), change, (change <= 5 ? "yes" : "no")
  }
}

# The target verdicts of the system of one width ("" = native); the rows of
# another width start with its name.
function targets(arch,    line, prefix, key, low, high, change, first, last, within, checked, d) {
  line = with_arch("line", arch)
  prefix = arch == "" ? "" : arch_text(arch) ": "
  key = line SUBSEP 600 SUBSEP "default"
  if ((key in bytes) && (600 in sane_ref))
    printf "| %s600 dpi: at least 5 x SANE's MB/s | %.1f MB/s = %s x SANE (%.1f MB/s) | %s |\n", prefix, rate(key),
      ratio(key, sane_ref[600]), rate(sane_ref[600]), (rate(key) >= 5 * rate(sane_ref[600]) ? "yes" : "no")
  if ((key in bytes) && (600 in tcp_ref))
    printf "| %s600 dpi: at least 60 %% of raw TCP | %.1f MB/s = %.0f %% of raw TCP (%.1f MB/s) | %s |\n", prefix,
      rate(key), 100 * rate(key) / rate(tcp_ref[600]), rate(tcp_ref[600]),
      (rate(key) >= 0.6 * rate(tcp_ref[600]) ? "yes" : "no")
  if ((key in bytes) && (600 in sane_ref) && (600 in tcp_ref))
    printf "| %sthe same, fastest runs | %.1f MB/s = %.2f x SANE (%.1f), %.0f %% of raw TCP (%.1f) | %s |\n", prefix,
      best(key), best(key) / best(sane_ref[600]), best(sane_ref[600]), 100 * best(key) / best(tcp_ref[600]),
      best(tcp_ref[600]),
      (best(key) >= 5 * best(sane_ref[600]) && best(key) >= 0.6 * best(tcp_ref[600]) ? "yes" : "no")
  # scanimage through this system's SANE backend, timed as SANE's net backend is.
  key = "sane-talvik" SUBSEP 600 SUBSEP "-"
  if (arch == "" && (key in bytes) && (600 in sane_ref))
    printf "| scanimage through libsane-talvik, 600 dpi: at least 5 x SANE's net backend | %.1f MB/s = %s x SANE (%.1f MB/s); fastest runs %.2f x | %s |\n",
      rate(key), ratio(key, sane_ref[600]), rate(sane_ref[600]), best(key) / best(sane_ref[600]),
      (rate(key) >= 5 * rate(sane_ref[600]) ? "yes" : "no")
  low = line SUBSEP dpis[1] SUBSEP "default"
  high = line SUBSEP dpis[ndpi] SUBSEP "default"
  if (ndpi > 1 && (low in bytes) && (high in bytes)) {
    change = 100 * (rate(low) / rate(high) - 1)
    printf "| %stime per MB within 15 %% from %s to %s dpi | %.2f to %.2f ms/MB (%+.1f %%) | %s |\n", prefix,
      dpis[1], dpis[ndpi], 1000 / rate(low), 1000 / rate(high), change, (change <= 15 && change >= -15 ? "yes" : "no")
    change = 100 * (best(low) / best(high) - 1)
    printf "| %sthe same, fastest runs | %.2f to %.2f ms/MB (%+.1f %%) | %s |\n", prefix, 1000 / best(low),
      1000 / best(high), change, (change <= 15 && change >= -15 ? "yes" : "no")
  }
  if (ndpi > 2) {
    first = marginal_ms(line, "default", 2)
    last = marginal_ms(line, "default", 3)
    if (first != "" && last != "" && first > 0) {
      change = 100 * (last - first) / first
      printf "| %sthe same, marginal (a scan's fixed start left out) | %.2f ms/MB from %s to %s dpi, %.2f from %s to %s (%+.1f %%) | %s |\n",
        prefix, first, dpis[1], dpis[2], last, dpis[2], dpis[3], change, (change <= 15 && change >= -15 ? "yes" : "no")
    }
  }
  file_targets(arch, prefix)
  within = 0; checked = 0
  for (d = 1; d <= ndpi; ++d) {
    key = line SUBSEP dpis[d] SUBSEP "default"
    if (!(key in bytes) || median(values[key, "speak"]) == "") continue
    checked++
    if (maximum(values[key, "speak"]) <= median(values[key, "srss"]) + 2 * default_lines(dpis[d]) * bytes_per_line(dpis[d]) / 1024)
      within++
  }
  if (checked)
    printf "| %sserver peak RSS within before + 2 blocks | %d of %d resolutions | %s |\n", prefix, within, checked,
      (within == checked ? "yes" : "no")
}

# File mode apart from the JPEG: the local file case is the scanner encoding
# its JPEG with no network, so what the remote file case takes beyond it is
# the transfer (the server reading its file and sending it in chunks, the
# client writing them).
function file_targets(arch, prefix,    d, dpi, file, local, encode, transfer, jpeg, image) {
  for (d = 1; d <= ndpi; ++d) {
    dpi = dpis[d]
    file = with_arch("file", arch) SUBSEP dpi SUBSEP "-"
    local = with_arch("local-file", arch) SUBSEP dpi SUBSEP "-"
    if (!(file in bytes) || !(local in bytes)) continue
    encode = median(values[local, "s"])
    transfer = median(values[file, "s"]) - encode
    jpeg = median(values[file, "wire"]) / 1e6
    if (transfer <= 0) {
      printf "| %s%d dpi file mode apart from JPEG encoding (%.1f ms) | transfer within the noise of the encoding | - |\n",
        prefix, dpi, 1000 * encode
      continue
    }
    image = bytes[file] / transfer / 1e6
    printf "| %s%d dpi file mode apart from JPEG encoding (%.1f ms) | %.1f ms for %.1f MB of JPEG (%.0f MB/s on the wire); %.0f MB/s of image = %s x SANE, %.0f %% of raw TCP |", \
      prefix, dpi, 1000 * encode, 1000 * transfer, jpeg, jpeg / transfer, image,
      (dpi in sane_ref) ? sprintf("%.1f", image / rate(sane_ref[dpi])) : "?",
      (dpi in tcp_ref) ? 100 * image / rate(tcp_ref[dpi]) : 0
    printf " %s |\n", ((dpi in sane_ref) && (dpi in tcp_ref) && image >= 5 * rate(sane_ref[dpi]) &&
                        image >= 0.6 * rate(tcp_ref[dpi])) ? "yes" : "no"
  }
}

# Every width-dependent case that ran in native and in another width, one
# row per resolution and lines value with both widths' figures.
function widths_side_by_side(    a, arch, name, d, dpi, i, v, c, mine, theirs, cpu_n, cpu_o) {
  for (a = 2; a <= narch; ++a) {
    arch = archs[a]
    name = arch_text(arch)
    print ""
    print "## Native and " name " side by side"
    print ""
    print "The same cases on the native system and on the " name " one; CPU per MB is server and client together (medians)."
    print ""
    print "| Case | dpi | Lines/read | MB/s native | MB/s " name " | " name " / native | CPU ms/MB native | CPU ms/MB " name " | Server peak MiB native | Server peak MiB " name " | Client peak MiB native | Client peak MiB " name " |"
    print "|---|---|---|---|---|---|---|---|---|---|---|---|"
    for (d = 1; d <= ndpi; ++d) {
      dpi = dpis[d]
      for (i = 1; i <= nordered; ++i) {
        v = ordered[i]
        c = variant_case[v]
        if (arch_of(c) != "") continue
        mine = c SUBSEP dpi SUBSEP variant_lines[v]
        theirs = with_arch(c, arch) SUBSEP dpi SUBSEP variant_lines[v]
        if (!(mine in bytes) || !(theirs in bytes)) continue
        if (median(values[mine, "s"]) == "" || median(values[theirs, "s"]) == "") continue
        cpu_n = cpu_ms_per_mb(mine)
        cpu_o = cpu_ms_per_mb(theirs)
        printf "| %s | %s | %s | %.1f | %.1f | %.2f | %s | %s | %s | %s | %s | %s |\n", label(c), dpi,
          lines_label(c, variant_lines[v], dpi), rate(mine), rate(theirs), rate(theirs) / rate(mine),
          cpu_n == "" ? "" : sprintf("%.2f", cpu_n), cpu_o == "" ? "" : sprintf("%.2f", cpu_o),
          mib(maximum(values[mine, "speak"])), mib(maximum(values[theirs, "speak"])),
          mib(maximum(values[mine, "cpeak"])), mib(maximum(values[theirs, "cpeak"]))
      }
    }
  }
}
