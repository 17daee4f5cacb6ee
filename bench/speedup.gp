# gnuplot -e "here='PLOT.dat'; others='STORED.dat ...'; out='PNG'" speedup.gp
# Each .dat file, as report.py writes it: "# CPU", then "# range KERNEL...", then one row per range
# with a speed-up per kernel. This machine's figures are drawn solid and the stored ones dashed;
# the kernels keep their colours across machines because every file lists them in the same order.
set terminal pngcairo size 900,560 noenhanced font ",11"
set output out
cpu(f) = system("sed -n '1s/^# //p' '".f."'")
kernels(f) = system("sed -n '2s/^# range //p' '".f."'")
set title "K series, mean near zero (500 terms): speed-up over the plain series"
set xlabel "score range (high - low)"
set ylabel "speed-up (x)"
set logscale x
set xrange [1.5:400]
set grid
set key top left Left reverse font ",10"
set yrange [0:*]
plot for [i=1:words(kernels(here))] here using 1:(column(i + 1)) with linespoints lw 2 pt 7 \
       lc i title word(kernels(here), i)." - ".cpu(here), \
     for [n=1:words(others)] for [i=1:words(kernels(word(others, n)))] word(others, n) \
       using 1:(column(i + 1)) with linespoints lw 2 dt 2 pt 6 lc i \
       title word(kernels(word(others, n)), i)." - ".cpu(word(others, n))
