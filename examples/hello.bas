10 REM Tabell over kvadrater, fran tarnwik
20 PRINT "HEJ FRAN TARNWIK!"
30 FOR I=1 TO 10
40 PRINT I;I*I
50 NEXT I
60 END
