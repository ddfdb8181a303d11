select 1;
set x = y;
set 1x = 2;
/* open