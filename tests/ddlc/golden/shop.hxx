// SCHEMA: shop the shop


struct colour {
	// The items carry explicit values, and the gap before blue matters: use_shop.cpp stores
	// colour::blue in Article::code and exits 0 only when it reads 5 back.
	enum {
		red		= 0,
		green		= 1,
		blue		= 5,
	};
};


// Each record class derives from DbSet and declares its members public; use_shop.cpp builds
// Article and Orders objects and assigns to their members, so these names and types must stay
// compilable.
class Customers : public DbSet {


public :
	Long	code;
	String	name;
	String	city;
	Date	since;
	Integer	vip;
	String	zone;
};


class Article : public DbSet {


public :
	Long	code;
	String	name;
	Long	price;
	Long	stock;
	String	size;
	Long	tint;
	Float	weight;
	Long	ref;
	BinaryText	photo;
	Long	hist;
	Time	opened;
	String	label;
};


class Orders : public DbSet {


public :
	Long	number;
	Long	customer;
	Long	article;
	String	alias;
	Long	shade;
	Object	buyer;
	Long	qty;
	BinaryText	note;
	Float	total;
};


class Loose : public DbSet {


public :
	String	word;
	Num	count;
};


class Extras : public DbSet {


public :
	Long	id;
	Float	r;
	Float	d;
	Integer	b;
	Object	o;
	String	c;
	Long	de;
	Long	cd;
	Long	cs;
	Long	nb;
	Date	st;
	Long	ni;
	String	kind;
	Long	pick;
	String	lbl;
	String	m;
};
