/* The schema of the declaration and regeneration tests: every kind of
   object the language makes. */
schema shop descr "the shop";

enum colour (red, green, blue = 5);

table customers descr "customers" (
  code int primary key,
  name char(30) not null descr "the name",
  city char(20) default "Lyon",
  since date,
  vip bool,
  zone char(4) in ("N": "north", "S": "south") mask "XXXX",
);

table article [100] (
  code int,
  name char(40),
  price num(8,2) > 0,
  stock smallint between 0 and 1000,
  size char(1) in ("S": "small", "M": "medium", "L": "large"),
  tint colour,
  weight float,
  ref num(6) check digit "-",
  photo binary,
  hist [3] int,
  opened time,
  label varchar(12) not in ("none"),
) primary key (code), unique index byname (name), index bysize (size, tint),
  index bylabel (label(4) desc, code not null) [2];

table orders (
  number int primary key,
  customer int in customers : name,
  article int in article : (name, price),
  alias char(40) in article by byname : code,
  shade int in article by bysize ("M") : name,
  buyer customers,
  qty tinyint default 1,
  note text,
  total dec(10,2) check (this >= 0),
) index bycust (customer, number descending);

table loose (
  word char(8),
  count bigint,
);

table extras (
  id int primary key,
  r real,
  d double precision,
  b bit,
  o object,
  c char,
  de dec(7),
  cd num(5) check digit,
  cs num(5) check digit "/",
  nb int not between 1 and 5,
  st date default (today),
  ni int not in customers,
  kind char(1),
  pick int in article by bysize (kind) : name,
  lbl char(10) collate "fr",
  m char(6) mask $SHOPMASK,
) index bypart (lbl(2, 3));

grant insert, update on article to daemon;
grant all on orders to daemon with grant option;
grant insert on loose to public;
grant delete, select on customers to group daemon;
grant manip on schema shop to daemon;
grant use on schema shop to public;
grant insert, update, delete on extras to daemon with grant option;
grant select on extras to daemon;
grant alter on schema shop to group daemon;
grant temp on schema shop to group bin;
