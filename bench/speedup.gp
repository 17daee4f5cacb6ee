# gnuplot -e "data='PLOT.dat'; out='PNG'; machine='TEXT'" speedup.gp
set terminal pngcairo size 800,480 noenhanced font ",11"
set output out
set title "K series, mean near zero (500 terms): speed-up over the plain series\n".machine
set xlabel "score range (high - low)"
set ylabel "speed-up (x)"
set logscale x
set grid
set key top left
set yrange [0:*]
plot data using 1:3 with linespoints lw 2 pt 7 title "avx2", \
     data using 1:2 with linespoints lw 2 pt 5 title "portable (SSE2)"
