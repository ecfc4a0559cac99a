# Draws results.csv of vornelix_bench: cost per operation against N, log
# scales, one panel per workload; the floors as dashed lines.
# Usage: gnuplot -e "csv='results.csv'; png='results.png'" plot.gp
set terminal pngcairo size 1500,1050 font ",10"
set output png
set datafile separator ","
set datafile missing ""
set datafile columnheaders
set logscale xy
set format y "10^{%L}"
set xlabel "N (entries)"
set ylabel "ns per operation"
set grid
set key below horizontal maxcols 4 font ",8"
set style line 1 lc rgb "#c0392b" lw 2 pt 7
set style line 2 lc rgb "#2471a3" lw 2 pt 5
set style line 3 lc rgb "#229954" lw 2 pt 9
set style line 4 lc rgb "#7f8c8d" lw 1 dt 2
set style line 5 lc rgb "#7f8c8d" lw 1 dt 4
set style line 6 lc rgb "#b9770e" lw 1 dt 3
set style line 7 lc rgb "#145a32" lw 2 pt 11
set style line 8 lc rgb "#7d3c98" lw 2 pt 13

# Columns by name: the systems' ns per operation, the workload's floor (the
# lock, with the pair move for the removals), one system call, a cache miss.
at(w, name) = strcol("workload") eq w ? column(name) : NaN

set multiplot layout 2,3 title "vornelix against SQLite, LMDB and Boost.Interprocess (median ns per operation)"
do for [w in "build re-add churn remove-group remove-all contention"] {
  set title (w eq "contention" ? "contention: 4 processes, 1 / aggregate rate" : w)
  plot csv using "n":(at(w, "vornelix_ns")) with linespoints ls 1 title "vornelix", \
       csv using "n":(at(w, "sqlite_ns")) with linespoints ls 2 title "sqlite", \
       csv using "n":(at(w, "lmdb_ns")) with linespoints ls 3 title "lmdb", \
       csv using "n":(at(w, "lmdb-wm_ns")) with linespoints ls 7 title "lmdb with MDB\\_WRITEMAP", \
       csv using "n":(at(w, "boost_ns")) with linespoints ls 8 title "boost.interprocess", \
       csv using "n":(at(w, "floor_ns")) with lines ls 4 title "floor: lock (+ pair move)", \
       csv using "n":(at(w, "syscall_ns")) with lines ls 5 title "one system call", \
       csv using "n":(at(w, "cache_miss_ns")) with lines ls 6 title "one cache miss"
}
unset multiplot
