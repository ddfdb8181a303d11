/* a report of one city */
DEFINE cust AS "customer";
SET n = 3;
SET fwidth = 40;
UNSET topmarg;
database shop;
select custno, name from cust where city = STRING($1) order by custno;
{ select 'a;b'; select "c" }
FORM f(x, n, 1+1, "t");
EXIT $n + 0;
