# Draws results.csv of vornelix_bench: cost per operation against N, log
# scales, one panel per workload; the floors as dashed lines.
# Usage: gnuplot -e "csv='results.csv'; png='results.png'" plot.gp
set terminal pngcairo size 1500,1050 font ",10"
set output png
set datafile separator ","
set datafile missing ""
set key autotitle columnhead
set logscale xy
set format y "10^{%L}"
set xlabel "N (entries)"
set ylabel "ns per operation"
set grid
set key below horizontal maxcols 3 font ",8"
set style line 1 lc rgb "#c0392b" lw 2 pt 7
set style line 2 lc rgb "#2471a3" lw 2 pt 5
set style line 3 lc rgb "#229954" lw 2 pt 9
set style line 4 lc rgb "#7f8c8d" lw 1 dt 2
set style line 5 lc rgb "#7f8c8d" lw 1 dt 4

# Column 1 is the workload, 2 N, 3 to 5 vornelix, sqlite, lmdb, 6 the floor
# (lock + size query), 7 the stride through N slots.
at(w, col) = strcol(1) eq w ? column(col) : NaN

set multiplot layout 2,3 title "vornelix against SQLite and LMDB (median ns per operation)"
do for [w in "build re-add churn remove-group remove-all contention"] {
  set title (w eq "contention" ? "contention: 4 processes, 1 / aggregate rate" : w)
  plot csv using 2:(at(w, 3)) with linespoints ls 1 title "vornelix", \
       csv using 2:(at(w, 4)) with linespoints ls 2 title "sqlite", \
       csv using 2:(at(w, 5)) with linespoints ls 3 title "lmdb", \
       csv using 2:(at(w, 6)) with lines ls 4 title "floor: lock + size query", \
       csv using 2:(at(w, 7)) with lines ls 5 title "scan: stride through N slots"
}
unset multiplot
