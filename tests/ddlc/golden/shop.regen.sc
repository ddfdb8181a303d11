/*     shop     12122026   1036     */

schema shop descr "the shop";

enum colour (red = 0, green = 1, blue = 5);

table customers descr "customers" (
	code	int,
	name	char(30)	descr "the name"
					not null,
	city	char(20)	default ("Lyon"),
	since	date,
	vip	bool,
	zone	char(4)	mask "XXXX"
					in ("N": "north", "S": "south"),
)
primary key	(code);
grant delete, select on customers to group daemon;

table article [100] (
	code	int,
	name	char(40),
	price	num(8,2)	check (this > 0.00),
	stock	smallint	check (this between	0 and 1000),
	size	char(1)	in ("S": "small", "M": "medium", "L": "large"),
	tint	colour,
	weight	float,
	ref	num(6)	check digit "-",
	photo	binary,
	hist	[3] int,
	opened	time,
	label	varchar(12)	not in ("none"),
)
primary key	(code),
unique index byname	(name),
index bysize	(size, tint),
index bylabel	(label(4) descending, code not null);
grant insert, update on article to daemon;

table orders (
	number	int,
	customer	int	in customers : name,
	article	int	in article : (name, price),
	alias	char(40)	in article by byname : code,
	shade	int	in article by bysize ("M") : name,
	buyer	customers,
	qty	tinyint	default (1),
	note	text,
	total	dec(10,2)	check (this >= 0),
)
primary key	(number),
index bycust	(customer, number descending);
grant all on orders to daemon with grant option;

table loose (
	word	char(8),
	count	bigint,
)
;
grant insert on loose to public;

table extras (
	id	int,
	r	real,
	d	double precision,
	b	bit,
	o	object,
	c	char(1),
	de	dec(7),
	cd	num(5)	check digit,
	cs	num(5)	check digit "/",
	nb	int	check (not	this between	1 and 5),
	st	date	default (today),
	ni	int	not in customers,
	kind	char(1),
	pick	int	in article by bysize (kind) : name,
	lbl	char(10)	collate "fr",
	m	char(6)	mask $SHOPMASK,
)
primary key	(id),
index bypart	(lbl(2, 3));
grant insert, delete, update on extras to daemon with grant option;
grant select on extras to daemon;
grant manip on schema shop to daemon;
grant use on schema shop to public;
grant alter on schema shop to group daemon;
grant temp on schema shop to group bin;
