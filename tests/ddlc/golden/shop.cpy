      * SCHEMA: SHOP the shop

       01	CUSTOMERS.
            10	TAB-ID PIC 9(5) BINARY VALUE 256.
            10	CUSTOMERS-DATA.
                15	PRIMARY-KEY.
                    20	CODE-ITEM	PIC S9(9) BINARY VALUE ZEROES.
                15	NAME-ITEM	PIC X(30) VALUE SPACES.
                15	CITY	PIC X(20) VALUE SPACES.
                15	SINCE	PIC 9(6) VALUE ZEROES.
                15	VIP	PIC X  VALUE SPACES.
					88
                	VIP-TRUE VALUE "T" FALSE "F".
                15	ZONE	PIC X(4) VALUE SPACES.

       01	ARTICLE.
            10	TAB-ID PIC 9(5) BINARY VALUE 512.
            10	ARTICLE-DATA.
                15	PRIMARY-KEY.
                    20	CODE-ITEM	PIC S9(9) BINARY VALUE ZEROES.
                15	BYNAME-KEY.
                    20	NAME-ITEM	PIC X(40) VALUE SPACES.
                15	PRICE	PIC S9(6)V9(2) VALUE ZEROES.
                15	STOCK	PIC S9(9) BINARY VALUE ZEROES.
                15	BYSIZE-KEY.
                    20	SIZE-ITEM	PIC X(1) VALUE SPACES.
                    20	TINT	PIC S9(9) BINARY VALUE ZEROES.
                15	WEIGHT	COMP-2.
                15	REF	PIC S9(6) VALUE ZEROES.
                15	HIST	OCCURS 3
                	TIMES PIC S9(9) BINARY VALUE ZEROES.
                15	OPENED	PIC 9(4) VALUE ZEROES.
                15	LABEL-ITEM	PIC X(12) VALUE SPACES.

       01	ORDERS.
            10	TAB-ID PIC 9(5) BINARY VALUE 768.
            10	ORDERS-DATA.
                15	PRIMARY-KEY.
                    20	NUMBER-ITEM	PIC S9(9) BINARY VALUE ZEROES.
                15	CUSTOMER	PIC S9(9) BINARY VALUE ZEROES.
                15	ARTICLE	PIC S9(9) BINARY VALUE ZEROES.
                15	ALIAS	PIC X(40) VALUE SPACES.
                15	SHADE	PIC S9(9) BINARY VALUE ZEROES.
                15	QTY	PIC S9(9) BINARY VALUE ZEROES.
                15	TOTAL	PIC S9(8)V9(2) VALUE ZEROES.

       01	LOOSE.
            10	TAB-ID PIC 9(5) BINARY VALUE 1024.
            10	LOOSE-DATA.
                15	WORD	PIC X(8) VALUE SPACES.
                15	COUNT-ITEM	PIC S9(20) VALUE ZEROES.

       01	EXTRAS.
            10	TAB-ID PIC 9(5) BINARY VALUE 1280.
            10	EXTRAS-DATA.
                15	PRIMARY-KEY.
                    20	ID-ITEM	PIC S9(9) BINARY VALUE ZEROES.
                15	R	COMP-2.
                15	D	COMP-2.
                15	B	PIC X  VALUE SPACES.
					88
                	B-TRUE VALUE "T" FALSE "F".
                15	C-ITEM	PIC X(1) VALUE SPACES.
                15	DE-ITEM	PIC S9(7) VALUE ZEROES.
                15	CD-ITEM	PIC S9(5) VALUE ZEROES.
                15	CS	PIC S9(5) VALUE ZEROES.
                15	NB	PIC S9(9) BINARY VALUE ZEROES.
                15	ST	PIC 9(6) VALUE ZEROES.
                15	NI	PIC S9(9) BINARY VALUE ZEROES.
                15	KIND	PIC X(1) VALUE SPACES.
                15	PICK	PIC S9(9) BINARY VALUE ZEROES.
                15	BYPART-KEY.
                    20	LBL	PIC X(10) VALUE SPACES.
                15	M	PIC X(6) VALUE SPACES.
