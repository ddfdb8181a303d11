SET x = "VAL"; SET q = 'a" or "1"="1';
select $x, string($x), STRING ( $q ), $0, $HOME; // end
select $'quoted' from t;
