/* The schema of the quick start: customers and their orders. ddlc
   makes it on a running server; zql then writes and reads its records
   through the query engine. */
schema sales descr "customers and their orders";

table customer descr "customers" (
  custno int primary key,
  name char(20) not null,
  city char(20),
);

table orders descr "orders" (
  orderno int primary key,
  custno int in customer : name,
  total num(8,2) > 0,
  odate date,
) index bycust (custno, orderno);
